#include "audio/eot.h"

#include "base/error.h"
#include "base/log.h"
#include "audio/model_session.h"

#include <onnxruntime_cxx_api.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

namespace tarnwell {

namespace {

constexpr const char* kInputName = "input_features";

// The network is larger than the VAD's and runs only once per end of
// speech, with the client waiting for its answer: a second thread shortens
// that wait.
constexpr int kEotIntraOpThreads = 2;

// Every prediction would fail on a model without the features input, so it
// is refused at load.
void check_input(const ModelSession& session) {
  const std::vector<std::string>& inputs = session.input_names();
  if (std::find(inputs.begin(), inputs.end(), kInputName) == inputs.end()) {
    throw Error(std::string("model takes no input \"") + kInputName + "\"; found inputs " +
                quoted_list(inputs));
  }
}

}  // namespace

EotModel::EotModel(MelExtractor mel, std::unique_ptr<ModelSession> session)
    : mel_(std::move(mel)), session_(std::move(session)) {}

EotModel::~EotModel() = default;

std::shared_ptr<EotModel> EotModel::stub() {
  return std::shared_ptr<EotModel>(new EotModel(MelExtractor::create(), nullptr));
}

std::shared_ptr<EotModel> EotModel::load(const std::string& path) {
  MelExtractor mel = MelExtractor::create();

  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    log::warn(kTargetEot, "EOT model not found \u2014 running in stub mode", {{"path", path}});
    return std::shared_ptr<EotModel>(new EotModel(std::move(mel), nullptr));
  }

  const Ort::SessionOptions options = model_session_options(kEotIntraOpThreads);

  // Reading the names can fail only when ONNX Runtime runs out of memory;
  // that, a model that does not load and one without the features input are
  // all reported as load failures.
  std::unique_ptr<ModelSession> session;
  try {
    session = std::make_unique<ModelSession>(path, options);
    check_input(*session);
  } catch (const std::exception& e) {
    throw Error::with_context("load smart_turn_v3 from " + path, e);
  }
  log::info(kTargetEot, "Smart Turn v3 EOT loaded (ort)", {{"path", path}});
  return std::shared_ptr<EotModel>(new EotModel(std::move(mel), std::move(session)));
}

Expected<float, std::string> EotModel::predict(std::span<const float> audio) const {
  if (!session_) return kEotStubProbability;
  try {
    std::vector<float> features = log_mel_spectrogram(mel_, audio);
    const std::array<std::int64_t, 3> shape{1, static_cast<std::int64_t>(kMelBands),
                                            static_cast<std::int64_t>(kMelFrames)};
    Ort::Value input = session_->tensor(features.data(), features.size(), shape);
    const char* const input_names[] = {kInputName};

    // A model without outputs gives a run without results.
    if (session_->output_names().empty()) throw Error("smart turn v3 produced no outputs");
    std::vector<Ort::Value> outputs = session_->run(input_names, std::span(&input, 1));
    if (outputs.empty()) throw Error("smart turn v3 produced no outputs");
    const Ort::Value& first = outputs.front();
    if (!first.IsTensor()) throw Error("smart turn v3 output is not a tensor");
    const auto info = first.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      throw Error("smart turn v3 output tensor is not f32 (element type " +
                  std::to_string(static_cast<int>(info.GetElementType())) + ")");
    }
    if (info.GetElementCount() == 0) throw Error("smart turn v3 output tensor was empty");
    float p = first.GetTensorData<float>()[0];
    if (p < 0.0f) p = 0.0f;
    if (p > 1.0f) p = 1.0f;
    return p;
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

Expected<float, std::string> eot_predict(std::span<const float> audio, std::shared_ptr<EotModel> model) {
  return model->predict(audio);
}

}  // namespace tarnwell
