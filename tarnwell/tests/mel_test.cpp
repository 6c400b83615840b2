/*
 * Tests the log-mel feature path. MelExtractor::create builds the periodic Hann window and the mel
 * filterbank once. log_mel_spectrogram turns the newest 128,000 samples into kMelFeatureCount
 * floats stored band-major (band * kMelFrames + frame, oldest frame first). Window, mel points and
 * weights are pinned to exact floats, and reference_log_mel recomputes the whole pipeline in
 * double precision for comparison. Seeded noise and 16 kHz tones let outputs be compared bit for
 * bit across calls, threads and a moved extractor.
 */
#include "audio/mel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace tarnwell {
namespace {

// A function-local static is initialised once, on first use, in a thread-safe way, so every test,
// including the threaded one, shares a single extractor.
const MelExtractor& extractor() {
  static const MelExtractor mel = MelExtractor::create();
  return mel;
}

// The fixed seed makes repeated calls with the same arguments return the same samples.
std::vector<float> noise(std::size_t n, unsigned seed, float amplitude = 0.3f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> out(n);
  for (auto& x : out) x = dist(rng);
  return out;
}

std::vector<float> tone(std::size_t n, double hz, float amplitude) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = amplitude *
             static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0));
  }
  return out;
}

// memcmp compares bit patterns, so unlike float == it tells 0.0 from -0.0 and counts identical
// NaNs as equal.
bool bitwise_equal(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

float feature(const std::vector<float>& f, std::size_t band, std::size_t frame) {
  return f[band * kMelFrames + frame];
}

TEST(MelWindow, PeriodicHannCheckValues) {
  const auto w = hann_window();
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_EQ(w[100], 0.5f);
  EXPECT_EQ(w[200], 1.0f);
  EXPECT_NEAR(w[1], 6.17e-05f, 0.01e-05f);
  EXPECT_NEAR(w[399], 6.17e-05f, 0.01e-05f);
  // Periodic, not symmetric: w[300] mirrors w[100].
  EXPECT_NEAR(w[300], 0.5f, 1e-7f);
  EXPECT_EQ(extractor().window(), w);
}

// The points are evenly spaced: 45.245644 / 81 ≈ 0.5585882 = m[1]. Below 15 mel the scale is
// linear at 200/3 Hz per mel, so m[1] maps to ≈ 37.239 Hz and m[26] to ≈ 968.2 Hz. m[27], just
// above 15, lands just above 1 kHz.
TEST(MelFilterbank, MelPointCheckValues) {
  const auto m = mel_points();
  EXPECT_EQ(m[0], 0.0f);
  EXPECT_EQ(m[1], 0.5585882f);
  EXPECT_EQ(m[27], 15.081881f);
  EXPECT_EQ(m[81], 45.245644f);

  EXPECT_EQ(mel_to_hz(m[1]), 37.239216f);
  EXPECT_EQ(mel_to_hz(m[26]), 968.2195f);
  EXPECT_NEAR(mel_to_hz(m[27]), 1005.645f, 0.001f);
  EXPECT_NEAR(mel_to_hz(m[81]), 8000.002f, 0.001f);
  // The last point rounds a hair above 8000 Hz, so the top band's upper edge sits past the highest
  // bin.
  EXPECT_GT(mel_to_hz(m[81]), 8000.0f);
}

TEST(MelFilterbank, BandCheckValues) {
  const auto& f = extractor().filters();
  ASSERT_EQ(f.size(), kMelBands * kMelBins);
  EXPECT_EQ(f, mel_filterbank());
  auto nonzero = [&](std::size_t band) {
    std::vector<std::size_t> bins;
    for (std::size_t k = 0; k < kMelBins; ++k) {
      if (f[band * kMelBins + k] != 0.0f) bins.push_back(k);
    }
    return bins;
  };
  auto w = [&](std::size_t band, std::size_t bin) { return f[band * kMelBins + bin]; };

  EXPECT_EQ(nonzero(0), std::vector<std::size_t>({1}));
  EXPECT_EQ(w(0, 1), 0.024862595f);

  EXPECT_EQ(nonzero(1), std::vector<std::size_t>({1, 2}));
  EXPECT_EQ(w(1, 1), 0.0019908175f);
  EXPECT_EQ(w(1, 2), 0.022871777f);

  EXPECT_EQ(nonzero(40), std::vector<std::size_t>({42, 43, 44}));
  EXPECT_NEAR(w(40, 42), 0.0054111f, 1e-7f);
  EXPECT_NEAR(w(40, 43), 0.014736f, 1e-6f);
  EXPECT_NEAR(w(40, 44), 0.0065182f, 1e-7f);

  const auto top = nonzero(79);
  ASSERT_EQ(top.size(), 15u);
  EXPECT_EQ(top.front(), 186u);
  EXPECT_EQ(top.back(), 200u);
  EXPECT_GT(w(79, 200), 0.0f);
  // Bin 200 is exactly 8000 Hz, just inside the top band's edge, so its weight is tiny but not
  // zero.
  EXPECT_LT(w(79, 200), 1e-7f);

  for (float x : f) EXPECT_GE(x, 0.0f);
}

// With all-zero input the samples normalise to zero and every filter energy hits the 1e-10 floor.
// log10 then gives -10 everywhere, the top is -10, and (-10 + 4) / 4 = -1.5. Lengths 0 and 1 still
// yield a full-size output.
TEST(LogMel, SilenceGivesMinusOnePointFive) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{16000}, std::size_t{200000}}) {
    const std::vector<float> zeros(n, 0.0f);
    const auto out = log_mel_spectrogram(extractor(), zeros);
    ASSERT_EQ(out.size(), kMelFeatureCount) << n;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == -1.5f; })) << n;
  }
}

