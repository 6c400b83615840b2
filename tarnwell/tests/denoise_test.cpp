/*
 * Checks a shared noise gate. The first non-empty message seeds its noise profile and passes
 * through unchanged. Each later message is judged by its level. At or above 1.5 × the mean
 * profile, it is soft-thresholded by t = min(0.6 × mean, 0.3 × level). Below that, the samples are
 * left alone and the profile moves 5% toward the level. Helpers build PCM-scaled messages and seed
 * a fresh gate for each case, and the last test checks the single log line written by the
 * model-directory probe.
 */
#include "audio/denoise.h"
#include "log_capture.h"

#include "base/log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// Turns 16-bit sample values into floats by dividing by 32768 and repeats the whole list `repeat`
// times, so {1638, -1638} with 256 gives 512 alternating samples.
std::vector<float> pcm(std::initializer_list<int> values, std::size_t repeat) {
  std::vector<float> out;
  for (std::size_t i = 0; i < repeat; ++i) {
    for (int v : values) out.push_back(static_cast<float>(v) / 32768.0f);
  }
  return out;
}

// A fresh denoiser seeded with the level of `seed`.
std::unique_ptr<SharedDenoiser> seeded(std::vector<float> seed) {
  auto d = std::make_unique<SharedDenoiser>(Denoiser());
  const auto copy = seed;
  // Works on `seed` in place; comparing with the copy shows that the seeding call left the samples
  // unchanged.
  denoise_frame(*d, seed);
  EXPECT_EQ(seed, copy);  // the first message passes unchanged
  return d;
}

void expect_profile(const SharedDenoiser& d, float value) {
  const auto snap = d.snapshot();
  EXPECT_TRUE(snap.initialised());
  // Every test expects all profile entries to be equal, so one value describes the whole profile.
  for (float v : snap.noise_profile()) ASSERT_EQ(v, value);
}

TEST(Denoise, FirstMessageSeedsTheProfileAndPassesUnchanged) {
  auto d = seeded(pcm({328}, 512));
  // 328 / 32768 is exactly 0.010009765625, the level of a constant seed.
  expect_profile(*d, 0.010009765625f);
}

TEST(Denoise, LoudMessageIsSoftThresholded) {
  auto d = seeded(pcm({328}, 512));
  auto loud = pcm({1638, -1638}, 256);
  // The level of ±1638 alternating is 1638 / 32768, rounded to float.
  EXPECT_EQ(frame_level(loud), 0.049987808f);
  denoise_frame(*d, loud);
  for (std::size_t i = 0; i < loud.size(); ++i) {
    // Mean × 0.6 = 0.0060059 is below level × 0.3 = 0.0149963, so t = 0.0060059 and every sample
    // loses that much magnitude: 0.0499878 − 0.0060059 = 0.0439819.
    ASSERT_EQ(loud[i], i % 2 == 0 ? 0.043981932f : -0.043981932f) << i;
  }
  // A loud message leaves the profile as it was.
  expect_profile(*d, 0.010009765625f);
}

TEST(Denoise, QuietMessageUpdatesTheProfileOnly) {
  auto d = seeded(pcm({328}, 512));
  auto quiet = pcm({300}, 512);
  const auto copy = quiet;
  EXPECT_EQ(frame_level(quiet), 0.0091552734375f);
  // 0.0091553 is below 1.5 × 0.0100098, so this message counts as noise.
  denoise_frame(*d, quiet);
  EXPECT_EQ(quiet, copy);
  // 0.05 × 0.0091553 + 0.95 × 0.0100098 = 0.0099670.
  expect_profile(*d, 0.009967041f);
}

