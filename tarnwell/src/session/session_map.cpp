/*
 * Builds session state and serialises access to the shared map. lock awaits the async mutex and
 * wraps the guard and the entries in a Locked view; try_lock does the same only if the mutex is
 * free. insert and remove each make one change under that lock and hold the session that leaves
 * the map in a local, which outlives the explicit unlock.
 */
#include "session/session_map.h"

#include <utility>

namespace tarnwell {

// The ring is sized from the rate, e.g. 16,000 Hz gives 160,000 slots, while 96,000 Hz would give
// 960,000 and is capped at 480,000.
SessionState::SessionState(std::uint32_t rate) : audio(audio_limit_for(rate)), sample_rate(rate) {
  pending.reserve(kReservedPendingSamples);
}

SessionState* SessionMap::Locked::find(const std::string& id) const {
  const auto it = entries().find(id);
  return it == entries().end() ? nullptr : it->second.get();
}

boost::asio::awaitable<SessionMap::Locked> SessionMap::lock() {
  AsyncMutexGuard guard = co_await mutex_.lock();
  co_return Locked(std::move(guard), entries_);
}

std::optional<SessionMap::Locked> SessionMap::try_lock() {
  if (!mutex_.try_lock()) return std::nullopt;
  // A guard is built only once try_lock has succeeded, so a busy mutex yields nullopt.
  return Locked(AsyncMutexGuard(mutex_), entries_);
}

boost::asio::awaitable<void> SessionMap::insert(const std::string& id,
                                                std::unique_ptr<SessionState>&& state) {
  std::unique_ptr<SessionState> replaced;  // dropped after the lock is released
  Locked map = co_await lock();
  // operator[] creates an empty entry for a new id, so `replaced` is null then; for an existing id
  // the old session is swapped out.
  replaced = std::exchange(map.entries()[id], std::move(state));
  map.unlock();
}

boost::asio::awaitable<void> SessionMap::remove(const std::string& id) {
  // Stays null when the id is unknown, leaving the map unchanged.
  std::unique_ptr<SessionState> removed;
  Locked map = co_await lock();
  const auto it = map.entries().find(id);
  if (it != map.entries().end()) {
    removed = std::move(it->second);
    map.entries().erase(it);
  }
  map.unlock();
}

}  // namespace tarnwell
