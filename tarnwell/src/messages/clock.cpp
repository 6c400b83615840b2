/*
 * Reads the system wall clock as whole milliseconds since the Unix epoch, returning 0 for any time
 * before it.
 */
#include "messages/clock.h"

#include <chrono>

namespace tarnwell {

std::uint64_t now_unix_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace tarnwell