TEST(LogMel, OnlyTheNewestEightSecondsCount) {
  const auto audio = noise(200000, 1);
  // 128,000 samples are 8 s at 16 kHz. Older samples are dropped before normalisation, so both
  // outputs must match bit for bit.
  const std::vector<float> newest(audio.end() - 128000, audio.end());
  EXPECT_TRUE(
      bitwise_equal(log_mel_spectrogram(extractor(), audio), log_mel_spectrogram(extractor(), newest)));
}

TEST(LogMel, ShortInputIsPrecededByZeros) {
  // One second lands in the last 16,000 slots; the zeros before it take part
  // in the mean and variance.
  const auto second = tone(16000, 440.0, 0.5f);
  std::vector<float> padded(128000, 0.0f);
  std::copy(second.begin(), second.end(), padded.end() - 16000);
  const auto out = log_mel_spectrogram(extractor(), second);
  EXPECT_TRUE(bitwise_equal(out, log_mel_spectrogram(extractor(), padded)));

  // The leading zeros normalise to a constant: early frames are all alike and
  // differ from the frames that hold the tone.
  for (std::size_t b = 0; b < kMelBands; ++b) {
    // Frame t reads input samples 160t - 200 through 160t + 199. Frame 500 ends at 80,199, well
    // before the tone starts at 112,000, so frames 10 and 500 both see only the constant.
    EXPECT_EQ(feature(out, b, 10), feature(out, b, 500)) << b;
  }
  EXPECT_NE(feature(out, 0, 10), -1.5f);  // -mean/std is not zero
}

TEST(LogMel, BandMajorLayoutWithOldestFrameFirst) {
  // 1 kHz tone only in the last second: the band around 1 kHz is loud in the
  // newest frames and quiet in the old ones; a band far from it stays quiet.
  std::vector<float> audio(128000, 0.0f);
  const auto t = tone(16000, 1000.0, 0.5f);
  std::copy(t.begin(), t.end(), audio.end() - 16000);
  const auto out = log_mel_spectrogram(extractor(), audio);

  const auto m = mel_points();
  // The loop stops at band 26, the first band whose m[band + 1] maps to 1 kHz or more (m[27] ≈
  // 1005.6 Hz). Band b's triangle peaks at m[b + 1], as band 0 peaks near 37 Hz.
  std::size_t band = 0;
  while (mel_to_hz(m[band + 1]) < 1000.0f) ++band;  // centre nearest below or at 1 kHz
  // Frame t is centred on input sample 160t. Frame 100 sits in silence at 16,000, and frame 750
  // sits at 120,000 inside the tone, which begins at frame 700.
  EXPECT_GT(feature(out, band, 750), feature(out, band, 100) + 0.5f);
  EXPECT_GT(feature(out, band, 750), feature(out, 70, 750) + 0.5f);
  // The loudest value of the matrix belongs to this band and a newest frame.
  const auto top = std::max_element(out.begin(), out.end()) - out.begin();
  // Dividing by kMelFrames recovers the band and the remainder gives the frame. One band of slack
  // allows for the tone falling between two filter peaks.
  EXPECT_LE(std::abs(static_cast<long>(top / kMelFrames) - static_cast<long>(band)), 1);
  EXPECT_GE(static_cast<std::size_t>(top % kMelFrames), 700u);
}

TEST(LogMel, NothingBelowEightDecadesUnderTheTop) {
  for (const auto& audio : {tone(128000, 1000.0, 0.9f), noise(50000, 2), tone(300, 200.0, 1.0f)}) {
    const auto out = log_mel_spectrogram(extractor(), audio);
    const float hi = *std::max_element(out.begin(), out.end());
    const float lo = *std::min_element(out.begin(), out.end());
    // Log10 values are clamped to no less than the top minus 8 and then divided by 4, so no output
    // can fall more than 2 below the maximum.
    EXPECT_GE(lo, hi - 2.0f - 1e-6f);
  }
  // A pure tone has bands far below its peak: they sit exactly on the bound.
  const auto out = log_mel_spectrogram(extractor(), tone(128000, 1000.0, 0.9f));
  const float hi = *std::max_element(out.begin(), out.end());
  const float lo = *std::min_element(out.begin(), out.end());
  EXPECT_NEAR(lo, hi - 2.0f, 1e-6f);
  EXPECT_GT(std::count(out.begin(), out.end(), lo), 1000);
}

