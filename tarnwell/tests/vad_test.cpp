// VadModel: the stub's energy rule, loading, and the recurrent-state rules
// of the model path, against small fixture models and the real Silero files.
#include "base/error.h"
#include "audio/vad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace tarnwell {
namespace {

const std::string kFixtures = VAD_FIXTURE_DIR;
// Both real model paths are built from the SIDECARS_ROOT build define; only the layout-mismatch
// and real-model tests below use them.
const std::string kRealV4 = std::string(SIDECARS_ROOT) + "/models/silero_vad.onnx";
const std::string kRealV5 = std::string(SIDECARS_ROOT) + "/models/silero_vad_v5.onnx";

// Builds one frame of kVadFrameSamples samples, each the 16-bit PCM value pcm scaled by 1/32768.
// When alternate is set, odd samples are negated, so the frame has the same magnitude with a
// changing sign.
std::vector<float> constant_frame(int pcm, bool alternate) {
  std::vector<float> frame(kVadFrameSamples);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const int sign = (alternate && i % 2 == 1) ? -1 : 1;
    frame[i] = static_cast<float>(sign * pcm) / 32768.0f;
  }
  return frame;
}

// Loads a fixture model, with V5 as the default layout. load returns a stub for a path that does
// not exist (see MissingPathSelectsStub), so a missing fixture file gives a stub rather than an
// exception.
std::shared_ptr<VadModel> fixture(const std::string& name, VadVersion version = VadVersion::V5) {
  return VadModel::load(kFixtures + "/" + name + ".onnx", version);
}

// Compares exactly, with no tolerance, so the state arrays must hold bit-equal values. For
// example, 1.0f passes but 0.9999999f fails.
template <std::size_t N>
bool all_equal(const std::array<float, N>& values, float expected) {
  return std::all_of(values.begin(), values.end(), [&](float v) { return v == expected; });
}

TEST(VadStub, EnergyRuleInSinglePrecision) {
  struct Case {
    int pcm;
    float expected;
  };
  // Each expected value is pcm/32768 × 50 in float, capped at 1. For example, 328/32768 =
  // 0.010009765625, and × 50 gives 0.50048828125. 656 would give 1.0009765625, which is capped to
  // 1.0.
  const Case cases[] = {
      {0, 0.0f},          {328, 0.50048828125f}, {327, 0.4989608f}, {230, 0.3509521484375f},
      {229, 0.34942502f}, {656, 1.0f},  // clamped
      {655, 0.9994497f},  {32767, 1.0f},
  };
  auto model = VadModel::stub();
  VadRecurrentState state;
  for (const auto& c : cases) {
    // Both sign patterns must give the same value, so the rule can depend only on sample
    // magnitude.
    for (bool alternate : {false, true}) {
      const auto result = model->speech_probability(constant_frame(c.pcm, alternate), state);
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result.value(), c.expected) << "pcm " << c.pcm << " alternate " << alternate;
    }
  }
}

// The state is seeded to all 1 first. If it started at zero, a stub that reset the state would
// look the same as one that left it alone.
TEST(VadStub, TouchesNoState) {
  auto seeded = fixture("v5_echo");
  VadRecurrentState state;
  ASSERT_TRUE(seeded->speech_probability(constant_frame(0, false), state).has_value());  // state := 1
  auto model = VadModel::stub(VadVersion::V5);
  ASSERT_TRUE(model->speech_probability(constant_frame(300, false), state).has_value());
  EXPECT_TRUE(all_equal(state.state, 1.0f));
}

TEST(VadLoad, MissingPathSelectsStub) {
  for (const std::string& path :
       {std::string("/nonexistent/silero.onnx"), std::string(""), kFixtures + "/dangling-link.onnx"}) {
    // Any link left from an earlier run is removed first, because create_symlink fails if the path
    // exists. The new link points at a target that does not exist, so the path dangles.
    if (path.ends_with("dangling-link.onnx")) {
      std::filesystem::remove(path);
      std::filesystem::create_symlink(kFixtures + "/no-such-target", path);
    }
    auto model = VadModel::load(path, VadVersion::V5);
    EXPECT_TRUE(model->is_stub()) << path;
    EXPECT_EQ(model->version(), VadVersion::V5);
    EXPECT_EQ(model->sample_rate(), 16000);
  }
}

