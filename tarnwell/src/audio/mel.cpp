#include "audio/mel.h"

#include <Eigen/Core>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

// This file is compiled with -ffp-contract=off: the window, the filterbank, the
// normalisation and the power spectrum round every product and sum on their
// own, as the feature definition requires.

namespace tarnwell {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr std::size_t kFrameBlock = 16;  // frames per block of the filterbank product
static_assert(kMelFrames % kFrameBlock == 0);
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

// Buffers for the FFT, 64-byte aligned (as are the buffers the plan was made
// on), so that any buffer may be given to the new-array execute function.
// Allocated here rather than by FFTW, whose helpers are not documented as
// thread-safe.
constexpr std::align_val_t kFftAlignment{64};

struct AlignedFree {
  void operator()(float* p) const { ::operator delete[](p, kFftAlignment); }
};
using FloatBuffer = std::unique_ptr<float[], AlignedFree>;

FloatBuffer alloc_floats(std::size_t n) {
  return FloatBuffer(static_cast<float*>(::operator new[](n * sizeof(float), kFftAlignment)));
}

fftwf_complex* as_complex(const FloatBuffer& buffer) {
  return reinterpret_cast<fftwf_complex*>(buffer.get());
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
  mel.sparse_filters_ =
      Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
          mel.filters_.data(), kMelBands, kMelBins)
          .sparseView(0.0f, 0.0f);
  mel.sparse_filters_.makeCompressed();

  // Planned once, without touching the buffers (estimate only): the plan and
  // so the results are the same in every run.
  auto in = alloc_floats(kMelFftSize);
  auto out = alloc_floats(2 * kMelBins);
  std::lock_guard lock(planner_mutex());
  mel.plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(kMelFftSize), in.get(), as_complex(out), FFTW_ESTIMATE);
  if (!mel.plan_) throw std::bad_alloc();
  return mel;
}

MelExtractor::MelExtractor(MelExtractor&& other) noexcept
    : window_(other.window_), filters_(std::move(other.filters_)),
      sparse_filters_(std::move(other.sparse_filters_)), plan_(std::exchange(other.plan_, nullptr)) {}

MelExtractor& MelExtractor::operator=(MelExtractor&& other) noexcept {
  if (this != &other) {
    MelExtractor old(std::move(*this));
    window_ = other.window_;
    filters_ = std::move(other.filters_);
    sparse_filters_ = std::move(other.sparse_filters_);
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
  using Eigen::Index;
  using ArrayMap = Eigen::Map<Eigen::ArrayXf, Eigen::Aligned16>;
  using FeatureMatrix = Eigen::Matrix<float, kMelBands, kMelFrames, Eigen::RowMajor>;
  using PowerBlock = Eigen::Matrix<float, kMelBins, kFrameBlock, Eigen::RowMajor>;
  using BlockRow = Eigen::Array<float, 1, kFrameBlock>;
  using SparseFilters = Eigen::SparseMatrix<float, Eigen::RowMajor>;
  using ConstArrayMap = Eigen::Map<const Eigen::ArrayXf>;

  // Analysis window and normalisation: the newest 8 s, zero mean and unit
  // variance, between 200 zeros on each side.
  const std::size_t n = std::min(samples.size(), kMelWindowSamples);
  const std::size_t lead = kMelWindowSamples - n;
  auto padded = alloc_floats(kMelWindowSamples + 2 * kMelPad);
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
  ArrayMap normalised(x, static_cast<Index>(kMelWindowSamples));
  normalised = (normalised - mean) / std_dev;  // a true division, element by element

  // Power spectra and mel energies: 16 frames at a time (bin major, frame
  // minor), then their 16 columns of the product filters (80 x 201) x power
  // (201 x 800).
  std::vector<float> out(kMelFeatureCount);
  Eigen::Map<FeatureMatrix> energies(out.data());
  auto frame = alloc_floats(kMelFftSize);
  auto spectrum_buffer = alloc_floats(2 * kMelBins);
  fftwf_complex* spectrum = as_complex(spectrum_buffer);
  PowerBlock power;
  const auto plan = static_cast<fftwf_plan>(mel.plan_);
  const ConstArrayMap window(mel.window_.data(), static_cast<Index>(kMelFftSize));
  ArrayMap windowed(frame.get(), static_cast<Index>(kMelFftSize));
  for (std::size_t t0 = 0; t0 < kMelFrames; t0 += kFrameBlock) {
    for (std::size_t j = 0; j < kFrameBlock; ++j) {
      const float* src = padded.get() + (t0 + j) * kMelHop;
      windowed = ConstArrayMap(src, static_cast<Index>(kMelFftSize)) * window;
      fftwf_execute_dft_r2c(plan, frame.get(), spectrum);
      for (std::size_t k = 0; k < kMelBins; ++k) {
        const float re = spectrum[k][0];
        const float im = spectrum[k][1];
        power(static_cast<Index>(k), static_cast<Index>(j)) = re * re + im * im;
      }
    }
    // Row by row over the non-zero weights of each filter (the sparse times
    // dense product, kept on fixed-size rows so that it stays inline).
    for (Index b = 0; b < static_cast<Index>(kMelBands); ++b) {
      BlockRow acc = BlockRow::Zero();
      for (SparseFilters::InnerIterator it(mel.sparse_filters_, b); it; ++it) {
        acc += it.value() * power.row(it.index()).array();
      }
      energies.block<1, kFrameBlock>(b, static_cast<Index>(t0)) = acc.matrix();
    }
  }

  // Log compression: log10 with a floor, at most 8 decades below the
  // maximum, then shifted and scaled into the model's range.
  float top = -INFINITY;
  for (float& v : out) {
    v = std::log10(std::max(v, kLogFloor));
    top = std::max(top, v);
  }
  const float bottom = top - kDynamicRange;
  for (float& v : out) v = (std::max(v, bottom) + 4.0f) * 0.25f;
  return out;
}

}  // namespace tarnwell
