// Process start-up: the runtime, the start-up sequence and the exit status.
#pragma once

namespace tarnwell {

// Exit statuses of the process.
inline constexpr int kExitStartupError = 1;
inline constexpr int kExitEarlyFailure = 101;

// Builds the runtime and runs the start-up sequence on the calling thread,
// then serves until the process ends. Returns only on a start-up failure,
// with the exit status (the report has been written to standard error).
int run_process();

}  // namespace tarnwell
