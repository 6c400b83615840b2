// End to end with the real Silero models: synthesized sentences separated by
// two-second gaps are streamed through the real server in chunks of varied
// sizes, and every sentence must get one "speech_start" near its onset, one
// "speech_end" soon after its end, and an "eot" after that.
#include "session_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace session_support;
using nlohmann::json;

constexpr int kRate = 16000;
const std::string kModelsDir = std::string(SIDECARS_ROOT) + "/models";

struct Recording {
  std::vector<std::int16_t> samples;
  std::vector<std::pair<std::size_t, std::size_t>> sentences;  // [onset, end) in samples
};

// Pink noise by Paul Kellet's filter over seeded white noise, unit RMS.
std::vector<double> pink_noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  std::vector<double> out(n);
  double energy = 0;
  for (auto& y : out) {
    const double w = white(rng);
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520;
    b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.0168980;
    y = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
    b6 = w * 0.115926;
    energy += y * y;
  }
  const double rms = std::sqrt(energy / static_cast<double>(n));
  for (auto& y : out) y /= rms;
  return out;
}

// Digital silence first (it switches the shared denoiser off), then one
// second of noise floor, the sentences with two-second gaps, and two seconds
// more. `snr_db` adds pink noise at that ratio to the speech; otherwise a low
// white noise floor.
Recording build(const std::vector<std::vector<std::int16_t>>& sentences, std::optional<double> snr_db,
                unsigned seed) {
  constexpr std::size_t kLeadingZeros = 160;
  std::vector<double> signal(kLeadingZeros + kRate, 0.0);
  Recording rec;
  double speech_energy = 0;
  std::size_t speech_samples = 0;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    if (i > 0) signal.resize(signal.size() + 2 * kRate, 0.0);
    const std::size_t onset = signal.size();
    for (auto s : sentences[i]) {
      signal.push_back(s);
      speech_energy += double(s) * s;
    }
    speech_samples += sentences[i].size();
    rec.sentences.emplace_back(onset, signal.size());
  }
  signal.resize(signal.size() + 2 * kRate, 0.0);

  std::mt19937 rng(seed);
  std::normal_distribution<double> floor_noise(0.0, 6.0);
  std::vector<double> pink;
  double pink_gain = 0;
  if (snr_db) {
    pink = pink_noise(signal.size(), seed + 1);
    pink_gain = std::sqrt(speech_energy / double(speech_samples)) / std::pow(10.0, *snr_db / 20.0);
  }
  rec.samples.resize(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) {
    double v = signal[i];
    if (i >= kLeadingZeros) v += snr_db ? pink[i] * pink_gain : floor_noise(rng);
    rec.samples[i] = static_cast<std::int16_t>(std::clamp(std::lround(v), -32768l, 32767l));
  }
  return rec;
}

struct Event {
  std::string what;
  std::size_t chunk_begin;  // samples sent before the message that caused it
  std::size_t chunk_end;    // samples sent up to and including that message
};

// Streams `rec` in chunks of varied (even) sizes. After every chunk a marker
// text message is sent; its "error" reply closes the replies to that chunk,
// so every event is tied to the chunk that caused it.
std::vector<Event> stream(int port, const std::string& id, const Recording& rec) {
  Client c(port);
  c.send_json({{"type", "session_start"}, {"session_id", id}, {"sample_rate", kRate}});
  if (c.read_json()["type"] != "ack") throw std::runtime_error("no ack");
  const auto bytes = pcm_bytes(rec.samples);
  static constexpr std::size_t kSizes[] = {320, 1024, 4096, 2, 778, 2048, 1500, 64};
  std::vector<Event> events;
  std::size_t sent = 0;
  // The first chunk is the digital silence alone.
  std::size_t next = 320;
  for (std::size_t k = 0; sent < bytes.size(); ++k) {
    const std::size_t size = std::min(next, bytes.size() - sent);
    c.send_binary(std::span(bytes).subspan(sent, size));
    const std::size_t begin = sent / 2;
    sent += size;
    c.send_text("marker");
    for (;;) {
      const json m = c.read_json();
      if (m["type"] == "error") break;
      const std::string what =
          m["type"] == "vad" ? m["state"].get<std::string>() : m["type"].get<std::string>();
      events.push_back({what, begin, sent / 2});
    }
    next = kSizes[k % std::size(kSizes)];
  }
  c.close();
  return events;
}

// One "speech_start" no later than 400 ms after each onset, one "speech_end"
// within 1.2 s after each end, an "eot" right after each "speech_end", and
// nothing else.
void check_events(const Recording& rec, const std::vector<Event>& events, const std::string& label) {
  auto describe = [&] {
    std::string out;
    for (const auto& e : events) {
      out += e.what + "@" + std::to_string(e.chunk_begin / 16.0) + ".." + std::to_string(e.chunk_end / 16.0) +
             "ms ";
    }
    out += "| sentences:";
    for (const auto& [on, off] : rec.sentences)
      out += " " + std::to_string(on / 16) + "-" + std::to_string(off / 16) + "ms";
    return out;
  };
  ASSERT_EQ(events.size(), 3 * rec.sentences.size()) << label << ": " << describe();
  const std::size_t start_slack = kRate * 400 / 1000;
  const std::size_t end_slack = kRate * 1200 / 1000;
  const std::size_t early = kRate / 10;
  for (std::size_t i = 0; i < rec.sentences.size(); ++i) {
    const auto [on, off] = rec.sentences[i];
    const Event& s = events[3 * i];
    const Event& e = events[3 * i + 1];
    const Event& t = events[3 * i + 2];
    EXPECT_EQ(s.what, "speech_start") << label << " sentence " << i << ": " << describe();
    EXPECT_EQ(e.what, "speech_end") << label << " sentence " << i << ": " << describe();
    EXPECT_EQ(t.what, "eot") << label << " sentence " << i << ": " << describe();
    // The frame that fired ended somewhere in (chunk_begin, chunk_end].
    EXPECT_GT(s.chunk_end + early, on) << label << " early start, sentence " << i << ": " << describe();
    EXPECT_LE(s.chunk_begin, on + start_slack)
        << label << " late start, sentence " << i << ": " << describe();
    EXPECT_GT(e.chunk_end, off) << label << " early end, sentence " << i << ": " << describe();
    EXPECT_LE(e.chunk_begin, off + end_slack) << label << " late end, sentence " << i << ": " << describe();
  }
}

struct Corpus {
  std::vector<std::vector<std::int16_t>> a, b;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    const std::string dir = temp_dir("speech");
    Corpus out;
    const char* a[] = {"The quick brown fox jumps over the lazy dog.",
                       "Please send the quarterly report to the main office before noon.",
                       "We will meet again tomorrow morning at the old station.",
                       "Turn left at the next corner and keep walking."};
    const char* b[] = {"Rain is expected across the northern hills tonight.",
                       "She bought fresh bread and cheese at the market.",
                       "Our train leaves from platform nine in ten minutes."};
    int n = 0;
    for (const char* s : a) out.a.push_back(speak(dir, n++, s));
    for (const char* s : b) out.b.push_back(speak(dir, n++, s));
    std::filesystem::remove_all(dir);
    return out;
  }();
  return c;
}

struct Model {
  const char* name;
  const char* file;
  const char* version;
};

void PrintTo(const Model& model, std::ostream* os) { *os << model.name; }

class SpeechEndToEnd : public ::testing::TestWithParam<Model> {
 protected:
  void SetUp() override {
    if (const auto why = missing_speech_programs()) GTEST_SKIP() << *why;
  }

  Server::Options options() const {
    Server::Options o;
    o.vad_path = kModelsDir + "/" + GetParam().file;
    if (GetParam().version != nullptr) o.vad_version = GetParam().version;
    return o;
  }
};

TEST_P(SpeechEndToEnd, SentencesWithALowNoiseFloor) {
  Server server(options());
  ASSERT_TRUE(server.wait_for_log("Silero VAD loaded (ort)"));
  const Recording rec = build(corpus().a, std::nullopt, 11);
  check_events(rec, stream(server.port(), "quiet", rec), "low noise floor");
}

TEST_P(SpeechEndToEnd, SentencesInPinkNoiseAt20dB) {
  Server server(options());
  const Recording rec = build(corpus().a, 20.0, 23);
  check_events(rec, stream(server.port(), "pink", rec), "pink noise");
}

TEST_P(SpeechEndToEnd, TwoConnectionsStreamingAtOnceEachGetTheirOwnEvents) {
  Server server(options());
  const Recording one = build(corpus().a, std::nullopt, 31);
  // The second recording is offset so that its speech overlaps the first
  // one's gaps.
  Recording two = build(corpus().b, std::nullopt, 37);
  const std::size_t shift = kRate * 3 / 2;
  two.samples.insert(two.samples.begin() + 160, shift, 0);
  for (std::size_t i = 160; i < 160 + shift; ++i)
    two.samples[i] = static_cast<std::int16_t>((i * 7919) % 13 - 6);
  for (auto& [on, off] : two.sentences) {
    on += shift;
    off += shift;
  }
  std::vector<Event> events_one, events_two;
  std::thread t1([&] { events_one = stream(server.port(), "one", one); });
  std::thread t2([&] { events_two = stream(server.port(), "two", two); });
  t1.join();
  t2.join();
  check_events(one, events_one, "connection one");
  check_events(two, events_two, "connection two");
}

// A model that fails every prediction: each "speech_end" is still followed by
// an "eot" with probability 0.5, and the log says why.
TEST(EndOfTurnFailure, AnswersOneHalfAndLogsTheError) {
  Server::Options options;
  options.eot_path = std::string(EOT_FIXTURE_DIR) + "/eot_empty.onnx";
  Server server(options);
  Client c(server.port());
  c.send_json({{"type", "session_start"}, {"session_id", "f"}, {"sample_rate", kRate}});
  ASSERT_EQ(c.read_json()["type"], "ack");
  // The first message passes the denoiser unchanged: three loud frames start
  // speech in the stub; fourteen silent ones end it.
  c.send_binary(constant_pcm(3 * 512, 2000));
  EXPECT_EQ(c.read_json()["state"], "speech_start");
  c.send_binary(constant_pcm(14 * 512, 0));
  EXPECT_EQ(c.read_json()["state"], "speech_end");
  const json eot = c.read_json();
  EXPECT_EQ(eot["type"], "eot");
  EXPECT_EQ(eot["probability"], 0.5);

  ASSERT_TRUE(server.wait_for_log("end-of-turn prediction failed"));
  std::istringstream log(server.log());
  std::vector<json> warnings;
  for (std::string line; std::getline(log, line);) {
    const json j = json::parse(line);
    if (j["fields"]["message"] == "end-of-turn prediction failed") warnings.push_back(j);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["level"], "WARN");
  EXPECT_EQ(warnings[0]["target"], "tarnwell");
  EXPECT_EQ(warnings[0]["fields"]["error"], "smart turn v3 output tensor was empty");
  c.close();
}

INSTANTIATE_TEST_SUITE_P(Silero, SpeechEndToEnd,
                         ::testing::Values(Model{"V4", "silero_vad.onnx", nullptr},
                                           Model{"V5", "silero_vad_v5.onnx", "v5"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