TEST(Denoise, DecisionAndThresholdBoundaries) {
  // Seed 0.5: the mean is exactly 0.5, so 1.5 x mean is 0.75.
  {
    auto d = seeded({0.5f});
    std::vector<float> at{0.75f};
    denoise_frame(*d, at);  // level == 1.5 x mean: signal
    EXPECT_EQ(at[0], 0.75f - 0.75f * 0.3f);
    expect_profile(*d, 0.5f);
  }
  {
    auto d = seeded({0.5f});
    const float below = std::nextafter(0.75f, 0.0f);
    std::vector<float> x{below};
    denoise_frame(*d, x);  // just under: noise
    EXPECT_EQ(x[0], below);
    expect_profile(*d, below * 0.05f + 0.5f * 0.95f);
  }
  // A threshold of exactly 0.001 leaves the message alone; the next float up
  // does not. The seed keeps mean x 0.6 above 0.001 and 1.5 x mean below the
  // level, so t = level x 0.3.
  float exact = 0.001f / 0.3f;
  // Nudges the float at most eight steps until multiplying by 0.3 gives exactly 0.001, so the
  // boundary case is a real float rather than a rounded guess.
  for (int i = 0; i < 8 && exact * 0.3f != 0.001f; ++i) {
    exact = std::nextafter(exact, exact * 0.3f < 0.001f ? 1.0f : 0.0f);
  }
  ASSERT_EQ(exact * 0.3f, 0.001f);
  float above = std::nextafter(exact, 1.0f);
  while (!(above * 0.3f > 0.001f)) above = std::nextafter(above, 1.0f);
  // Seed 0.002 gives mean × 0.6 = 0.0012, above 0.001, and 1.5 × mean = 0.003, below both levels
  // (about 0.00333), so t = |level| × 0.3; the negative levels check that the sign is kept.
  for (float level : {exact, above, -exact, -above}) {
    auto d = seeded({0.002f});
    std::vector<float> x{level};
    denoise_frame(*d, x);
    if (std::abs(level) == exact) {
      EXPECT_EQ(x[0], level);
    } else {
      const float t = std::abs(level) * 0.3f;
      EXPECT_EQ(x[0], std::copysign(std::abs(level) - t, level));
    }
  }
}

TEST(Denoise, SignsAndSmallSamplesUnderTheThreshold) {
  auto d = seeded(pcm({328}, 512));
  // Level 0.049987808 as above, t = 0.0060058595; the small samples go to a
  // zero of their own sign.
  auto x = pcm({1638, -1638}, 256);
  // These four samples replace ones from the alternating pattern but barely move the level, so t
  // stays the mean-based 0.0060059.
  x[0] = -0.0f;
  x[1] = 0.001f;
  x[2] = -0.001f;
  x[3] = 0.5f;
  const float level = frame_level(x);
  const float t = std::min(0.010009765625f * 0.6f, level * 0.3f);
  denoise_frame(*d, x);
  // A negative zero comes out as positive zero, while -0.001, which is below t, becomes negative
  // zero.
  EXPECT_EQ(x[0], 0.0f);
  EXPECT_FALSE(std::signbit(x[0]));
  EXPECT_EQ(x[1], 0.0f);
  EXPECT_FALSE(std::signbit(x[1]));
  EXPECT_EQ(x[2], 0.0f);
  EXPECT_TRUE(std::signbit(x[2]));
  EXPECT_EQ(x[3], 0.5f - t);
}

TEST(Denoise, SilentFirstMessageTurnsTheGateOff) {
  // A zero seed gives a zero profile; from then on messages pass unchanged whatever their level,
  // and the profile stays zero.
  auto d = seeded(std::vector<float>(512, 0.0f));
  expect_profile(*d, 0.0f);
  for (const auto& msg : {pcm({30000, -30000}, 256), pcm({5}, 512), std::vector<float>(100, 0.0f)}) {
    auto x = msg;
    denoise_frame(*d, x);
    EXPECT_EQ(x, msg);
    expect_profile(*d, 0.0f);
  }
}

TEST(Denoise, ProductsAreRoundedBeforeTheyAreAdded) {
  // Values where a fused multiply-add would round differently.
  EXPECT_EQ(frame_level(pcm({1013, 4111}, 1)), 0x1.763bc4p-4f);
  auto d = seeded(pcm({1027}, 1));
  auto quiet = pcm({975}, 1);
  denoise_frame(*d, quiet);
  expect_profile(*d, 0x1.001998p-5f);
}

