// The process-wide adaptive noise gate: one running noise level, formed from
// the audio of every connection, and a time-domain soft threshold for messages
// clearly louder than that level.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>

namespace tarnwell {

inline constexpr std::size_t kNoiseProfileLength = 256;

// The DeepFilterNet model files looked for in the model directory, in order.
inline constexpr std::array<const char*, 3> kDeepFilterNetFiles{"enc.onnx", "erb_dec.onnx", "df_dec.onnx"};

// True when `dir` is a directory (following links) and the status of each
// DeepFilterNet file in it can be read; any kind of entry counts.
bool probe_deepfilternet(const std::string& dir);

class Denoiser {
 public:
  // Probes `model_dir` and logs what it found (the files are not loaded; the
  // processing is the same either way). Returns an unseeded denoiser.
  static Denoiser create(const std::string& model_dir);

  Denoiser() = default;

  // One message given its level (see `frame_level`): the first call seeds the
  // profile; later ones either fold a quiet message into the profile or
  // soft-threshold a loud one in place. The caller holds the lock.
  void process(std::span<float> samples, float level);

  const std::array<float, kNoiseProfileLength>& noise_profile() const { return noise_profile_; }
  bool initialised() const { return initialised_; }

 private:
  std::array<float, kNoiseProfileLength> noise_profile_{};
  bool initialised_ = false;
};

// The one `Denoiser` of the process behind its blocking mutex.
class SharedDenoiser {
 public:
  explicit SharedDenoiser(Denoiser denoiser) : denoiser_(denoiser) {}

  // A copy of the current state, taken under the lock. For tests: the
  // program itself only reaches the denoiser through `denoise_frame`.
  Denoiser snapshot() const {
    std::lock_guard lock(mutex_);
    return denoiser_;
  }

 private:
  friend void denoise_frame(SharedDenoiser& shared, std::span<float> samples);

  mutable std::mutex mutex_;
  Denoiser denoiser_;
};

// Root mean square of `samples` in single precision: squares summed in order,
// divided by the count, square root.
float frame_level(std::span<const float> samples);

// Denoises one message in place. The level is computed before the lock is
// taken; the lock is held only for the decision and the rewrite. An empty
// message is left alone and does not touch the profile.
void denoise_frame(SharedDenoiser& shared, std::span<float> samples);

}  // namespace tarnwell
