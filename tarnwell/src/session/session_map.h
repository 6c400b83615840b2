// Audio sessions shared by all connections: one session's state and the map
// from session id to session.
#pragma once

#include "base/async_mutex.h"
#include "session/rolling_buffer.h"
#include "audio/vad.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwell {

// The rolling buffer never holds more than 10 seconds of 48 kHz audio. It
// only feeds the end-of-turn model, which reads the newest 128,000 samples, so
// the cap changes no result for any rate of 12,800 or more, and a huge
// announced rate cannot grow the buffer without bound.
inline constexpr std::uint64_t kMaxAudioLimit = 480'000;
// What a new session reserves for the samples not yet framed: one frame,
// which they never exceed between messages. (The rolling buffer costs memory
// only as audio fills it.)
inline constexpr std::size_t kReservedPendingSamples = kVadFrameSamples;

// The rolling buffer's limit at a sample rate: ten seconds of its audio, at
// most kMaxAudioLimit.
inline std::size_t audio_limit_for(std::uint32_t sample_rate) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{sample_rate} * 10, kMaxAudioLimit));
}

// One audio session. Every field is read and written only while the
// SessionMap lock is held.
struct SessionState {
  explicit SessionState(std::uint32_t sample_rate);
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  std::uint64_t audio_limit() const { return audio.limit(); }

  RollingBuffer audio;         // the newest audio_limit() samples
  std::vector<float> pending;  // samples not yet cut into 512-sample frames
  std::uint32_t sample_rate;   // sizes `audio` only
  std::uint32_t speech_frames = 0;
  std::uint32_t silence_frames = 0;
  bool in_speech = false;
  VadRecurrentState vad_state;  // this session's own recurrent model state
};

// The process-wide map from session id to session, behind one async mutex
// that is fair to all connections. The entries can only be reached through a
// `Locked` view, which holds the lock for as long as it lives.
class SessionMap {
 public:
  using Entries = std::unordered_map<std::string, std::unique_ptr<SessionState>>;

  // The map while its lock is held; releases the lock when destroyed or
  // unlocked, and gives no access after that.
  class Locked {
   public:
    Locked(Locked&& other) noexcept
        : guard_(std::move(other.guard_)), entries_(std::exchange(other.entries_, nullptr)) {}
    Locked& operator=(Locked&& other) noexcept {
      guard_ = std::move(other.guard_);
      entries_ = std::exchange(other.entries_, nullptr);
      return *this;
    }

    // The session with that id, or nullptr.
    SessionState* find(const std::string& id) const;
    Entries& entries() const {
      assert(entries_ != nullptr);
      return *entries_;
    }
    void unlock() {
      entries_ = nullptr;
      guard_.unlock();
    }

   private:
    friend class SessionMap;
    Locked(AsyncMutexGuard guard, Entries& entries) : guard_(std::move(guard)), entries_(&entries) {}
    AsyncMutexGuard guard_;
    Entries* entries_;
  };

  // Awaits the lock.
  boost::asio::awaitable<Locked> lock();
  // The lock if it is free right now (for code outside any coroutine).
  std::optional<Locked> try_lock();

  // Each takes and releases the lock around one change of the map; the
  // session that leaves the map is destroyed after the lock is released.
  boost::asio::awaitable<void> insert(const std::string& id, std::unique_ptr<SessionState>&& state);
  boost::asio::awaitable<void> remove(const std::string& id);

 private:
  AsyncMutex mutex_;
  Entries entries_;
};

}  // namespace tarnwell
