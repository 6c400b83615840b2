/*
 * Probes the model directory only to log whether the DeepFilterNet files are there, and runs an
 * adaptive noise gate shared by every connection. `denoise_frame` computes a message's RMS level
 * without the lock, then takes the shared mutex and passes the level to `Denoiser::process`. The
 * first call seeds the 256-entry profile. Later calls either blend a quiet level into the profile
 * or soft-threshold a loud message in place.
 */
#include "audio/denoise.h"

#include "base/log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

// This file is compiled with -ffp-contract=off: the noise profile update and
// the threshold must round each product on its own (no fused multiply-add).

namespace tarnwell {

namespace {

constexpr float kLouderThanNoise = 1.5f;
constexpr float kProfileDecay = 0.95f;
constexpr float kProfileGain = 0.05f;
constexpr float kThresholdOnNoise = 0.6f;
constexpr float kThresholdOnLevel = 0.3f;
constexpr float kMinThreshold = 0.001f;

bool status_readable(const std::string& path, struct stat& status) {
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

bool probe_deepfilternet(const std::string& dir) {
  struct stat status {};
  if (!status_readable(dir, status) || !S_ISDIR(status.st_mode)) return false;
  const std::filesystem::path base(dir);
  for (const char* name : kDeepFilterNetFiles) {
    // The same `status` is reused for each file. Only whether `stat` succeeds matters, so any kind
    // of entry passes.
    if (!status_readable((base / name).string(), status)) return false;
  }
  return true;
}

Denoiser Denoiser::create(const std::string& model_dir) {
  if (probe_deepfilternet(model_dir)) {
    log::info(kTargetDenoise, "DeepFilterNet models present (Phase 2.x will load them)",
              {{"dir", model_dir}});
  } else {
    log::info(kTargetDenoise,
              "DeepFilterNet models not found \u2014 using spectral-subtraction fallback denoise");
  }
  // The result is the same whichever branch logged.
  return Denoiser();
}

float frame_level(std::span<const float> samples) {
  float sum = 0.0f;
  for (const float x : samples) sum += x * x;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

void Denoiser::process(std::span<float> samples, float level) {
  if (!initialised_) {
    // Seeding sets every entry to the first level and leaves the samples untouched.
    noise_profile_.fill(level);
    initialised_ = true;
    return;
  }

  float sum = 0.0f;
  for (const float v : noise_profile_) sum += v;
  const float mean = sum / static_cast<float>(kNoiseProfileLength);

  // Worked example: with a profile mean of 0.1, a level of 0.12 is below 0.15 and counts as noise,
  // so each entry becomes 0.006 + 0.095 = 0.101. A level of 0.5 counts as signal.
  if (level < mean * kLouderThanNoise) {
    // Noise: fold its level into the profile.
    for (float& v : noise_profile_) {
      const float gain = level * kProfileGain;
      const float kept = v * kProfileDecay;
      v = gain + kept;
    }
    return;
  }

  // Signal: pull every sample towards zero by t.
  const float t = std::min(mean * kThresholdOnNoise, level * kThresholdOnLevel);
  // Written as a negation so that a NaN `t` also returns without touching the samples. Example:
  // mean 0.1 and level 0.5 give t = min(0.06, 0.15) = 0.06, so a sample of 0.2 becomes 0.14.
  if (!(t > kMinThreshold)) return;
  for (float& x : samples) {
    const float shrunk = std::max(std::fabs(x) - t, 0.0f);
    x = x >= 0.0f ? shrunk : -shrunk;  // negative zero counts as x >= 0
  }
}

void denoise_frame(SharedDenoiser& shared, std::span<float> samples) {
  if (samples.empty()) return;
  const float level = frame_level(samples);
  std::lock_guard lock(shared.mutex_);
  shared.denoiser_.process(samples, level);
}

}  // namespace tarnwell
