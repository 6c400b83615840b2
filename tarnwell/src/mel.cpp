#include "mel.h"

#include <Eigen/Core>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

// This file is compiled with -ffp-contract=off: every product and sum below is
// rounded on its own, as the feature definition requires.

namespace tarnwell {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kNormEpsilon = 1e-7f;
constexpr float kLogFloor = 1e-10f;
constexpr float kDynamicRange = 8.0f;
// Slaney mel scale: linear below 1000 Hz (200/3 Hz per mel), logarithmic above
// with ln(6.4) / 27 per mel.
constexpr float kMinLogMel = 15.0f;
constexpr float kLogStep = 0.068751775f;

// The FFTW planner is not thread-safe; executing a finished plan is.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;

FftwBuffer<float> alloc_real(std::size_t n) {
  float* p = fftwf_alloc_real(n);
  if (!p) throw std::bad_alloc();
  return FftwBuffer<float>(p);
}

FftwBuffer<fftwf_complex> alloc_complex(std::size_t n) {
  fftwf_complex* p = fftwf_alloc_complex(n);
  if (!p) throw std::bad_alloc();
  return FftwBuffer<fftwf_complex>(p);
}

// Bin centre frequencies: 40 Hz apart, the last one exactly 8000 Hz.
std::array<float, kMelBins> bin_frequencies() {
  std::array<float, kMelBins> f{};
  for (std::size_t k = 0; k + 1 < kMelBins; ++k) {
    f[k] = (static_cast<float>(k) * static_cast<float>(kMelSampleRate)) / static_cast<float>(kMelFftSize);
  }
  f[kMelBins - 1] = static_cast<float>(kMelSampleRate) / 2.0f;
  return f;
}

}  // namespace

std::array<float, kMelFftSize> hann_window() {
  std::array<float, kMelFftSize> w{};
  for (std::size_t n = 0; n < kMelFftSize; ++n) {
    const float angle = (static_cast<float>(n) * kTwoPi) / static_cast<float>(kMelFftSize);
    w[n] = 0.5f - 0.5f * std::cos(angle);
  }
  return w;
}

float mel_to_hz(float mel) {
  if (mel >= kMinLogMel) return 1000.0f * std::exp((mel - kMinLogMel) * kLogStep);
  return (mel * 200.0f) / 3.0f;
}

std::array<float, kMelPoints> mel_points() {
  // Mel value of 8000 Hz: 15 + ln(8000 / 1000) / step.
  const float top = kMinLogMel + std::log(8.0f) / kLogStep;
  std::array<float, kMelPoints> m{};
  for (std::size_t i = 0; i < kMelPoints; ++i) {
    m[i] = (top * static_cast<float>(i)) / static_cast<float>(kMelPoints - 1);
  }
  return m;
}

std::vector<float> mel_filterbank() {
  const auto f = bin_frequencies();
  const auto m = mel_points();
  std::array<float, kMelPoints> hz{};
  for (std::size_t i = 0; i < kMelPoints; ++i) hz[i] = mel_to_hz(m[i]);

  std::vector<float> filters(kMelBands * kMelBins, 0.0f);
  for (std::size_t b = 0; b < kMelBands; ++b) {
    const float lo = hz[b];
    const float c = hz[b + 1];
    const float hi = hz[b + 2];
    const float norm = 2.0f / (hi - lo);
    float* row = filters.data() + b * kMelBins;
    for (std::size_t k = 0; k < kMelBins; ++k) {
      const float rising = (f[k] - lo) / (c - lo);
      const float falling = (hi - f[k]) / (hi - c);
      const float weight = std::max(0.0f, std::min(rising, falling));
      row[k] = weight * norm;
    }
  }
  return filters;
}

MelExtractor MelExtractor::create() {
  MelExtractor mel;
  mel.window_ = hann_window();
  mel.filters_ = mel_filterbank();
  for (std::size_t b = 0; b < kMelBands; ++b) {
    const float* row = mel.filters_.data() + b * kMelBins;
    std::size_t first = 0;
    while (first < kMelBins && row[first] == 0.0f) ++first;
    std::size_t last = kMelBins;
    while (last > first && row[last - 1] == 0.0f) --last;
    mel.bands_[b] = Band{first, last - first};
  }

  // Planned on buffers from FFTW's allocator; every execution uses buffers
  // from the same allocator, so their alignment matches the plan's.
  auto in = alloc_real(kMelFftSize);
  auto out = alloc_complex(kMelBins);
  std::lock_guard lock(planner_mutex());
  mel.plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(kMelFftSize), in.get(), out.get(), FFTW_ESTIMATE);
  if (!mel.plan_) throw std::bad_alloc();
  return mel;
}

