// Audio sessions shared by all connections, and the task that serves one
// WebSocket connection.
#pragma once

#include "app_state.h"
#include "async_mutex.h"
#include "vad.h"
#include "websocket.h"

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

// A block of samples of a fixed size (uninitialised when created). Blocks
// from 64 KiB up are mapped from the system directly and go back to it when
// the block is destroyed: the C library's allocator may otherwise keep a
// freed block of that size cached in a thread's heap (glibc raises its
// mapping threshold after the first large free), so the audio of sessions
// that have ended would stay resident.
class SampleBlock {
 public:
  SampleBlock() = default;
  explicit SampleBlock(std::size_t size);
  ~SampleBlock();
  SampleBlock(SampleBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  SampleBlock& operator=(SampleBlock&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  SampleBlock(const SampleBlock&) = delete;
  SampleBlock& operator=(const SampleBlock&) = delete;

  float* data() { return data_; }
  const float* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  float* data_ = nullptr;
  std::size_t size_ = 0;
};

// The newest samples of a session, at most `limit` of them after each append.
// The storage starts short and grows with the audio that arrives, doubling up
// to exactly `limit` slots; from then on it is a ring in which every append
// overwrites the oldest samples, so it never holds more than its limit and
// never moves its samples again.
class RollingBuffer {
 public:
  explicit RollingBuffer(std::size_t limit, std::size_t initial_capacity = 0);
  RollingBuffer(const RollingBuffer&) = delete;
  RollingBuffer& operator=(const RollingBuffer&) = delete;

  // Appends `samples` in order, then keeps only the newest `limit` samples.
  void append(std::span<const float> samples);

  std::size_t limit() const { return limit_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return storage_.size(); }
  // The samples, oldest first. An ordinary heap buffer: it is short-lived,
  // and the allocator's reuse of it is cheaper than mapping fresh pages.
  std::vector<float> copy() const;

 private:
  void grow_to(std::size_t capacity);

  SampleBlock storage_;
  std::size_t limit_;
  std::size_t head_ = 0;  // slot of the oldest sample
  std::size_t size_ = 0;
};

// The rolling buffer never holds more than 10 seconds of 48 kHz audio. It
// only feeds the end-of-turn model, which reads the newest 128,000 samples, so
// the cap changes no result for any rate of 12,800 or more, and a huge
// announced rate cannot grow the buffer without bound.
inline constexpr std::uint64_t kMaxAudioLimit = 480'000;
// What a new session reserves: a quarter of a second of 16 kHz audio for the
// rolling buffer (a session that never receives audio costs little), and one
// frame for the samples not yet framed, which never hold more between
// messages.
inline constexpr std::size_t kReservedAudioSamples = 4'096;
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

class BlockingPool;  // runtime.h

// Serves one upgraded WebSocket connection until it ends: control messages
// create, select and end sessions; binary messages are audio for the current
// session, and end-of-turn predictions run on `blocking`. Never throws on the
// connection's own failures.
boost::asio::awaitable<void> run_session(WebSocket socket, AppState state, BlockingPool& blocking);

}  // namespace tarnwell
