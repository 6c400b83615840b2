// The async runtime: worker threads that each run an io_context of their own,
// and a pool for blocking work whose threads are created on demand.
//
// Coroutines in this program: GCC 12 miscompiles coroutine frames that hold
// class-type locals in nested scopes, or class-type temporaries inside a
// co_await expression, across suspension points. Coroutine bodies therefore
// keep their locals at function scope and await only on named values; the
// coroutines elsewhere point here instead of repeating this.
#pragma once

#include "base/expected.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnwell {

// Threads for blocking work: at most `max_threads`, started when work arrives
// and no thread is idle; idle threads end after a while. Destroying the pool
// drops the jobs that have not started and waits for the running ones, so
// that nothing a job uses is freed under it.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(std::function<void()> job);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Starts a thread that runs `body`; throws (as std::thread does) when the
// thread cannot be created.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// The worker threads. Each worker runs an io_context of its own, alone, so
// that the completions of whatever was placed on it (a connection's reads,
// writes and audio work) run on that one thread instead of waking another.
class Runtime {
 public:
  // Starts `workers` threads (at least 1) with `start_thread` (std::thread
  // when empty). When a context or a thread cannot be created, the threads
  // already started are stopped and joined before the error propagates.
  explicit Runtime(std::size_t workers, ThreadStarter start_thread = {});
  ~Runtime();  // stops every io_context and joins the workers
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  std::size_t workers() const { return contexts_.size(); }
  // The io_context of worker `index` (< workers()).
  boost::asio::io_context& io(std::size_t index = 0) { return *contexts_[index]; }
  // The workers' io_contexts in turn, one per call.
  boost::asio::io_context& next_io();
  BlockingPool& blocking() { return blocking_; }

 private:
  void stop_and_join();

  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<WorkGuard> guards_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
  // Declared after the contexts, so it is destroyed first: its jobs hand
  // their results to the contexts, which must outlive every pool thread.
  BlockingPool blocking_;
};

// Spreads long-lived tasks over a fixed set of contexts: each new task goes
// to the context that holds the fewest (the first of them on a tie) and keeps
// its place there, as a Lease, for its life. Safe from any thread.
class ContextBalancer {
 public:
  // `contexts` must not be empty and must outlive every lease.
  explicit ContextBalancer(std::vector<boost::asio::io_context*> contexts);

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }

    // The context this lease holds a place on; null for an empty lease.
    boost::asio::io_context* context() const;

   private:
    friend class ContextBalancer;
    struct State;
    void release();
    std::shared_ptr<State> state_;  // null: empty
    std::size_t index_ = 0;
  };

  Lease acquire();
  // How many leases each context holds now, in the order given.
  std::vector<std::size_t> loads() const;

 private:
  std::shared_ptr<Lease::State> state_;  // shared with the leases, which may outlive the balancer
};

// Outcome of a job on the blocking pool: its value, or the exception it threw.
template <class T>
using JoinResult = Expected<T, std::exception_ptr>;

namespace blocking_detail {

// Starts one job on the pool and completes the awaiting coroutine, on its own
// executor, with the job's outcome. The handler is moved out of its shared
// holder before it is invoked, so the holder's last copy, which may die on
// the pool thread, is empty by then.
template <class F, class T>
struct BlockingInitiation {
  BlockingPool* pool;
  std::shared_ptr<F> job;

  template <class Handler>
  void operator()(Handler&& handler) const {
    using HandlerType = std::decay_t<Handler>;
    auto executor = boost::asio::get_associated_executor(handler);
    auto holder = std::make_shared<HandlerType>(std::forward<Handler>(handler));
    pool->submit([holder, executor, job = job]() {
      auto run = [&job]() -> JoinResult<T> {
        try {
          return (*job)();
        } catch (...) {
          return unexpected(std::current_exception());
        }
      };
      boost::asio::post(executor, [holder, result = run()]() mutable {
        HandlerType complete = std::move(*holder);
        complete(std::move(result));
      });
    });
  }
};

}  // namespace blocking_detail

// Runs `job` on `pool`; awaiting the result resumes the coroutine on its own
// executor (so on its own worker thread) with the job's value or the
// exception it threw. The job owns everything it captures.
template <class F, class T = std::invoke_result_t<F&>>
boost::asio::awaitable<JoinResult<T>> spawn_blocking(BlockingPool& pool, F job) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(JoinResult<T>)>(
      blocking_detail::BlockingInitiation<F, T>{&pool, std::make_shared<F>(std::move(job))},
      boost::asio::use_awaitable);
}

}  // namespace tarnwell
