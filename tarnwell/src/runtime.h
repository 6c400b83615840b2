// The async runtime: worker threads over one io_context, and a pool for
// blocking work whose threads are created on demand.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarnwell {

// Threads for blocking work: at most `max_threads`, started when work arrives
// and no thread is idle; idle threads end after a while.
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

class Runtime {
 public:
  // Starts `workers` threads running the io_context (at least 1).
  explicit Runtime(std::size_t workers);
  ~Runtime();  // stops the io_context and joins the workers
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  BlockingPool& blocking() { return blocking_; }

  // The runtime of the process (set by the constructor, cleared by the
  // destructor); nullptr when none runs.
  static Runtime* current();

 private:
  boost::asio::io_context io_;
  BlockingPool blocking_;
  struct Workers;
  std::unique_ptr<Workers> workers_;
};

// Outcome of a job on the blocking pool: its value, or the exception it threw.
template <class T>
struct JoinResult {
  std::optional<T> value;
  std::exception_ptr error;
  bool ok() const { return value.has_value(); }
};

namespace detail {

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
      JoinResult<T> result;
      try {
        result.value.emplace((*job)());
      } catch (...) {
        result.error = std::current_exception();
      }
      boost::asio::post(executor, [holder, result = std::move(result)]() mutable {
        HandlerType complete = std::move(*holder);
        complete(std::move(result));
      });
    });
  }
};

}  // namespace detail

// Runs `job` on the pool; awaiting the result resumes the coroutine on its
// own executor with the job's value or the exception it threw. The job owns
// everything it captures.
template <class F, class T = std::invoke_result_t<F&>>
boost::asio::awaitable<JoinResult<T>> spawn_blocking(BlockingPool& pool, F job) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(JoinResult<T>)>(
      detail::BlockingInitiation<F, T>{&pool, std::make_shared<F>(std::move(job))},
      boost::asio::use_awaitable);
}

}  // namespace tarnwell
