/*
 * Tests the end-of-turn model wrapper against small ONNX fixtures. When no file is at the path,
 * loading falls back to a stub that always answers 0.7. An unloadable file or a model lacking the
 * "input_features" input throws an Error with context. Otherwise the model runs on a log-mel
 * spectrogram of the audio, laid out band-major. A prediction holds the first element of the first
 * output clamped to [0, 1], or an error message when that output cannot be read; log capture
 * checks the line each load writes.
 */
#include "audio/eot.h"
#include "log_capture.h"

#include "base/error.h"
#include "base/log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// eot_probe.onnx answers 0.5 + 0.1 * input_features[0, 37, 612].
constexpr std::size_t kProbeBand = 37;
// The one cell the probe fixture reads; a frame-major or band-and-frame-swapped layout would read
// a different cell.
constexpr std::size_t kProbeFrame = 612;

// Fixtures live in EOT_FIXTURE_DIR and are named here without the .onnx suffix.
std::string fixture(const std::string& name) { return std::string(EOT_FIXTURE_DIR) + "/" + name + ".onnx"; }

using testing_support::LogCapture;

// A unique directory under the system temp path, made with mkdtemp and removed with all its
// contents on destruction.
class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "eot_test_XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<float> speechish(std::size_t n) {
  // The fixed seed makes every call with the same n return the same samples.
  std::mt19937 rng(7);
  std::normal_distribution<float> dist(0.0f, 0.01f);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double s = static_cast<double>(i) / 16000.0;
    // A 220 Hz tone amplitude-modulated at 1.5 Hz, plus a weaker 1900 Hz tone and Gaussian noise
    // of deviation 0.01, sampled at 16 kHz.
    out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * s) *
                                    std::sin(2 * std::numbers::pi * 1.5 * s) +
                                0.1 * std::sin(2 * std::numbers::pi * 1900 * s)) +
             dist(rng);
  }
  return out;
}

// The error message of a prediction, or "<no error>" when it answered.
std::string prediction_error(std::vector<float> audio, std::shared_ptr<EotModel> model) {
  const auto result = eot_predict(std::move(audio), std::move(model));
  // Returns the error as a plain string so that tests can compare messages directly.
  return result ? std::string("<no error>") : result.error();
}

TEST(EotModelLoad, MissingPathGivesStubThatAlwaysAnswers07) {
  TempDir dir;
  { std::ofstream(dir.path() / "file") << "x"; }
  // An empty path, a missing file and a path beneath a regular file all count as absent.
  for (const std::string& path : {std::string(), (dir.path() / "absent.onnx").string(),
                                  (dir.path() / "file" / "model.onnx").string()}) {
    LogCapture capture;
    auto model = EotModel::load(path);
    ASSERT_TRUE(model->is_stub()) << path;
    // The stub ignores its input: both empty audio and 50000 samples give 0.7.
    EXPECT_EQ(eot_predict({}, model).value(), 0.7f);
    EXPECT_EQ(eot_predict(std::vector<float>(50000, 0.25f), model).value(), 0.7f);

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << path;
    EXPECT_EQ(lines[0]["level"], "WARN");
    EXPECT_EQ(lines[0]["target"], "tarnwell::eot");
    EXPECT_EQ(lines[0]["fields"].dump(),
              nlohmann::json({{"message", "EOT model not found \u2014 running in stub mode"}, {"path", path}})
                  .dump());
  }
}

TEST(EotModelLoad, LoadedModelLogsItsPath) {
  LogCapture capture;
  const auto path = fixture("eot_probe");
  auto model = EotModel::load(path);
  EXPECT_FALSE(model->is_stub());
  bool seen = false;
  for (const auto& line : capture.lines()) {
    if (line["target"] != "tarnwell::eot") continue;
    EXPECT_EQ(line["level"], "INFO");
    EXPECT_EQ(line["fields"].dump(),
              nlohmann::json({{"message", "Smart Turn v3 EOT loaded (ort)"}, {"path", path}}).dump());
    seen = true;
  }
  EXPECT_TRUE(seen);
}

TEST(EotModelLoad, UnloadableFileIsAStartupErrorWithContext) {
  TempDir dir;
  const auto garbage = (dir.path() / "garbage.onnx").string();
  { std::ofstream(garbage) << "not a model"; }
  const auto empty = (dir.path() / "empty.onnx").string();
  { std::ofstream{empty}; }
  // A directory at the path is not stub mode.
  for (const std::string& path : {dir.path().string(), garbage, empty}) {
    try {
      EotModel::load(path);
      ADD_FAILURE() << "loaded " << path;
    } catch (const Error& e) {
      // The message names the path, and the loader's own reason is the single cause.
      EXPECT_EQ(std::string(e.what()), "load smart_turn_v3 from " + path);
      ASSERT_EQ(e.causes().size(), 1u);
      EXPECT_FALSE(e.causes()[0].empty());
      // rfind at position 0 checks only the report's prefix, since the cause text is not fixed.
      EXPECT_EQ(
          format_error_report(e).rfind("Error: load smart_turn_v3 from " + path + "\n\nCaused by:\n    ", 0),
          0u);
    }
  }
}

