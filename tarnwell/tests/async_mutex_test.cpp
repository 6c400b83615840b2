// AsyncMutex: exclusion across threads, strict arrival order, no barging.
#include "base/async_mutex.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarnwell {
namespace {

namespace asio = boost::asio;

// Posts an empty continuation to the coroutine's own executor and awaits it, so the coroutine
// really suspends and other ready handlers run before it resumes.
asio::awaitable<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// The test thread takes the mutex first with try_lock, so each of the five coroutines must queue
// as a waiter, in spawn order.
TEST(AsyncMutex, WaitersAcquireInArrivalOrderWithoutBarging) {
  asio::io_context io;
  AsyncMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          order.push_back(i);
          co_await yield_once();  // hold the lock across a suspension
        },
        asio::detached);
  }
  // poll runs only handlers that are ready, so each coroutine gets as far as lock() and suspends
  // there; none can own the mutex while the test thread holds it.
  io.poll();  // every coroutine is now queued
  EXPECT_TRUE(order.empty());
  mutex.unlock();
  // Ownership went straight to the oldest waiter: a newcomer cannot take it.
  EXPECT_FALSE(mutex.try_lock());
  // Each holder yields while still holding the guard, which gives the next waiter a chance to run;
  // only arrival order can produce 0 to 4.
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  // Once the last guard is destroyed the mutex is free again, so try_lock succeeds.
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

// `inside` counts current holders: any fetch_add that sees a nonzero value means two coroutines
// held the lock at once. Every eighth round yields between reading and writing `counter`, so a
// second holder would lose an increment and the total would fall short of 32 × 200 = 6,400.
TEST(AsyncMutex, ExcludesAcrossThreads) {
  asio::thread_pool pool(4);
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  long counter = 0;  // guarded by the mutex only
  constexpr int kTasks = 32;
  constexpr int kRounds = 200;
  std::vector<std::future<void>> done;
  for (int t = 0; t < kTasks; ++t) {
    done.push_back(asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          for (int r = 0; r < kRounds; ++r) {
            auto guard = co_await mutex.lock();
            if (inside.fetch_add(1) != 0) overlap = true;
            const long seen = counter;
            if (r % 8 == 0) co_await yield_once();
            counter = seen + 1;
            inside.fetch_sub(1);
          }
        },
        asio::use_future));
  }
  // get() waits for each task and rethrows any exception it ended with.
  for (auto& f : done) f.get();
  pool.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, long{kTasks} * kRounds);
}

// The failing coroutine yields while holding the lock, so the second one queues behind it; only
// the guard's destructor, run while the exception unwinds the coroutine, can let it in.
TEST(AsyncMutex, GuardReleasesWhenTheHolderThrows) {
  asio::io_context io;
  AsyncMutex mutex;
  auto failing = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        co_await yield_once();
        throw std::runtime_error("fault");
      },
      asio::use_future);
  bool second = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        second = true;
      },
      asio::detached);
  io.run();
  // use_future carries the coroutine's exception to get().
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_TRUE(second);
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace tarnwell
