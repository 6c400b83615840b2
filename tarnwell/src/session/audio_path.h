// What happens to one binary audio message: decoding, denoising, filing under
// the connection's current session, framing, voice-activity hysteresis and
// the end-of-turn request after every end of speech.
#pragma once

#include "base/expected.h"
#include "messages/types.h"
#include "session/session_map.h"
#include "audio/vad.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwell {

// The speech/silence hysteresis. Two thresholds, so that a probability
// hovering near one of them does not flip the state frame by frame; a short
// run of frames to start speech, so that a click is not taken for it, and a
// long one to end it, so that a pause between words is not taken for the end
// of speech.
inline constexpr float kSpeechStartThreshold = 0.5f;
inline constexpr float kSpeechEndThreshold = 0.35f;
inline constexpr std::uint32_t kSpeechStartFrames = 3;
inline constexpr std::uint32_t kSpeechEndFrames = 14;
// The "eot" probability after a failed prediction: it leans neither way, and
// the client still gets an "eot" for every "speech_end".
inline constexpr float kEotFallbackProbability = 0.5f;

// Everything the audio path calls outside itself. The server binds it to the
// shared models and the connection's socket; tests script it.
class AudioPathEnv {
 public:
  virtual ~AudioPathEnv() = default;

  // Denoises the decoded samples of one message in place; never called
  // without samples.
  virtual void denoise(std::span<float> samples) = 0;

  // Speech probability of one frame of kVadFrameSamples, continuing from the
  // session's recurrent state.
  virtual VadResult speech_probability(std::span<const float> frame, VadRecurrentState& state) = 0;

  // Sends one message to the client; a failed send is dropped.
  virtual boost::asio::awaitable<void> send(const OutboundMsg& msg) = 0;

  // End-of-turn probability of the rolling buffer's contents, or the message
  // of what made the prediction fail (its own error, or the abnormal end of
  // its task). `audio` stays unchanged until the result is in; a prediction
  // that reads it elsewhere takes its own copy.
  virtual boost::asio::awaitable<Expected<float, std::string>> predict_end_of_turn(
      const RollingBuffer& audio) = 0;
};

// Little-endian signed 16-bit PCM to samples in [-1, 1); a trailing odd byte
// is ignored.
std::vector<float> decode_pcm16(std::span<const unsigned char> payload);

enum class VadTransition { None, SpeechStart, SpeechEnd };

// One step of the speech/silence hysteresis with the probability `p` of the
// next frame: kSpeechStartFrames in a row above kSpeechStartThreshold start
// speech, kSpeechEndFrames in a row below kSpeechEndThreshold end it; any
// other frame, NaN included, starts the count again.
VadTransition hysteresis_step(SessionState& session, float p);

// Handles one binary message of a connection whose current session is
// `current_session`; without one, or once that session has ended, the audio
// is dropped. The session map's lock is held from filing the samples until
// the last message is sent, the end-of-turn wait included, since the
// session's state is only ever touched under it. A failed inference skips
// its frame and a failed prediction sends kEotFallbackProbability, each with
// a log line; neither ends the connection.
boost::asio::awaitable<void> handle_audio_frame(AudioPathEnv& env, SessionMap& sessions,
                                                const std::optional<std::string>& current_session,
                                                std::span<const unsigned char> payload);

}  // namespace tarnwell