// The input name is checked once, at load: a model without "input_features"
// stops start-up instead of failing every prediction.
TEST(EotModelLoad, ModelWithoutTheFeaturesInputIsAStartupError) {
  const auto path = fixture("eot_wrong_input");
  try {
    EotModel::load(path);
    ADD_FAILURE() << "loaded " << path;
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "load smart_turn_v3 from " + path);
    EXPECT_EQ(e.causes(), std::vector<std::string>{
                              R"(model takes no input "input_features"; found inputs "audio_features")"});
  }
}

TEST(EotPredict, FeaturesReachTheModelBandMajor) {
  auto model = EotModel::load(fixture("eot_probe"));
  // Quiet noise, then from frame 550 on a tone at the centre of the probed
  // band: the probed cell is loud, the cells a wrong layout would read
  // (frame-major, or band and frame swapped) are quiet.
  std::vector<float> audio = speechish(140000);
  // Scaling the noise down by 0.01 keeps the unprobed cells quiet against the 0.5 tone.
  for (auto& x : audio) x *= 0.01f;
  const double centre = mel_to_hz(mel_points()[kProbeBand + 1]);
  // The tone starts 550 mel hops after sample 140000 − 128000 = 12000.
  for (std::size_t i = 140000 - 128000 + 550 * kMelHop; i < audio.size(); ++i) {
    audio[i] +=
        static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * centre * static_cast<double>(i) / 16000.0));
  }
  // The model's own front end is built the same way: the same features.
  const auto features = log_mel_spectrogram(MelExtractor::create(), audio);
  // Band-major flat index: band × kMelFrames + frame.
  const std::size_t flat = kProbeBand * kMelFrames + kProbeFrame;
  const float picked = features[flat];
  // Each wrong layout's cell must sit at least 0.3 below the probed one, so a mislaid tensor
  // visibly changes the answer.
  ASSERT_GT(picked - features[(flat % kMelBands) * kMelFrames + flat / kMelBands], 0.3f);
  ASSERT_GT(picked - features[(kProbeFrame % kMelBands) * kMelFrames + kProbeBand], 0.3f);
  ASSERT_GT(picked, -0.5f);

  EXPECT_NEAR(eot_predict(audio, model).value(), 0.5f + 0.1f * picked, 1e-6f);
  // Empty audio still runs the model, on features of -1.5.
  EXPECT_NEAR(eot_predict({}, model).value(), 0.35f, 1e-6f);
}

TEST(EotPredict, FirstElementOfFirstOutputClampedToUnitRange) {
  struct Case {
    const char* model;
    float expected;
  };
  // A value above 1 clamps to 1 and one below 0 clamps to 0; with two outputs, only the first
  // counts.
  for (const auto& c : {Case{"eot_high", 1.0f}, Case{"eot_low", 0.0f}, Case{"eot_two_outputs", 0.25f}}) {
    auto model = EotModel::load(fixture(c.model));
    EXPECT_EQ(eot_predict(speechish(8000), model).value(), c.expected) << c.model;
  }
  // NaN is not clamped and passes straight through.
  EXPECT_TRUE(std::isnan(eot_predict({}, EotModel::load(fixture("eot_nan"))).value()));
}

TEST(EotPredict, ModelsThatCannotAnswerGiveErrors) {
  auto predict = [](const char* name) {
    return prediction_error(speechish(1000), EotModel::load(fixture(name)));
  };
  EXPECT_EQ(predict("eot_empty"), "smart turn v3 output tensor was empty");
  // The int64 output must give some non-empty error, whose wording is not pinned.
  EXPECT_NE(predict("eot_int64"), "<no error>");
  EXPECT_NE(predict("eot_int64"), "");

  // ONNX Runtime may refuse a model without outputs at load; if it loads,
  // every prediction reports the missing output.
  std::shared_ptr<EotModel> no_outputs;
  try {
    no_outputs = EotModel::load(fixture("eot_no_outputs"));
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "load smart_turn_v3 from " + fixture("eot_no_outputs"));
  }
  // Checked only when the load succeeded.
  if (no_outputs) {
    EXPECT_EQ(prediction_error({}, no_outputs), "smart turn v3 produced no outputs");
  }
}

TEST(EotPredict, ConcurrentPredictionsShareOneSession) {
  auto model = EotModel::load(fixture("eot_probe"));
  const auto audio = speechish(64000);
  // A single-threaded result is the reference for the four concurrent ones.
  const float expected = eot_predict(audio, model).value();
  std::vector<float> results(4, -1.0f);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    // value_or(-2) marks an error distinctly from the unset -1, and each thread holds its own copy
    // of the shared_ptr.
    threads.emplace_back([&r, &audio, model] { r = eot_predict(audio, model).value_or(-2.0f); });
  }
  for (auto& t : threads) t.join();
  for (float r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace tarnwell
