// The clock of every "timestamp_ms".
#pragma once

#include <cstdint>

namespace tarnwell {

// Unix wall-clock milliseconds; 0 before the epoch.
std::uint64_t now_unix_ms();

}  // namespace tarnwell