MelExtractor::MelExtractor(MelExtractor&& other) noexcept
    : window_(other.window_),
      filters_(std::move(other.filters_)),
      bands_(other.bands_),
      plan_(std::exchange(other.plan_, nullptr)) {}

MelExtractor& MelExtractor::operator=(MelExtractor&& other) noexcept {
  if (this != &other) {
    MelExtractor old(std::move(*this));
    window_ = other.window_;
    filters_ = std::move(other.filters_);
    bands_ = other.bands_;
    plan_ = std::exchange(other.plan_, nullptr);
  }
  return *this;
}

MelExtractor::~MelExtractor() {
  if (plan_) {
    std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  }
}

std::vector<float> log_mel_spectrogram(const MelExtractor& mel, std::span<const float> samples) {
  using PowerMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;
  using OutMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

  // 1-3. Newest 8 s, zero-mean and unit variance, between 200 zeros each side.
  const std::size_t n = std::min(samples.size(), kMelWindowSamples);
  const std::size_t lead = kMelWindowSamples - n;
  auto padded = alloc_real(kMelWindowSamples + 2 * kMelPad);
  float* x = padded.get() + kMelPad;
  std::fill_n(padded.get(), kMelPad + lead, 0.0f);
  if (n > 0) std::memcpy(x + lead, samples.data() + (samples.size() - n), n * sizeof(float));
  std::fill_n(x + kMelWindowSamples, kMelPad, 0.0f);

  // Running sums in index order (the leading zeros add nothing to the first).
  float sum = 0.0f;
  for (std::size_t i = lead; i < kMelWindowSamples; ++i) sum += x[i];
  const float mean = sum / static_cast<float>(kMelWindowSamples);
  float squares = 0.0f;
  for (std::size_t i = 0; i < kMelWindowSamples; ++i) {
    const float d = x[i] - mean;
    squares += d * d;
  }
  const float var = squares / static_cast<float>(kMelWindowSamples);
  const float std_dev = std::sqrt(var + kNormEpsilon);
  for (std::size_t i = 0; i < kMelWindowSamples; ++i) x[i] = (x[i] - mean) / std_dev;

  // 4. Power spectrum, one column per frame.
  PowerMatrix power(kMelBins, kMelFrames);
  auto frame = alloc_real(kMelFftSize);
  auto spectrum = alloc_complex(kMelBins);
  const auto plan = static_cast<fftwf_plan>(mel.plan_);
  const float* window = mel.window_.data();
  for (std::size_t t = 0; t < kMelFrames; ++t) {
    const float* src = padded.get() + t * kMelHop;
    for (std::size_t i = 0; i < kMelFftSize; ++i) frame[i] = src[i] * window[i];
    fftwf_execute_dft_r2c(plan, frame.get(), spectrum.get());
    float* col = power.col(static_cast<Eigen::Index>(t)).data();
    for (std::size_t k = 0; k < kMelBins; ++k) {
      const float re = spectrum[k][0];
      const float im = spectrum[k][1];
      col[k] = re * re + im * im;
    }
  }

  // 5. Mel energies: filters (80 x 201) times power (201 x 800). Each filter
  // row is a triangle, so only its non-zero span of bins takes part.
  OutMatrix energy(kMelBands, kMelFrames);
  for (std::size_t b = 0; b < kMelBands; ++b) {
    const auto band = mel.bands_[b];
    const auto row = static_cast<Eigen::Index>(b);
    if (band.count == 0) {
      energy.row(row).setZero();
      continue;
    }
    Eigen::Map<const Eigen::RowVectorXf> weights(mel.filters_.data() + b * kMelBins + band.first,
                                                 static_cast<Eigen::Index>(band.count));
    energy.row(row).noalias() =
        weights * power.middleRows(static_cast<Eigen::Index>(band.first), static_cast<Eigen::Index>(band.count));
  }

  // 6-8. log10 with a floor, 8 decades below the maximum, then (L + 4) / 4.
  std::vector<float> out(kMelFeatureCount);
  const float* e = energy.data();
  float top = -INFINITY;
  for (std::size_t i = 0; i < kMelFeatureCount; ++i) {
    const float l = std::log10(std::max(e[i], kLogFloor));
    out[i] = l;
    top = std::max(top, l);
  }
  const float bottom = top - kDynamicRange;
  for (float& v : out) v = (std::max(v, bottom) + 4.0f) * 0.25f;
  return out;
}

}  // namespace tarnwell
