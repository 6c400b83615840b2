#include "runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

namespace tarnwell {
namespace {

// Many jobs in a row, values and exceptions alike, then an unrelated await:
// the coroutine must come back on its own executor every time, intact.
TEST(BlockingPool, RepeatedAwaitsKeepTheCoroutineIntact) {
  Runtime runtime(2);
  auto body = [&]() -> boost::asio::awaitable<long> {
    long sum = 0;
    for (int i = 0; i < 5000; ++i) {
      auto job = [p = std::make_unique<int>(i)] {  // move-only job
        if (*p % 1000 == 999) throw std::runtime_error("job failed");
        return *p;
      };
      // Named values only inside co_await: GCC 12 mishandles class-type
      // temporaries there.
      auto r = co_await spawn_blocking(runtime.blocking(), std::move(job));
      if (r.ok()) {
        sum += *r.value;
      } else {
        EXPECT_TRUE(r.error != nullptr);
        sum -= 1;
      }
      EXPECT_TRUE(runtime.io().get_executor().running_in_this_thread());
    }
    boost::asio::steady_timer timer(runtime.io(), std::chrono::milliseconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return sum;
  };
  long expected = 0;
  for (int i = 0; i < 5000; ++i) expected += (i % 1000 == 999) ? -1 : i;
  EXPECT_EQ(boost::asio::co_spawn(runtime.io(), body(), boost::asio::use_future).get(), expected);
}

TEST(BlockingPool, RunsJobsConcurrentlyUpToItsLimit) {
  BlockingPool pool(4);
  std::atomic<int> running{0}, peak{0}, done{0};
  for (int i = 0; i < 16; ++i) {
    pool.submit([&] {
      int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --running;
      ++done;
    });
  }
  while (done.load() < 16) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LE(peak.load(), 4);
  EXPECT_GE(peak.load(), 2);
}

}  // namespace
}  // namespace tarnwell
