#include "base/runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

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
      // Named values only inside co_await (see runtime.h).
      auto r = co_await spawn_blocking(runtime.blocking(), std::move(job));
      if (r.has_value()) {
        sum += *r;
      } else {
        EXPECT_TRUE(r.error() != nullptr);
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

// A connection placed on one worker gets its blocking results back on that
// worker's thread, whichever worker it is.
TEST(BlockingPool, ResultsReturnToTheAwaitingWorker) {
  Runtime runtime(3);
  // The coroutine takes what it uses as parameters: a lambda's captures would
  // not outlive the loop iteration.
  auto body = [](boost::asio::io_context& io, BlockingPool& pool) -> boost::asio::awaitable<bool> {
    bool home = true;
    for (int i = 0; i < 200; ++i) {
      auto r = co_await spawn_blocking(pool, [i] { return i; });
      home = home && r.has_value() && *r == i && io.get_executor().running_in_this_thread();
    }
    co_return home;
  };
  std::vector<std::future<bool>> results;
  for (std::size_t k = 0; k < runtime.workers(); ++k) {
    results.push_back(boost::asio::co_spawn(runtime.io(k), body(runtime.io(k), runtime.blocking()),
                                            boost::asio::use_future));
  }
  for (auto& r : results) EXPECT_TRUE(r.get());
}

TEST(Runtime, EachWorkerRunsItsOwnContextAndConnectionsTakeTurns) {
  Runtime runtime(4);
  ASSERT_EQ(runtime.workers(), 4u);
  std::set<std::thread::id> threads;
  for (std::size_t k = 0; k < runtime.workers(); ++k) {
    auto id = boost::asio::post(
        runtime.io(k), std::packaged_task<std::thread::id()>([] { return std::this_thread::get_id(); }));
    threads.insert(id.get());
  }
  EXPECT_EQ(threads.size(), 4u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);

  std::vector<boost::asio::io_context*> placed;
  for (int i = 0; i < 8; ++i) placed.push_back(&runtime.next_io());
  EXPECT_EQ(std::set(placed.begin(), placed.begin() + 4).size(), 4u);
  EXPECT_TRUE(std::equal(placed.begin(), placed.begin() + 4, placed.begin() + 4));
}

// A thread that cannot be started must not leave the ones already started
// joinable while the runtime unwinds (that would end the process).
TEST(Runtime, FailingThreadStopsAndJoinsTheStartedOnes) {
  for (int failing : {1, 3}) {
    SCOPED_TRACE(failing);
    std::atomic<int> started{0}, finished{0};
    ThreadStarter starter = [&](std::function<void()> body) {
      if (started.load() + 1 == failing) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started;
      return std::thread([&finished, body = std::move(body)] {
        body();
        ++finished;
      });
    };
    try {
      Runtime runtime(5, starter);
      ADD_FAILURE() << "the runtime was built";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    }
    EXPECT_EQ(started.load(), failing - 1);
    EXPECT_EQ(finished.load(), failing - 1);  // joined before the error left the constructor
  }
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

// Tear-down while a job runs and another waits: the running one finishes
// before the pool is gone, and the waiting one never starts. A runtime tears
// its pool down before its contexts, to which the jobs hand their results.
TEST(BlockingPool, TearDownWaitsForRunningJobsAndDropsWaitingOnes) {
  auto slow_post = [](boost::asio::io_context& io, std::promise<void>& started, std::atomic<bool>& finished) {
    return [&io, &started, &finished] {
      started.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      boost::asio::post(io, [] {});
      finished = true;
    };
  };
  {
    std::atomic<bool> finished{false}, second_started{false};
    std::promise<void> started;
    {
      boost::asio::io_context io;
      BlockingPool pool(1);  // one thread, so the second job must wait
      pool.submit(slow_post(io, started, finished));
      pool.submit([&second_started] { second_started = true; });
      started.get_future().wait();
    }
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(second_started.load());
  }
  {
    std::atomic<bool> finished{false};
    std::promise<void> started;
    {
      Runtime runtime(1);
      runtime.blocking().submit(slow_post(runtime.io(), started, finished));
      started.get_future().wait();
    }
    EXPECT_TRUE(finished.load());
  }
}

// Each new lease goes to the least busy context, the first on a tie, and
// gives its place back when it ends.
TEST(ContextBalancer, LeastBusyFirstAndLeasesGiveTheirPlaceBack) {
  boost::asio::io_context a, b, c;
  ContextBalancer balancer({&a, &b, &c});
  auto first = balancer.acquire();
  auto second = balancer.acquire();
  auto third = balancer.acquire();
  EXPECT_EQ(first.context(), &a);
  EXPECT_EQ(second.context(), &b);
  EXPECT_EQ(third.context(), &c);
  {
    auto fourth = balancer.acquire();
    EXPECT_EQ(fourth.context(), &a);
    EXPECT_EQ(balancer.loads(), (std::vector<std::size_t>{2, 1, 1}));
  }
  second = {};
  EXPECT_EQ(balancer.loads(), (std::vector<std::size_t>{1, 0, 1}));
  auto moved = std::move(third);
  EXPECT_EQ(balancer.loads(), (std::vector<std::size_t>{1, 0, 1}));
  EXPECT_EQ(balancer.acquire().context(), &b);
  EXPECT_EQ(balancer.loads(), (std::vector<std::size_t>{1, 0, 1}));
}

}  // namespace
}  // namespace tarnwell