// Straightforward double-precision version of the same features.
std::vector<double> reference_log_mel(const std::vector<float>& samples) {
  // Only the newest 128,000 samples are kept, right-aligned, so shorter input gets zeros in front.
  const std::size_t n = std::min<std::size_t>(samples.size(), 128000);
  std::vector<double> x(128000, 0.0);
  for (std::size_t i = 0; i < n; ++i) x[128000 - n + i] = samples[samples.size() - n + i];
  double mean = 0;
  for (double v : x) mean += v;
  mean /= 128000;
  double var = 0;
  for (double v : x) var += (v - mean) * (v - mean);
  var /= 128000;
  // The 1e-7 term keeps all-zero input from dividing by zero: sd becomes sqrt(1e-7) and every
  // normalised sample stays 0.
  const double sd = std::sqrt(var + 1e-7);
  // Padding 200 zeros, half a window, on each side centres frame t on sample 160t. The last frame,
  // 799, reads padded[127840..128239], which lies inside the 128,400 slots.
  std::vector<double> padded(128400, 0.0);
  for (std::size_t i = 0; i < 128000; ++i) padded[200 + i] = (x[i] - mean) / sd;

  std::vector<double> cosines(400), sines(400), window(400);
  for (std::size_t i = 0; i < 400; ++i) {
    // One period of cos and sin serves both the window and the DFT, since (k * i) % 400 maps every
    // product back into that period.
    cosines[i] = std::cos(2 * std::numbers::pi * static_cast<double>(i) / 400);
    sines[i] = std::sin(2 * std::numbers::pi * static_cast<double>(i) / 400);
    window[i] = 0.5 - 0.5 * cosines[i];
  }
  const auto& filters = extractor().filters();
  std::vector<double> logs(kMelFeatureCount);
  std::vector<double> frame(400), power(201);
  for (std::size_t t = 0; t < 800; ++t) {
    for (std::size_t i = 0; i < 400; ++i) frame[i] = padded[160 * t + i] * window[i];
    // A direct O(N²) DFT over bins 0..200, the one-sided half of a 400-point transform. Power is
    // re² + im².
    for (std::size_t k = 0; k < 201; ++k) {
      double re = 0, im = 0;
      for (std::size_t i = 0; i < 400; ++i) {
        re += frame[i] * cosines[(k * i) % 400];
        im -= frame[i] * sines[(k * i) % 400];
      }
      power[k] = re * re + im * im;
    }
    for (std::size_t b = 0; b < 80; ++b) {
      double e = 0;
      for (std::size_t k = 0; k < 201; ++k) e += filters[b * 201 + k] * power[k];
      logs[b * 800 + t] = std::log10(std::max(e, 1e-10));
    }
  }
  const double top = *std::max_element(logs.begin(), logs.end());
  // Values are clamped to 8 decades below the global maximum, then shifted and scaled: -4 maps to
  // 0, and the floor top - 8 maps to top / 4 - 1.
  for (auto& l : logs) l = (std::max(l, top - 8) + 4) / 4;
  return logs;
}

TEST(LogMel, MatchesDoublePrecisionReference) {
  // Speech-like mix: two tones, noise, silence in front.
  std::vector<float> audio(100000, 0.0f);
  const auto a = tone(60000, 310.0, 0.3f);
  const auto b = tone(60000, 2750.0, 0.1f);
  const auto c = noise(60000, 3, 0.02f);
  for (std::size_t i = 0; i < 60000; ++i) audio[40000 + i] = a[i] + b[i] + c[i];
  const auto out = log_mel_spectrogram(extractor(), audio);
  const auto ref = reference_log_mel(audio);
  double worst = 0;
  for (std::size_t i = 0; i < kMelFeatureCount; ++i) worst = std::max(worst, std::abs(out[i] - ref[i]));
  // 2e-3 in output units equals 8e-3 in log10 units, which leaves room for the extractor's float
  // arithmetic against the double reference.
  EXPECT_LT(worst, 2e-3);
}

TEST(LogMel, OneExtractorServesManyThreads) {
  const auto audio = noise(128000, 4);
  const auto expected = log_mel_spectrogram(extractor(), audio);
  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&r, &audio] {
      // Each of four threads runs the shared extractor three times on shared input and writes only
      // its own result slot. Every result must match the single-threaded output bit for bit.
      for (int i = 0; i < 3; ++i) r = log_mel_spectrogram(extractor(), audio);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_TRUE(bitwise_equal(r, expected));
}

TEST(LogMel, MovedExtractorKeepsItsPlan) {
  MelExtractor first = MelExtractor::create();
  MelExtractor second = std::move(first);
  const auto audio = noise(20000, 5);
  // Only second is used after the move, and its output must equal the shared extractor's.
  EXPECT_TRUE(bitwise_equal(log_mel_spectrogram(second, audio), log_mel_spectrogram(extractor(), audio)));
}

}  // namespace
}  // namespace tarnwell