// A directory and a file of garbage bytes both exist but cannot be loaded. Both must throw an
// Error with the fixed message and exactly one nonempty cause.
TEST(VadLoad, ExistingButUnloadablePathStopsWithContext) {
  const std::string damaged = kFixtures + "/damaged.onnx";
  {
    // The inner scope closes the stream, so the bytes are on disk before load reads them.
    std::ofstream out(damaged, std::ios::binary);
    out << "this is not an ONNX model";
  }
  for (const std::string& path : {kFixtures, damaged}) {
    try {
      VadModel::load(path, VadVersion::V4);
      ADD_FAILURE() << "loaded " << path;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "load silero_vad from " + path);
      ASSERT_EQ(e.causes().size(), 1u);
      EXPECT_FALSE(e.causes()[0].empty());
    }
  }
}

TEST(VadLoad, VersionNames) {
  EXPECT_EQ(vad_version_name(VadVersion::V4), "V4");
  EXPECT_EQ(vad_version_name(VadVersion::V5), "V5");
}

TEST(VadModelV5, FeedsSnapshotAndWritesBackTheRunsState) {
  auto model = fixture("v5_echo");
  VadRecurrentState state;
  auto first = model->speech_probability(constant_frame(0, false), state);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first.value(), 0.0f);
  // 300 output elements: all 256 replaced, the surplus ignored.
  EXPECT_TRUE(all_equal(state.state, 1.0f));
  EXPECT_TRUE(all_equal(state.h, 0.0f));

  // The model sees the written-back state; a value above 1 is not clamped.
  auto second = model->speech_probability(constant_frame(0, false), state);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second.value(), 256.0f);
  EXPECT_TRUE(all_equal(state.state, 2.0f));
}

// The echo run seeds every state element to 1. The short model then writes back only 100 elements,
// so elements 0 to 99 become 2 and the rest stay 1.
TEST(VadModelV5, ShortStateOutputReplacesOnlyItsLength) {
  VadRecurrentState state;
  ASSERT_TRUE(fixture("v5_echo")->speech_probability(constant_frame(0, false), state).has_value());
  auto result = fixture("v5_short")->speech_probability(constant_frame(0, false), state);
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto values = state.state;
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(values[i], i < 100 ? 2.0f : 1.0f) << i;
  }
}

TEST(VadModelV5, OutputFailuresNameTheOutputAndLeaveStateAlone) {
  struct Case {
    const char* model;
    const char* named;
  };
  // One fixture has an empty `output` tensor and the other an integer-typed one. Both failures
  // must name the `output` tensor in backticks.
  const Case cases[] = {{"v5_empty", "output"}, {"v5_int", "output"}};
  for (const auto& c : cases) {
    VadRecurrentState state;
    ASSERT_TRUE(fixture("v5_echo")->speech_probability(constant_frame(0, false), state).has_value());
    auto model = fixture(c.model);
    // The failing call is made twice. This checks that a failed run leaves nothing behind that
    // changes the next call's error or the state.
    for (int i = 0; i < 2; ++i) {
      auto result = model->speech_probability(constant_frame(100, true), state);
      ASSERT_FALSE(result.has_value()) << c.model;
      EXPECT_NE(result.error().find(std::string("`") + c.named + "`"), std::string::npos)
          << c.model << ": " << result.error();
    }
    EXPECT_TRUE(all_equal(state.state, 1.0f)) << c.model;
  }
}

// The v5_sr fixture returns its sample-rate input, so this shows that 16000 is what gets fed.
TEST(VadModelV5, SampleRateInputIs16000AndNaNPassesThrough) {
  VadRecurrentState state;
  auto sr = fixture("v5_sr")->speech_probability(constant_frame(0, false), state);
  ASSERT_TRUE(sr.has_value());
  EXPECT_EQ(sr.value(), 16000.0f);

  auto frame = constant_frame(0, false);
  // A single NaN sample is enough to make the result NaN. The value is neither rejected nor
  // clamped.
  frame[7] = std::numeric_limits<float>::quiet_NaN();
  VadRecurrentState fresh;
  auto nan = fixture("v5_echo")->speech_probability(frame, fresh);
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(nan.value()));
}

