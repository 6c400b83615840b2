// Log-mel front end of the end-of-turn model: the newest 8 s of 16 kHz audio
// become an 80 x 800 matrix of normalised log-mel values (band major, frame
// minor). All arithmetic is single precision.
#pragma once

#include <Eigen/SparseCore>

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace tarnwell {

inline constexpr std::size_t kMelSampleRate = 16000;
inline constexpr std::size_t kMelWindowSamples = 128000;  // 8 s analysis window
inline constexpr std::size_t kMelFftSize = 400;           // frame length (25 ms)
inline constexpr std::size_t kMelHop = 160;               // 10 ms
inline constexpr std::size_t kMelPad = kMelFftSize / 2;   // zeros on each side
inline constexpr std::size_t kMelFrames = 800;
inline constexpr std::size_t kMelBins = kMelFftSize / 2 + 1;  // 201
inline constexpr std::size_t kMelBands = 80;
inline constexpr std::size_t kMelPoints = kMelBands + 2;                 // 82
inline constexpr std::size_t kMelFeatureCount = kMelBands * kMelFrames;  // 64,000

// Periodic Hann window of 400: 0.5 - 0.5 cos(2 pi n / 400).
std::array<float, kMelFftSize> hann_window();

// The 82 evenly spaced points of the Slaney mel scale from 0 Hz to 8000 Hz.
std::array<float, kMelPoints> mel_points();

// Frequency in Hz of a Slaney mel value.
float mel_to_hz(float mel);

// 80 x 201 area-normalised triangular filters, row-major (band, bin).
std::vector<float> mel_filterbank();

// Window, forward FFT plan of 400 and filterbank, built once and then shared
// read-only: the plan is only executed (never re-planned), so any number of
// threads may run `log_mel_spectrogram` on one extractor at once.
class MelExtractor {
 public:
  static MelExtractor create();

  MelExtractor(MelExtractor&& other) noexcept;
  MelExtractor& operator=(MelExtractor&& other) noexcept;
  MelExtractor(const MelExtractor&) = delete;
  MelExtractor& operator=(const MelExtractor&) = delete;
  ~MelExtractor();

  const std::array<float, kMelFftSize>& window() const { return window_; }
  // Row-major 80 x 201.
  const std::vector<float>& filters() const { return filters_; }

 private:
  MelExtractor() = default;
  friend std::vector<float> log_mel_spectrogram(const MelExtractor&, std::span<const float>);

  std::array<float, kMelFftSize> window_{};
  std::vector<float> filters_;
  // The same filters without their zeros (each row is one short triangle).
  Eigen::SparseMatrix<float, Eigen::RowMajor> sparse_filters_;
  void* plan_ = nullptr;  // fftwf_plan
};

// 64,000 values, row-major 80 x 800 (all frames of band 0 first); frame 0 is
// the oldest. Reads the newest 128,000 samples; shorter input is preceded by
// zeros.
std::vector<float> log_mel_spectrogram(const MelExtractor& mel, std::span<const float> samples);

}  // namespace tarnwell
