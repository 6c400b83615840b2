// Audio sessions shared by all connections, and the task that serves one
// WebSocket connection.
#pragma once

#include "app_state.h"
#include "async_mutex.h"
#include "vad.h"
#include "websocket.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwell {

// The newest samples of a session, at most `limit` of them after each append.
// Appending costs amortised constant time per sample: dropped samples are
// only skipped, and the storage is compacted once the skipped part is as
// long as the kept part.
class RollingBuffer {
 public:
  void reserve(std::size_t samples) { data_.reserve(samples); }
  std::size_t capacity() const { return data_.capacity(); }

  // Appends `samples` in order, then keeps only the newest `limit` samples.
  void append(std::span<const float> samples, std::uint64_t limit);

  std::size_t size() const { return data_.size() - start_; }
  bool empty() const { return size() == 0; }
  std::span<const float> view() const { return {data_.data() + start_, size()}; }
  std::vector<float> copy() const { return {data_.begin() + static_cast<std::ptrdiff_t>(start_), data_.end()}; }

 private:
  std::vector<float> data_;
  std::size_t start_ = 0;
};

// The rolling buffer never holds more than 10 seconds of 48 kHz audio. It
// only feeds the end-of-turn model, which reads the newest 128,000 samples, so
// the cap changes no result for any rate of 12,800 or more, and a huge
// announced rate cannot grow the buffer without bound.
inline constexpr std::uint64_t kMaxAudioLimit = 480'000;
inline constexpr std::size_t kMaxReservedAudioSamples = kMaxAudioLimit;
inline constexpr std::size_t kReservedPendingSamples = 1'024;

// One audio session. Every field is read and written only while the
// SessionMap lock is held.
struct SessionState {
  explicit SessionState(std::uint32_t sample_rate);
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  // sample_rate × 10 (in 64-bit arithmetic), at most kMaxAudioLimit.
  std::uint64_t audio_limit() const { return std::min<std::uint64_t>(std::uint64_t{sample_rate} * 10, kMaxAudioLimit); }

  RollingBuffer audio;         // the newest audio_limit() samples
  std::vector<float> pending;  // samples not yet cut into 512-sample frames
  std::uint32_t sample_rate;   // sizes `audio` only
  std::uint32_t speech_frames = 0;
  std::uint32_t silence_frames = 0;
  bool in_speech = false;
  VadRecurrentState vad_state;  // this session's own recurrent model state
};

// The process-wide map from session id to session, behind one async mutex
// that is fair to all connections.
class SessionMap {
 public:
  using Entries = std::unordered_map<std::string, std::unique_ptr<SessionState>>;

  AsyncMutex& mutex() { return mutex_; }
  // Only while `mutex()` is held.
  Entries& entries() { return entries_; }

  // Each takes and releases the lock around one change of the map.
  boost::asio::awaitable<void> insert(const std::string& id, std::unique_ptr<SessionState>&& state);
  boost::asio::awaitable<void> remove(const std::string& id);

 private:
  AsyncMutex mutex_;
  Entries entries_;
};

// Serves one upgraded WebSocket connection until it ends: control messages
// create, select and end sessions; binary messages are audio for the current
// session. Never throws on the connection's own failures.
boost::asio::awaitable<void> run_session(WebSocket socket, AppState state);

}  // namespace tarnwell
