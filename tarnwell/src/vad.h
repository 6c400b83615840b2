// Voice-activity model: a Silero VAD network run through ONNX Runtime, or an
// energy-based stub when the model file is missing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwell {

// Tensor layout generation of the model file.
enum class VadVersion { V4, V5 };

// "V4" or "V5".
std::string_view vad_version_name(VadVersion version);

inline constexpr std::size_t kVadFrameSamples = 512;
inline constexpr std::size_t kVadHiddenSize = 128;  // h and c: [2, 1, 64]
inline constexpr std::size_t kVadStateSize = 256;   // state: [2, 1, 128]

// The recurrent state that the network carries from one frame to the next:
// `h` and `c` for the V4 layout, `state` for V5, each behind its own lock and
// stored in row-major order. Zero when created.
class VadRecurrentState {
 public:
  using Hidden = std::array<float, kVadHiddenSize>;
  using State = std::array<float, kVadStateSize>;

  VadRecurrentState() = default;
  VadRecurrentState(const VadRecurrentState&) = delete;
  VadRecurrentState& operator=(const VadRecurrentState&) = delete;

  // Zeroes h, c and state, one after another, each under its own lock.
  void reset();

  Hidden h() const;
  Hidden c() const;
  State state() const;

  // Writes `values` over the front of the array: min(values.size(), array
  // size) elements are replaced, the others keep their values.
  void write_h(std::span<const float> values);
  void write_c(std::span<const float> values);
  void write_state(std::span<const float> values);

 private:
  mutable std::mutex h_mutex_;
  mutable std::mutex c_mutex_;
  mutable std::mutex state_mutex_;
  Hidden h_{};
  Hidden c_{};
  State state_{};
};

// The outcome of one speech-probability call: a probability, or the message
// of the error that left the frame without one.
class VadResult {
 public:
  static VadResult probability(float p) { return VadResult(p, {}); }
  static VadResult failure(std::string message) { return VadResult(0.0f, std::move(message)); }

  bool ok() const { return !error_.has_value(); }
  float value() const { return value_; }
  const std::string& error() const { return *error_; }

 private:
  VadResult(float value, std::optional<std::string> error)
      : value_(value), error_(std::move(error)) {}
  float value_;
  std::optional<std::string> error_;
};

class VadModel {
 public:
  // Loads the model at `path`. A path whose status cannot be read selects the
  // stub (WARN "VAD model not found — running in stub mode"); a path that
  // exists but does not load throws tarnwell::Error with the context
  // "load silero_vad from <path>" and ONNX Runtime's message as its cause.
  static std::shared_ptr<VadModel> load(const std::string& path, VadVersion version);

  // A model in stub mode, without touching the file system or logging.
  static std::shared_ptr<VadModel> stub(VadVersion version = VadVersion::V4);

  ~VadModel();
  VadModel(const VadModel&) = delete;
  VadModel& operator=(const VadModel&) = delete;

  bool is_stub() const { return session_ == nullptr; }
  VadVersion version() const { return version_; }
  std::int64_t sample_rate() const { return sample_rate_; }

  // Speech probability of one frame of 512 samples, continuing from and
  // updating `state`: the state is copied in before the run and the run's new
  // state is written back only when the run and every output read succeeded.
  // The stub touches no state and takes no lock.
  VadResult speech_probability(std::span<const float> frame, VadRecurrentState& state);

  // The stub's energy rule: min(sqrt(mean of squares) / 0.02, 1), all in
  // single precision.
  static float stub_probability(std::span<const float> frame);

 private:
  struct Session;
  VadModel(std::unique_ptr<Session> session, VadVersion version);

  VadResult run_v4(std::span<const float> frame, VadRecurrentState& state);
  VadResult run_v5(std::span<const float> frame, VadRecurrentState& state);

  std::unique_ptr<Session> session_;  // absent in stub mode
  const std::int64_t sample_rate_ = 16000;
  const VadVersion version_;
};

}  // namespace tarnwell
