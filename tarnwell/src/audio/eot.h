// End-of-turn model: a Smart Turn v3 network fed with the log-mel features of
// the newest audio of a session (the window of mel.h), or a stub with a fixed
// answer when the model file is missing.
#pragma once

#include "base/expected.h"
#include "audio/mel.h"

#include <memory>
#include <span>
#include <string>

namespace tarnwell {

inline constexpr float kEotStubProbability = 0.7f;

class ModelSession;  // audio/model_session.h

// Immutable after construction, so that one model, shared by reference count,
// serves every connection's predictions at once: runs of the session take
// turns, and the `MelExtractor` is only read.
class EotModel {
 public:
  // Builds the `MelExtractor`, then loads the model at `path`. A path whose
  // status cannot be read gives stub mode (WARN "EOT model not found ...").
  // Throws tarnwell::Error when a session option cannot be set (ONNX
  // Runtime's message as it is), or with the context "load smart_turn_v3
  // from <path>" when the session cannot be created or the model takes no
  // input "input_features" (the reason as the cause).
  static std::shared_ptr<EotModel> load(const std::string& path);

  // A model in stub mode, without touching the file system or logging.
  static std::shared_ptr<EotModel> stub();

  ~EotModel();
  EotModel(const EotModel&) = delete;
  EotModel& operator=(const EotModel&) = delete;

  bool is_stub() const { return session_ == nullptr; }

  // End-of-turn probability of `audio`, 16 kHz samples of any length of which
  // only the newest kMelWindowSamples count: the model's first output element
  // clamped to [0, 1] (NaN passes unchanged), or kEotStubProbability in stub
  // mode. Otherwise the message of what kept the model from answering: ONNX
  // Runtime's own error, "smart turn v3 produced no outputs", an output that
  // is not a tensor of 32-bit floats, or "smart turn v3 output tensor was
  // empty". Blocking: the caller runs it on the blocking pool.
  Expected<float, std::string> predict(std::span<const float> audio) const;

 private:
  EotModel(MelExtractor mel, std::unique_ptr<ModelSession> session);

  MelExtractor mel_;
  std::unique_ptr<ModelSession> session_;  // absent in stub mode
};

// model->predict(audio): the body of one prediction task, which holds its
// handle to the model while it runs.
Expected<float, std::string> eot_predict(std::span<const float> audio, std::shared_ptr<EotModel> model);

}  // namespace tarnwell
