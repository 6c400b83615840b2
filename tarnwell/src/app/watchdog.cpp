#include "app/watchdog.h"

#include "base/log.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdio>
#include <signal.h>
#include <unistd.h>

namespace tarnwell {

namespace {

// Flushes what the C library still buffers, then ends the process without
// running static destructors under the feet of threads that are still busy
// (model inference, other connections).
[[noreturn]] void exit_process() {
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace

bool process_listed(pid_t pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::optional<pid_t> resolve_parent() {
  if (!process_listed(::getpid())) return std::nullopt;
  pid_t parent = ::getppid();
  // 0: the parent lives outside this process's pid namespace.
  if (parent <= 0) return std::nullopt;
  return parent;
}

boost::asio::awaitable<void> parent_watchdog(std::chrono::steady_clock::duration interval) {
  auto parent = resolve_parent();
  if (!parent) {
    log::warn(kTargetMain, "parent watchdog: could not resolve parent pid, skipping");
    co_return;
  }
  const auto parent_pid = static_cast<std::uint64_t>(*parent);
  log::info(kTargetMain, "parent watchdog armed", {{"parent_pid", parent_pid}});
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_after(interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
    if (!process_listed(*parent)) {
      log::warn(kTargetMain, "parent process gone, exiting sidecar", {{"parent_pid", parent_pid}});
      exit_process();
    }
    if (::getppid() == 1) {
      log::warn(kTargetMain, "getppid() == 1, parent orphaned us, exiting");
      exit_process();
    }
  }
}

}  // namespace tarnwell