TEST(Denoise, SingleSampleLevelIsItsMagnitude) {
  for (float v : {0.25f, -0.25f, 1.0f / 32768.0f, -1.0f}) {
    EXPECT_EQ(frame_level(std::vector<float>{v}), std::abs(v));
  }
}

TEST(Denoise, EmptyMessageTouchesNothing) {
  SharedDenoiser d{Denoiser()};
  // An empty message neither seeds a fresh gate nor moves a seeded profile.
  denoise_frame(d, {});
  EXPECT_FALSE(d.snapshot().initialised());
  auto seeded_d = seeded(pcm({328}, 512));
  denoise_frame(*seeded_d, {});
  expect_profile(*seeded_d, 0.010009765625f);
}

TEST(Denoise, ManyThreadsShareOneEstimate) {
  SharedDenoiser d{Denoiser()};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&d, i] {
      for (int k = 0; k < 200; ++k) {
        // Each thread sends 200 messages whose levels vary by thread and iteration; which thread
        // seeds first is a race, so only the profile's uniformity is checked.
        auto x = pcm({100 + 50 * i, -(100 + 50 * k % 400)}, 256);
        denoise_frame(d, x);
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto snap = d.snapshot();
  EXPECT_TRUE(snap.initialised());
  for (float v : snap.noise_profile()) EXPECT_EQ(v, snap.noise_profile()[0]);
}

// ---- the DeepFilterNet probe ------------------------------------------------

using testing_support::LogCapture;

TEST(DenoiseProbe, LogsWhetherTheThreeModelsArePresent) {
  // mkdtemp replaces the X's in place, so the template needs a writable buffer.
  std::string templ = (fs::temp_directory_path() / "denoise_test_XXXXXX").string();
  const fs::path root = ::mkdtemp(templ.data());
  const auto all = root / "all";
  const auto partial = root / "partial";
  fs::create_directories(all);
  fs::create_directories(partial);
  for (const char* name : {"enc.onnx", "erb_dec.onnx", "df_dec.onnx"}) std::ofstream(all / name) << "x";
  for (const char* name : {"enc.onnx", "df_dec.onnx"}) std::ofstream(partial / name) << "x";
  const auto dirs_only = root / "dirs";
  // Directories carrying the model names also count as present.
  for (const char* name : {"enc.onnx", "erb_dec.onnx", "df_dec.onnx"})
    fs::create_directories(dirs_only / name);
  std::ofstream(root / "plain_file") << "x";
  fs::create_directory_symlink(all, root / "link");

  const nlohmann::json not_found = {
      {"message", "DeepFilterNet models not found \u2014 using spectral-subtraction fallback denoise"}};
  struct Case {
    std::string dir;
    bool present;
  };
  // A trailing slash and a symlink to the full directory also count as present; a partial set, a
  // missing path, a regular file and the empty string do not.
  for (const auto& c : {Case{all.string(), true}, Case{all.string() + "/", true},
                        Case{dirs_only.string(), true}, Case{(root / "link").string(), true},
                        Case{partial.string(), false}, Case{(root / "missing").string(), false},
                        Case{(root / "plain_file").string(), false}, Case{"", false}}) {
    EXPECT_EQ(probe_deepfilternet(c.dir), c.present) << c.dir;
    LogCapture capture;
    // Creating the denoiser writes exactly one INFO line from the probe and still returns an
    // unseeded gate.
    const auto d = Denoiser::create(c.dir);
    EXPECT_FALSE(d.initialised());
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << c.dir;
    EXPECT_EQ(lines[0]["level"], "INFO");
    EXPECT_EQ(lines[0]["target"], "tarnwell::denoise");
    const nlohmann::json present = {{"message", "DeepFilterNet models present (Phase 2.x will load them)"},
                                    {"dir", c.dir}};
    EXPECT_EQ(lines[0]["fields"].dump(), (c.present ? present : not_found).dump()) << c.dir;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarnwell
