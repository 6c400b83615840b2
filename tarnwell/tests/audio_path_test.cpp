// The audio frame path with a scripted probability source and a capturing
// sender: decoding, framing, hysteresis, the rolling buffer and the
// end-of-turn request.
#include "session/audio_path.h"
#include "log_capture.h"
#include "session/session_map.h"
#include "audio/vad.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwell {
namespace {

namespace asio = boost::asio;

// Runs one awaitable to completion on an io_context of its own and returns its value; get()
// rethrows any exception. Only the objects the task refers to outlive the call.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return future.get();
}

constexpr float kFail = -1000.0f;  // script entry for a failing inference
// NaN never compares equal to kFail, so it reaches the audio path as a real probability.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// One message as the client saw it, with the number of frames that had been
// scored when it was sent.
struct Sent {
  std::string what;  // "speech_start", "speech_end" or "eot"
  // frames.size() at send time, so it counts the frame that caused the message; for example,
  // speech starting on the third frame reads 3.
  std::size_t after_frames;
  // Set only for "eot" messages.
  float probability = 0.0f;
  std::uint64_t timestamp_ms = 0;
};

// Replaces the denoiser, the voice-activity model, the sender and the end-of-turn predictor, and
// records what each one was given, so tests can check both inputs and outputs.
class ScriptedEnv : public AudioPathEnv {
 public:
  std::deque<float> script;  // next probabilities; kFail fails the frame; empty: 0.0
  std::vector<Sent> sent;
  std::vector<std::vector<float>> frames;  // what the model was given
  std::vector<std::size_t> eot_lengths;    // audio handed to each request
  std::vector<std::vector<float>> eot_audio;
  std::optional<float> eot_answer = 0.7f;  // nothing: the prediction fails
  int denoise_calls = 0;
  float denoise_gain = 1.0f;
  // Address of the recurrent state passed with each frame; tests compare these addresses to see
  // which session's state scored it.
  std::vector<const VadRecurrentState*> states;

  // Scales the samples in place, so tests can see that frames carry denoised audio. The call count
  // shows whether the denoiser ran at all.
  void denoise(std::span<float> samples) override {
    ++denoise_calls;
    for (float& x : samples) x *= denoise_gain;
  }

  // Copies the frame before scoring it and takes one script entry per frame, so the script lines
  // up with the frames in order.
  VadResult speech_probability(std::span<const float> frame, VadRecurrentState& state) override {
    frames.emplace_back(frame.begin(), frame.end());
    states.push_back(&state);
    float p = 0.0f;
    if (!script.empty()) {
      p = script.front();
      script.pop_front();
    }
    // The comparison is exact: only kFail itself fails, and any other value, NaN included, is
    // returned as a probability.
    if (p == kFail) return unexpected(std::string("scripted failure"));
    return p;
  }

  asio::awaitable<void> send(const OutboundMsg& msg) override {
    // The message kind is taken from the variant alternative; "other" marks anything that is
    // neither a Vad nor an Eot message.
    if (const auto* vad = std::get_if<Vad>(&msg)) {
      sent.push_back({vad->state, frames.size(), 0.0f, vad->timestamp_ms});
    } else if (const auto* eot = std::get_if<Eot>(&msg)) {
      sent.push_back({"eot", frames.size(), eot->probability, eot->timestamp_ms});
    } else {
      sent.push_back({"other", frames.size()});
    }
    co_return;
  }

  asio::awaitable<Expected<float, std::string>> predict_end_of_turn(const RollingBuffer& buffer) override {
    // Copies the whole rolling buffer at the moment of the request, so tests see exactly what the
    // predictor would get.
    std::vector<float> audio = buffer.copy();
    eot_lengths.push_back(audio.size());
    eot_audio.push_back(std::move(audio));
    // With no answer set, the prediction fails, which lets tests check the fallback.
    if (!eot_answer) co_return unexpected(std::string("scripted prediction failure"));
    co_return *eot_answer;
  }
};

// Writes each sample little-endian, low byte first; the uint16 cast keeps negative values in two's
// complement form.
std::vector<unsigned char> pcm_bytes(std::size_t samples, std::int16_t value = 0) {
  std::vector<unsigned char> bytes(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    bytes[2 * i] = static_cast<unsigned char>(static_cast<std::uint16_t>(value) & 0xff);
    bytes[2 * i + 1] = static_cast<unsigned char>(static_cast<std::uint16_t>(value) >> 8);
  }
  return bytes;
}

// A ramp of PCM values 0, 1, 2, ... starting at `first`, so positions can be
// read back from the samples.
std::vector<unsigned char> ramp_bytes(std::size_t samples, int first) {
  std::vector<unsigned char> bytes(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    // Taking the value modulo 32768 keeps it a positive int16, so sample v decodes to v / 32768
    // and its position can be read back; for example, first = 32767 with i = 1 wraps to 0.
    const auto v = static_cast<std::uint16_t>((first + static_cast<int>(i)) % 32768);
    bytes[2 * i] = static_cast<unsigned char>(v & 0xff);
    bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
  }
  return bytes;
}

// Holds one session "s" at the given sample rate. `current` is the session id that incoming audio
// is sent to; tests change it to drop audio or route it elsewhere.
struct Fixture {
  ScriptedEnv env;
  SessionMap sessions;
  std::optional<std::string> current = "s";

  explicit Fixture(std::uint32_t sample_rate = 16000) {
    // Session insertion is awaitable, so it runs to completion here before any audio is fed.
    run(sessions.insert("s", std::make_unique<SessionState>(sample_rate)));
  }
  // Read between messages, while nothing else runs.
  SessionState& session() { return *sessions.try_lock()->find("s"); }
  void feed(const std::vector<unsigned char>& bytes) {
    // Each call is one binary WebSocket message through the real audio path.
    run(handle_audio_frame(env, sessions, current, bytes));
  }
  // One message with one frame per scripted probability.
  void feed_frames(const std::vector<float>& probabilities) {
    env.script.insert(env.script.end(), probabilities.begin(), probabilities.end());
    // Feeds zero samples, exactly one frame per probability, so no samples are left pending and
    // frame n gets script entry n.
    feed(pcm_bytes(probabilities.size() * kVadFrameSamples));
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    // Each entry has the form "speech_start@3": the message kind and the number of frames scored
    // when it was sent.
    for (const auto& s : env.sent) out.push_back(s.what + "@" + std::to_string(s.after_frames));
    return out;
  }
};

std::vector<float> repeat(float p, int n) { return std::vector<float>(static_cast<std::size_t>(n), p); }

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The cases pin the hysteresis: speech starts on the third frame in a row above 0.5; it ends,
// followed at once by eot, on the fourteenth frame in a row below 0.35. A failed inference neither
// breaks nor extends a run, while NaN resets it. For example, 3 speech frames, then 13 silent,
// 0.35, and 14 silent gives speech_end at 3 + 13 + 1 + 14 = 31; with a failure among 14 silent
// frames, it comes at frame 18.
TEST(AudioPathHysteresis, Sequences) {
  const auto start = repeat(0.6f, 3);
  struct Case {
    const char* name;
    std::vector<float> probabilities;
    std::vector<std::string> events;  // message@frames-scored
  };
  const Case cases[] = {
      {"broken run", {0.6f, 0.6f, 0.2f, 0.6f, 0.6f}, {}},
      {"three in a row", {0.6f, 0.6f, 0.6f}, {"speech_start@3"}},
      {"exactly 0.5 is not speech", repeat(0.5f, 10), {}},
      {"failure neither breaks nor extends", {0.6f, kFail, 0.6f, 0.6f}, {"speech_start@4"}},
      {"NaN resets the speech run", {0.6f, 0.6f, kNaN, 0.6f, 0.6f}, {}},
      {"values above 1 count", {1.5f, 7.0f, 2.0f}, {"speech_start@3"}},
      {"fourteen below end speech",
       concat({start, repeat(0.1f, 14)}),
       {"speech_start@3", "speech_end@17", "eot@17"}},
      {"0.35 breaks the silence run",
       concat({start, repeat(0.1f, 13), {0.35f}, repeat(0.1f, 14)}),
       {"speech_start@3", "speech_end@31", "eot@31"}},
      {"exactly 0.35 is never silence", concat({start, repeat(0.35f, 40)}), {"speech_start@3"}},
      {"NaN resets the silence run",
       concat({start, repeat(0.1f, 13), {kNaN}, repeat(0.1f, 14)}),
       {"speech_start@3", "speech_end@31", "eot@31"}},
      {"negative values count as silence",
       concat({start, repeat(-0.5f, 14)}),
       {"speech_start@3", "speech_end@17", "eot@17"}},
      {"failure inside a silence run",
       concat({start, repeat(0.1f, 7), {kFail}, repeat(0.1f, 7)}),
       {"speech_start@3", "speech_end@18", "eot@18"}},
      {"many events in one message, in frame order",
       concat({start, repeat(0.1f, 14), start, repeat(0.0f, 14), {0.9f}}),
       {"speech_start@3", "speech_end@17", "eot@17", "speech_start@20", "speech_end@34", "eot@34"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.feed_frames(c.probabilities);
    EXPECT_EQ(f.events(), c.events) << c.name;
    // Every frame is scored exactly once, failed ones included.
    EXPECT_EQ(f.env.frames.size(), c.probabilities.size()) << c.name;
  }
}

TEST(AudioPathHysteresis, CountersCarryAcrossMessages) {
  Fixture f;
  // Three messages of one frame each: the run count lives in the session state, so it spans
  // messages.
  for (float p : {0.6f, 0.6f, 0.6f}) f.feed_frames({p});
  EXPECT_EQ(f.events(), (std::vector<std::string>{"speech_start@3"}));
  EXPECT_TRUE(f.session().in_speech);
  // The speech run counter goes back to zero once speech has started.
  EXPECT_EQ(f.session().speech_frames, 0u);
}

TEST(AudioPathHysteresis, EveryFailureIsSkippedAndNothingIsSent) {
  Fixture f;
  // Twenty failed frames: each one is scored, but no message is sent and the state does not
  // change.
  f.feed_frames(repeat(kFail, 20));
  EXPECT_TRUE(f.env.sent.empty());
  EXPECT_EQ(f.env.frames.size(), 20u);
  EXPECT_FALSE(f.session().in_speech);
  EXPECT_EQ(f.session().speech_frames, 0u);
}

TEST(AudioPathEndOfTurn, ProbabilityOrFallbackAfterEverySpeechEnd) {
  // Runs once with a prediction of 0.7 and once with a failing prediction, which must still answer
  // with 0.5.
  for (const std::optional<float> answer : {std::optional<float>(0.7f), std::optional<float>()}) {
    testing_support::LogCapture capture;
    Fixture f;
    f.env.eot_answer = answer;
    f.feed_frames(concat({repeat(0.9f, 3), repeat(0.0f, 14)}));
    ASSERT_EQ(f.env.sent.size(), 3u);
    EXPECT_EQ(f.env.sent[2].what, "eot");
    EXPECT_EQ(f.env.sent[2].probability, answer.value_or(0.5f));
    EXPECT_GT(f.env.sent[0].timestamp_ms, 0u);
    // The eot message comes after speech_end, so its timestamp can be no earlier.
    EXPECT_GE(f.env.sent[2].timestamp_ms, f.env.sent[1].timestamp_ms);

    // A failed prediction still answers 0.5, and says why in the log.
    std::vector<nlohmann::json> warnings;
    // Each captured log line is JSON; only WARN lines are counted, and exactly one is expected,
    // only on failure.
    for (const auto& line : capture.lines()) {
      if (line["level"] == "WARN") warnings.push_back(line);
    }
    if (answer) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0]["target"], "tarnwell");
      EXPECT_EQ(warnings[0]["fields"].dump(), nlohmann::json({{"message", "end-of-turn prediction failed"},
                                                              {"error", "scripted prediction failure"}})
                                                  .dump());
    }
  }
}

TEST(AudioPathEndOfTurn, RequestGetsTheWholeRollingBufferIncludingLaterSamples) {
  Fixture f;
  // Three speech frames and fourteen silent ones: speech ends on the seventeenth frame.
  f.env.script = std::deque<float>{0.9f, 0.9f, 0.9f};
  f.env.script.insert(f.env.script.end(), 14, 0.0f);
  // 17 frames end speech; 300 more samples of the same message follow.
  f.feed(ramp_bytes(17 * kVadFrameSamples + 300, 1));
  // The request is made after the whole message has been appended: 17 × 512 + 300 = 9,004 samples.
  // The last sample is ramp value 9,004, since the ramp starts at 1.
  ASSERT_EQ(f.env.eot_lengths, (std::vector<std::size_t>{17 * kVadFrameSamples + 300}));
  EXPECT_EQ(f.env.eot_audio[0].back(), static_cast<float>(17 * kVadFrameSamples + 300) / 32768.0f);
  EXPECT_EQ(f.session().pending.size(), 300u);
  // The end of turn does not clear the rolling buffer.
  EXPECT_EQ(f.session().audio.size(), 17 * kVadFrameSamples + 300);  // not cleared
}

// With 512-sample frames: 512 samples make one frame with nothing left; 500 stay pending; 500 more
// make 1,000, which gives a second frame with 488 left. A one-byte or empty message gives no
// samples and skips even the denoiser. Then 24 samples plus 488 pending make exactly the third
// frame.
TEST(AudioPathFraming, MessageSizes) {
  Fixture f;
  f.feed(pcm_bytes(512));  // 1,024 bytes
  EXPECT_EQ(f.env.frames.size(), 1u);
  EXPECT_TRUE(f.session().pending.empty());

  f.feed(pcm_bytes(500));  // 1,000 bytes
  EXPECT_EQ(f.env.frames.size(), 1u);
  EXPECT_EQ(f.session().pending.size(), 500u);
  f.feed(pcm_bytes(500));
  EXPECT_EQ(f.env.frames.size(), 2u);
  EXPECT_EQ(f.session().pending.size(), 488u);

  const int denoised = f.env.denoise_calls;
  const std::size_t audio = f.session().audio.size();
  f.feed({0x7f});  // one byte: no sample
  f.feed({});
  EXPECT_EQ(f.env.denoise_calls, denoised);
  EXPECT_EQ(f.session().audio.size(), audio);
  EXPECT_EQ(f.session().pending.size(), 488u);
  EXPECT_TRUE(f.env.sent.empty());

  auto odd = pcm_bytes(24);
  odd.push_back(0x55);  // trailing odd byte is ignored
  f.feed(odd);
  EXPECT_EQ(f.env.frames.size(), 3u);
  EXPECT_TRUE(f.session().pending.empty());
}

TEST(AudioPathFraming, FramesCarryDenoisedSamplesInOrder) {
  Fixture f;
  f.env.denoise_gain = 0.5f;
  // 700 + 324 = 1,024 samples make two frames that span the two messages. With a gain of 0.5,
  // sample i must come out as i / 32768 × 0.5.
  f.feed(ramp_bytes(700, 0));
  f.feed(ramp_bytes(324, 700));
  ASSERT_EQ(f.env.frames.size(), 2u);
  for (std::size_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(f.env.frames[i / 512][i % 512], static_cast<float>(i) / 32768.0f * 0.5f) << i;
  }
}

TEST(AudioPathDecode, LittleEndianSigned16) {
  const std::vector<unsigned char> bytes{0x00, 0x80, 0xff, 0x7f, 0x01, 0x00, 0xff, 0xff, 0x00, 0x00, 0x42};
  // Eleven bytes give five samples: the trailing odd byte is dropped, and each value is scaled by
  // 1/32768.
  const auto samples = decode_pcm16(bytes);
  ASSERT_EQ(samples.size(), 5u);
  EXPECT_EQ(samples[0], -1.0f);
  EXPECT_EQ(samples[1], 32767.0f / 32768.0f);
  EXPECT_EQ(samples[2], 1.0f / 32768.0f);
  EXPECT_EQ(samples[3], -1.0f / 32768.0f);
  EXPECT_EQ(samples[4], 0.0f);
}

TEST(AudioPathSessions, NoCurrentSessionOrEndedSessionDropsTheAudio) {
  Fixture f;
  // With no current session, the audio is dropped before the denoiser.
  f.current.reset();
  f.feed(pcm_bytes(2048, 100));
  EXPECT_EQ(f.env.denoise_calls, 0);  // not even the denoiser sees it
  EXPECT_EQ(f.session().audio.size(), 0u);

  // An id that is not in the session map: the audio is denoised, then dropped without being
  // scored, and session "s" is untouched.
  f.current = "gone";
  f.feed(pcm_bytes(2048, 100));
  EXPECT_EQ(f.env.denoise_calls, 1);  // denoised, then dropped
  EXPECT_TRUE(f.env.frames.empty());
  EXPECT_EQ(f.session().audio.size(), 0u);
}

TEST(AudioPathRollingBuffer, KeepsTheNewestSampleRateTimesTen) {
  struct Case {
    std::uint32_t rate;
    std::size_t limit;
  };
  // The limit is ten times the sample rate; a rate of 0 keeps nothing.
  for (const auto& c : {Case{16000, 160000}, Case{8000, 80000}, Case{0, 0}}) {
    Fixture f(c.rate);
    int next = 0;
    // Messages of several sizes, one of them larger than the whole limit.
    for (std::size_t size : {1000u, 50000u, 170000u, 333u, 160000u, 7u, 90001u}) {
      // `next` continues the ramp across messages, so the front and back of the buffer show which
      // samples were kept. For example, at 16 kHz after 221,000 samples, the newest 160,000 remain
      // and the front holds value 61,000 % 32768.
      f.feed(ramp_bytes(size, next));
      next += static_cast<int>(size);
      const auto& audio = f.session().audio;
      ASSERT_LE(audio.size(), c.limit) << c.rate;
      ASSERT_EQ(audio.size(), std::min<std::size_t>(c.limit, static_cast<std::size_t>(next)));
      if (!audio.empty()) {
        const auto view = audio.copy();
        EXPECT_EQ(view.back(), static_cast<float>((next - 1) % 32768) / 32768.0f);
        EXPECT_EQ(view.front(),
                  static_cast<float>((next - static_cast<int>(view.size())) % 32768) / 32768.0f);
      }
    }
    // Whatever the message sizes, less than one frame stays pending.
    EXPECT_LT(f.session().pending.size(), kVadFrameSamples);
  }
}

// One huge message is framed without being queued: between messages the
// pending samples never hold more than one frame, whatever came before.
TEST(AudioPathFraming, PendingHoldsLessThanAFrameAfterALargeMessage) {
  Fixture f;
  f.feed(pcm_bytes(300));
  f.feed(ramp_bytes(1'000'000 + 11, 0));
  // 300 + 1,000,011 = 1,000,311 samples: 1,953 frames of 512 (999,936 samples), with 375 left
  // pending.
  EXPECT_EQ(f.env.frames.size(), (300 + 1'000'011) / kVadFrameSamples);
  EXPECT_EQ(f.session().pending.size(), (300 + 1'000'011) % kVadFrameSamples);
  // A capacity of at most one frame shows the large message was framed straight from its own
  // samples rather than queued in `pending`.
  EXPECT_LE(f.session().pending.capacity(), kVadFrameSamples);
  // The last frame ends where the message's framed part ends.
  const std::size_t last = 1'000'011 - (300 + 1'000'011) % kVadFrameSamples - 1;
  EXPECT_EQ(f.env.frames.back().back(), static_cast<float>(last % 32768) / 32768.0f);
}

TEST(AudioPathRollingBuffer, LimitIsCappedAtTenSecondsOf48kHz) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t limit;
  };
  // The limit is ten times the rate, with the rate capped at 48,000: 47,999 gives 479,990, and the
  // largest uint32 rate still gives 480,000.
  for (const auto& c : {Case{4'294'967'295u, 480'000}, Case{48'001, 480'000}, Case{48'000, 480'000},
                        Case{47'999, 479'990}, Case{12'800, 128'000}}) {
    EXPECT_EQ(SessionState(c.rate).audio_limit(), c.limit) << c.rate;
  }

  SessionState huge(4'294'967'295u);

  Fixture f(4'294'967'295u);
  int next = 0;
  // Forty messages of 16,000 samples make 640,000 in all, more than the capped limit.
  for (int i = 0; i < 40; ++i) {
    f.feed(ramp_bytes(16000, next));
    next += 16000;
  }
  const auto audio = f.session().audio.copy();
  ASSERT_EQ(audio.size(), 480'000u);  // the newest 480,000 of 640,000 samples
  EXPECT_EQ(audio.front(), static_cast<float>((640'000 - 480'000) % 32768) / 32768.0f);
  EXPECT_EQ(audio.back(), static_cast<float>((640'000 - 1) % 32768) / 32768.0f);
}

TEST(AudioPathSessions, EachSessionScoresWithItsOwnState) {
  Fixture f;
  // A second session "t" beside "s".
  run(f.sessions.insert("t", std::make_unique<SessionState>(16000)));
  std::optional<std::string> other = "t";
  f.feed(pcm_bytes(1024));
  // 1,024 samples to "s" give two frames on its state; 512 to "t" give one frame on t's; 512 more
  // to "s" give a fourth on s's. This gives the order s, s, t, s.
  run(handle_audio_frame(f.env, f.sessions, other, pcm_bytes(512)));
  f.feed(pcm_bytes(512));
  ASSERT_EQ(f.env.states.size(), 4u);
  const VadRecurrentState* s = &f.session().vad_state;
  const VadRecurrentState* t = &f.sessions.try_lock()->find("t")->vad_state;
  EXPECT_NE(s, t);
  EXPECT_EQ(f.env.states, (std::vector<const VadRecurrentState*>{s, s, t, s}));
}

}  // namespace
}  // namespace tarnwell
