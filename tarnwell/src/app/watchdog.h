// Ends the process when the parent process is gone.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <sys/types.h>

namespace tarnwell {

// Whether the process table still lists `pid` (a zombie still counts).
bool process_listed(pid_t pid);

// The parent of the own process, or none when it cannot be resolved.
std::optional<pid_t> resolve_parent();

// Arms on the parent resolved at start, then polls every `interval` and
// exits the process with code 0 once the parent is gone or the process has
// been re-parented to process 1. Logs a warning and returns when the parent
// cannot be resolved.
boost::asio::awaitable<void> parent_watchdog(
    std::chrono::steady_clock::duration interval = std::chrono::seconds(2));

}  // namespace tarnwell
