// Voice-activity model: a Silero VAD network run through ONNX Runtime, or an
// energy-based stub when the model file is missing.
#pragma once

#include "base/expected.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tarnwell {

// Tensor layout generation of the model file.
enum class VadVersion { V4, V5 };

// "V4" or "V5".
std::string_view vad_version_name(VadVersion version);

// The window the network scores at a time (its 16 kHz input size).
inline constexpr std::size_t kVadFrameSamples = 512;
// Elements of each recurrent-state tensor; their shapes are in the layout
// tables of vad.cpp.
inline constexpr std::size_t kVadHiddenSize = 128;  // `h` and `c` (V4)
inline constexpr std::size_t kVadStateSize = 256;   // `state` (V5)

// The recurrent state that the network carries from one frame to the next:
// `h` and `c` for the V4 layout, `state` for V5, in row-major order; zero
// when created. Plain data: each session owns one and touches it only while
// it holds the session map's lock.
struct VadRecurrentState {
  std::array<float, kVadHiddenSize> h{};
  std::array<float, kVadHiddenSize> c{};
  std::array<float, kVadStateSize> state{};
};

// The outcome of one speech-probability call: a probability, or the message
// of the error that left the frame without one.
using VadResult = Expected<float, std::string>;

class ModelSession;  // audio/model_session.h

class VadModel {
 public:
  // Loads the model at `path`. A path whose status cannot be read selects the
  // stub (WARN "VAD model not found — running in stub mode"). A path that
  // exists but does not load, or a model whose input and output names are not
  // those of `version`'s layout, throws tarnwell::Error with the context
  // "load silero_vad from <path>" and the reason as its cause; a session
  // option that ONNX Runtime rejects throws tarnwell::Error with ONNX
  // Runtime's message as it is.
  static std::shared_ptr<VadModel> load(const std::string& path, VadVersion version);

  // A model in stub mode, without touching the file system or logging.
  static std::shared_ptr<VadModel> stub(VadVersion version = VadVersion::V4);

  ~VadModel();
  VadModel(const VadModel&) = delete;
  VadModel& operator=(const VadModel&) = delete;

  bool is_stub() const { return session_ == nullptr; }
  VadVersion version() const { return version_; }
  std::int64_t sample_rate() const { return sample_rate_; }

  // Speech probability of one frame of kVadFrameSamples, continuing from and
  // updating `state`: the state is copied in before the run and the run's new
  // state is written back only when the run and every output read succeeded.
  // The stub touches no state and takes no lock.
  VadResult speech_probability(std::span<const float> frame, VadRecurrentState& state);

  // The stub's energy rule: the frame's root-mean-square level against a
  // fixed speech level, capped at 1; single precision throughout, each
  // square rounded before it is summed.
  static float stub_probability(std::span<const float> frame);

 private:
  VadModel(std::unique_ptr<ModelSession> session, VadVersion version);

  VadResult run(std::span<const float> frame, VadRecurrentState& state);

  std::unique_ptr<ModelSession> session_;  // absent in stub mode
  const std::int64_t sample_rate_ = 16000;
  const VadVersion version_;
};

}  // namespace tarnwell