// V4 carries the separate h and c arrays and leaves state untouched at zero.
TEST(VadModelV4, HiddenAndCellStatesRoundTrip) {
  auto model = fixture("v4_echo", VadVersion::V4);
  VadRecurrentState state;
  auto first = model->speech_probability(constant_frame(16384, false), state);  // 512 × 0.5
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first.value(), 256.0f);
  EXPECT_TRUE(all_equal(state.h, 1.0f));
  EXPECT_TRUE(all_equal(state.c, 2.0f));
  EXPECT_TRUE(all_equal(state.state, 0.0f));
  // The second frame is silent, so the second result depends on the h and c written back by the
  // first call.
  auto second = model->speech_probability(constant_frame(0, false), state);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second.value(), 128.0f + 256.0f);
}

// One loaded model is shared. Each caller passes its own VadRecurrentState, so three runs on a
// leave b's first result at 0.
TEST(VadModel, SessionsKeepSeparateStatesOverOneSharedSession) {
  auto model = fixture("v5_echo");
  VadRecurrentState a;
  VadRecurrentState b;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(model->speech_probability(constant_frame(0, false), a).has_value());
  auto fresh = model->speech_probability(constant_frame(0, false), b);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh.value(), 0.0f);  // b starts from zero whatever a did
  EXPECT_TRUE(all_equal(a.state, 3.0f));
  EXPECT_TRUE(all_equal(b.state, 1.0f));
}

// A model whose names are not those of the chosen layout stops start-up,
// and the message says what was expected and what was found.
TEST(VadLoad, LayoutMismatchStopsWithExpectedAndFoundNames) {
  const std::string v4_names = R"(inputs "input", "sr", "h", "c" and outputs "output", "hn", "cn")";
  const std::string v5_names = R"(inputs "input", "sr", "state" and outputs "output", "stateN")";
  struct Case {
    std::string path;
    VadVersion version;
    std::string cause;
  };
  // The real V5 model lists its inputs as "input", "state", "sr". The "found" part of the message
  // keeps the model's own order. The last case lacks the "stateN" output, and that alone is a
  // mismatch.
  const Case cases[] = {
      {kFixtures + "/v4_echo.onnx", VadVersion::V5,
       "model does not fit the V5 layout: expected " + v5_names + "; found " + v4_names},
      {kRealV4, VadVersion::V5,
       "model does not fit the V5 layout: expected " + v5_names + "; found " + v4_names},
      {kRealV5, VadVersion::V4,
       "model does not fit the V4 layout: expected " + v4_names +
           R"(; found inputs "input", "state", "sr" and outputs "output", "stateN")"},
      {kFixtures + "/v5_no_state.onnx", VadVersion::V5,
       "model does not fit the V5 layout: expected " + v5_names +
           R"(; found inputs "input", "sr", "state" and outputs "output")"},
  };
  for (const auto& c : cases) {
    try {
      VadModel::load(c.path, c.version);
      ADD_FAILURE() << "loaded " << c.path;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "load silero_vad from " + c.path);
      EXPECT_EQ(e.causes(), std::vector<std::string>{c.cause}) << c.path;
    }
  }
}

TEST(VadModelReal, MatchingLayoutsRunAndCarryState) {
  struct Case {
    std::string path;
    VadVersion version;
  };
  for (const auto& c : {Case{kRealV4, VadVersion::V4}, Case{kRealV5, VadVersion::V5}}) {
    auto model = VadModel::load(c.path, c.version);
    VadRecurrentState state;
    auto result = model->speech_probability(constant_frame(0, false), state);
    ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error();
    EXPECT_GE(result.value(), 0.0f);
    EXPECT_LT(result.value(), 0.35f);  // digital silence is not speech
    // Each layout writes back its own fields, so V4 is checked on h and V5 on state.
    const bool moved =
        c.version == VadVersion::V4 ? !all_equal(state.h, 0.0f) : !all_equal(state.state, 0.0f);
    EXPECT_TRUE(moved) << c.path;
  }
}

}  // namespace
}  // namespace tarnwell
