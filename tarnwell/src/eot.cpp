#include "eot.h"

#include "error.h"
#include "log.h"
#include "ort_env.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <utility>

namespace tarnwell {

namespace {

constexpr const char* kInputName = "input_features";

// ONNX Runtime's exception as this program's error value, message unchanged.
Error ort_error(const Ort::Exception& e) { return Error(e.what()); }

}  // namespace

void log_eot_loaded(const std::string& path) {
  log::info(kTargetEot, "Smart Turn v3 EOT loaded (ort)", {{"path", path}});
}

EotModel::EotModel(MelExtractor mel, std::optional<Ort::Session> session)
    : mel_(std::move(mel)), session_(std::move(session)) {
  if (!session_) return;
  Ort::AllocatorWithDefaultOptions allocator;
  const std::size_t count = session_->GetOutputCount();
  output_names_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    output_names_.emplace_back(session_->GetOutputNameAllocated(i, allocator).get());
  }
}

std::shared_ptr<EotModel> EotModel::load(const std::string& path) {
  MelExtractor mel = MelExtractor::create();

  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    log::warn(kTargetEot, "EOT model not found \u2014 running in stub mode", {{"path", path}});
    return std::make_shared<EotModel>(std::move(mel), std::nullopt);
  }

  Ort::SessionOptions options{nullptr};
  try {
    options = Ort::SessionOptions();
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.SetIntraOpNumThreads(kEotIntraOpThreads);
  } catch (const Ort::Exception& e) {
    throw ort_error(e);
  }

  std::optional<Ort::Session> session;
  try {
    session.emplace(ort_env(), path.c_str(), options);
  } catch (const Ort::Exception& e) {
    throw Error::with_context("load smart_turn_v3 from " + path, ort_error(e));
  }
  // Reading the output names can fail only when ONNX Runtime runs out of
  // memory; report it like a load failure.
  std::shared_ptr<EotModel> model;
  try {
    model = std::make_shared<EotModel>(std::move(mel), std::move(session));
  } catch (const Ort::Exception& e) {
    throw Error::with_context("load smart_turn_v3 from " + path, ort_error(e));
  }
  log_eot_loaded(path);
  return model;
}

Expected<float, std::string> eot_predict(std::vector<float> audio, std::shared_ptr<EotModel> model) {
  if (model->is_stub()) return kEotStubProbability;

  std::vector<float> features = log_mel_spectrogram(model->mel_, audio);
  audio = {};

  try {
    const std::array<std::int64_t, 3> shape{1, static_cast<std::int64_t>(kMelBands),
                                            static_cast<std::int64_t>(kMelFrames)};
    const Ort::MemoryInfo memory("Cpu", OrtDeviceAllocator, 0, OrtMemTypeDefault);
    Ort::Value input = Ort::Value::CreateTensor<float>(memory, features.data(), features.size(),
                                                       shape.data(), shape.size());

    std::vector<const char*> output_names;
    output_names.reserve(model->output_names_.size());
    for (const auto& name : model->output_names_) output_names.push_back(name.c_str());
    const char* input_names[] = {kInputName};

    float p;
    {
      std::lock_guard lock(model->session_mutex_);
      // A model without outputs gives a run without results.
      if (output_names.empty()) throw Error("smart turn v3 produced no outputs");
      std::vector<Ort::Value> outputs = model->session_->Run(
          Ort::RunOptions{nullptr}, input_names, &input, 1, output_names.data(), output_names.size());
      if (outputs.empty()) throw Error("smart turn v3 produced no outputs");
      const Ort::Value& first = outputs.front();
      if (!first.IsTensor()) throw Error("smart turn v3 output is not a tensor");
      const auto info = first.GetTensorTypeAndShapeInfo();
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        throw Error("smart turn v3 output tensor is not f32 (element type " +
                    std::to_string(static_cast<int>(info.GetElementType())) + ")");
      }
      if (info.GetElementCount() == 0) throw Error("smart turn v3 output tensor was empty");
      p = first.GetTensorData<float>()[0];
    }
    if (p < 0.0f) p = 0.0f;
    if (p > 1.0f) p = 1.0f;
    return p;
  } catch (const Ort::Exception& e) {
    return unexpected(std::string(e.what()));
  } catch (const Error& e) {
    return unexpected(std::string(e.what()));
  }
}

}  // namespace tarnwell
