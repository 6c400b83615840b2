/*
 * Loads the end-of-turn model with ONNX Runtime and turns audio into a probability. load falls
 * back to a stub model when the path cannot be stat'ed. Otherwise it builds a Session that checks
 * for the features input and keeps the output names as C strings for Run. eot_predict returns a
 * fixed probability for a stub. Otherwise it computes log-mel features, runs the session under its
 * mutex and clamps the first output value to [0, 1], turning ONNX Runtime errors and Error into an
 * unexpected string.
 */
#include "eot.h"

#include "error.h"
#include "log.h"
#include "ort_env.h"

#include <onnxruntime_cxx_api.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwell {

namespace {

constexpr const char* kInputName = "input_features";

}  // namespace

struct EotModel::Session {
  Ort::Session session;
  std::mutex mutex;  // one run at a time
  std::vector<std::string> output_names;
  std::vector<const char*> output_name_ptrs;

  // Reads the model's input and output names; throws when the features
  // input is missing, since every prediction would fail.
  explicit Session(Ort::Session s) : session(std::move(s)) {
    const std::vector<std::string> inputs = model_input_names(session);
    if (std::find(inputs.begin(), inputs.end(), kInputName) == inputs.end()) {
      throw Error(std::string("model takes no input \"") + kInputName + "\"; found inputs " +
                  quoted_list(inputs));
    }
    output_names = model_output_names(session);
    // The pointers point into output_names, so that vector must not change after this loop.
    for (const auto& name : output_names) output_name_ptrs.push_back(name.c_str());
  }
};

EotModel::EotModel(MelExtractor mel, std::unique_ptr<Session> session)
    : mel_(std::move(mel)), session_(std::move(session)) {}

EotModel::~EotModel() = default;

std::shared_ptr<EotModel> EotModel::stub() {
  return std::shared_ptr<EotModel>(new EotModel(MelExtractor::create(), nullptr));
}

std::shared_ptr<EotModel> EotModel::load(const std::string& path) {
  MelExtractor mel = MelExtractor::create();

  struct stat status {};
  // Any stat failure, not only a missing file, gives a stub model and a warning instead of an
  // error.
  if (::stat(path.c_str(), &status) != 0) {
    log::warn(kTargetEot, "EOT model not found \u2014 running in stub mode", {{"path", path}});
    return std::shared_ptr<EotModel>(new EotModel(std::move(mel), nullptr));
  }

  // Starting from an empty handle lets the real options be built inside the try, so their failure
  // is thrown as Error.
  Ort::SessionOptions options{nullptr};
  try {
    options = Ort::SessionOptions();
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.SetIntraOpNumThreads(kEotIntraOpThreads);
  } catch (const Ort::Exception& e) {
    throw Error(e.what());
  }

  // Reading the names can fail only when ONNX Runtime runs out of memory;
  // that, a model that does not load and one without the features input are
  // all reported as load failures.
  std::unique_ptr<Session> session;
  try {
    session = std::make_unique<Session>(Ort::Session(ort_env(), path.c_str(), options));
  } catch (const std::exception& e) {
    throw Error::with_context("load smart_turn_v3 from " + path, e);
  }
  log::info(kTargetEot, "Smart Turn v3 EOT loaded (ort)", {{"path", path}});
  return std::shared_ptr<EotModel>(new EotModel(std::move(mel), std::move(session)));
}

Expected<float, std::string> eot_predict(std::span<const float> audio, std::shared_ptr<EotModel> model) {
  // A stub never runs the model and always yields the same value.
  if (model->is_stub()) return kEotStubProbability;

  std::vector<float> features = log_mel_spectrogram(model->mel_, audio);

  EotModel::Session& session = *model->session_;
  try {
    // The input is one batch of kMelBands rows by kMelFrames columns.
    const std::array<std::int64_t, 3> shape{1, static_cast<std::int64_t>(kMelBands),
                                            static_cast<std::int64_t>(kMelFrames)};
    const Ort::MemoryInfo memory("Cpu", OrtDeviceAllocator, 0, OrtMemTypeDefault);
    Ort::Value input =
        Ort::Value::CreateTensor<float>(memory, features.data(), features.size(), shape.data(), shape.size());
    const char* input_names[] = {kInputName};

    float p;
    {
      // The lock covers the output check, the run and the reading of the first value, so only one
      // Run uses the session at a time.
      std::lock_guard lock(session.mutex);
      // A model without outputs gives a run without results.
      if (session.output_name_ptrs.empty()) throw Error("smart turn v3 produced no outputs");
      std::vector<Ort::Value> outputs =
          session.session.Run(Ort::RunOptions{nullptr}, input_names, &input, 1,
                              session.output_name_ptrs.data(), session.output_name_ptrs.size());
      if (outputs.empty()) throw Error("smart turn v3 produced no outputs");
      const Ort::Value& first = outputs.front();
      if (!first.IsTensor()) throw Error("smart turn v3 output is not a tensor");
      const auto info = first.GetTensorTypeAndShapeInfo();
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        throw Error("smart turn v3 output tensor is not f32 (element type " +
                    std::to_string(static_cast<int>(info.GetElementType())) + ")");
      }
      if (info.GetElementCount() == 0) throw Error("smart turn v3 output tensor was empty");
      // Only the first element of the first output is used.
      p = first.GetTensorData<float>()[0];
    }
    // An out-of-range output such as 1.02 is clamped to 1.0.
    if (p < 0.0f) p = 0.0f;
    if (p > 1.0f) p = 1.0f;
    return p;
  } catch (const Ort::Exception& e) {
    // ONNX Runtime failures and this function's own Error both reach the caller as the message
    // text, not as an exception.
    return unexpected(std::string(e.what()));
  } catch (const Error& e) {
    return unexpected(std::string(e.what()));
  }
}

}  // namespace tarnwell
