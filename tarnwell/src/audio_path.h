// What happens to one binary audio message: decoding, denoising, filing under
// the connection's current session, framing, voice-activity hysteresis and
// the end-of-turn request after every end of speech.
#pragma once

#include "expected.h"
#include "message_types.h"
#include "session.h"
#include "vad.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwell {

inline constexpr float kSpeechStartThreshold = 0.5f;
inline constexpr float kSpeechEndThreshold = 0.35f;
inline constexpr std::uint32_t kSpeechStartFrames = 3;
inline constexpr std::uint32_t kSpeechEndFrames = 14;
inline constexpr float kEotFallbackProbability = 0.5f;

// Everything the audio path calls outside itself. The server binds it to the
// shared models and the connection's socket; tests script it.
class AudioPathEnv {
 public:
  virtual ~AudioPathEnv() = default;

  // Denoises the decoded samples of one message in place (n >= 1).
  virtual void denoise(std::span<float> samples) = 0;

  // Speech probability of one 512-sample frame, continuing from the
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
// next frame: 3 frames in a row with p > 0.5 start speech, 14 in a row with
// p < 0.35 end it; NaN counts as neither.
VadTransition hysteresis_step(SessionState& session, float p);

// Handles one binary message of a connection whose current session is
// `current_session`. Returns once every frame, send and end-of-turn request
// it causes is done; never throws on the path's own failures.
boost::asio::awaitable<void> handle_audio_frame(AudioPathEnv& env, SessionMap& sessions,
                                                const std::optional<std::string>& current_session,
                                                std::span<const unsigned char> payload);

}  // namespace tarnwell
