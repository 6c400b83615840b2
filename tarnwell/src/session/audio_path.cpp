#include "session/audio_path.h"

#include "base/log.h"
#include "messages/clock.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarnwell {

std::vector<float> decode_pcm16(std::span<const unsigned char> payload) {
  const std::size_t n = payload.size() / 2;
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto bits = static_cast<std::uint16_t>(payload[2 * i] | (payload[2 * i + 1] << 8));
    samples[i] = static_cast<float>(static_cast<std::int16_t>(bits)) / 32768.0f;
  }
  return samples;
}

VadTransition hysteresis_step(SessionState& s, float p) {
  if (s.in_speech) {
    if (p < kSpeechEndThreshold) {
      s.silence_frames += 1;
      s.speech_frames = 0;
      if (s.silence_frames >= kSpeechEndFrames) {
        s.in_speech = false;
        s.silence_frames = 0;
        return VadTransition::SpeechEnd;
      }
    } else {  // not below the end threshold, or NaN
      s.silence_frames = 0;
    }
  } else {
    if (p > kSpeechStartThreshold) {
      s.speech_frames += 1;
      s.silence_frames = 0;
      if (s.speech_frames >= kSpeechStartFrames) {
        s.in_speech = true;
        s.speech_frames = 0;
        return VadTransition::SpeechStart;
      }
    } else {  // not above the start threshold, or NaN
      s.speech_frames = 0;
    }
  }
  return VadTransition::None;
}

namespace {

// Scores one frame and runs the hysteresis; a failed inference is logged and
// leaves every counter as it was.
VadTransition score_frame(AudioPathEnv& env, SessionState& session, std::span<const float> frame) {
  const VadResult result = env.speech_probability(frame, session.vad_state);
  if (!result) {
    log::warn(kTargetMain, "VAD inference failed", {{"error", result.error()}});
    return VadTransition::None;
  }
  return hysteresis_step(session, *result);
}

}  // namespace

// The coroutine keeps every local at function scope and awaits only on named
// values (the GCC 12 note in runtime.h).
boost::asio::awaitable<void> handle_audio_frame(AudioPathEnv& env, SessionMap& sessions,
                                                const std::optional<std::string>& current_session,
                                                std::span<const unsigned char> payload) {
  if (!current_session) co_return;

  std::vector<float> samples = decode_pcm16(payload);
  if (!samples.empty()) env.denoise(samples);

  SessionMap::Locked map = co_await sessions.lock();
  SessionState* const session = map.find(*current_session);
  if (session == nullptr) co_return;

  session->audio.append(samples);

  // Frames are cut from the samples left over from earlier messages followed
  // by this message's samples; only the remainder, less than a frame, is kept
  // in `pending`, so it never holds more than one frame between messages.
  std::size_t taken = 0;  // samples of this message already framed
  std::size_t carried = 0;
  std::array<float, kVadFrameSamples> frame{};
  VadTransition transition = VadTransition::None;
  OutboundMsg message;
  Expected<float, std::string> eot_probability = kEotFallbackProbability;
  while (session->pending.size() + (samples.size() - taken) >= kVadFrameSamples) {
    carried = session->pending.size();
    std::copy_n(session->pending.begin(), carried, frame.begin());
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(taken), kVadFrameSamples - carried,
                frame.begin() + static_cast<std::ptrdiff_t>(carried));
    taken += kVadFrameSamples - carried;
    session->pending.clear();

    transition = score_frame(env, *session, frame);
    if (transition == VadTransition::SpeechStart) {
      message = Vad{"speech_start", now_unix_ms()};
      co_await env.send(message);
    } else if (transition == VadTransition::SpeechEnd) {
      message = Vad{"speech_end", now_unix_ms()};
      co_await env.send(message);
      eot_probability = co_await env.predict_end_of_turn(session->audio);
      // The client still gets its "eot", with the neutral probability; the
      // log says why.
      if (!eot_probability) {
        log::warn(kTargetMain, "end-of-turn prediction failed", {{"error", eot_probability.error()}});
      }
      message = Eot{eot_probability.value_or(kEotFallbackProbability), now_unix_ms()};
      co_await env.send(message);
    }
  }
  session->pending.insert(session->pending.end(), samples.begin() + static_cast<std::ptrdiff_t>(taken),
                          samples.end());
}

}  // namespace tarnwell
