/*
 * Runs blocking jobs on a pool of detached threads started on demand, and runs one io_context on a
 * fixed set of Runtime worker threads. Pool threads hold the shared Impl, so they outlive the
 * pool, finish queued jobs and exit after ten idle seconds. A new Runtime becomes the current one.
 */
#include "runtime.h"

#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwell {

namespace {
std::atomic<Runtime*> g_current{nullptr};
constexpr auto kIdleThreadLifetime = std::chrono::seconds(10);
}  // namespace

struct BlockingPool::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t max_threads = 0;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;

  static void work(std::shared_ptr<Impl> self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      while (self->jobs.empty() && !self->stopping) {
        ++self->idle;
        // Each wait adds to `idle`; a timeout with no job ends the thread.
        bool woke = self->wake.wait_for(lock, kIdleThreadLifetime,
                                        [&] { return !self->jobs.empty() || self->stopping; });
        --self->idle;
        if (!woke) break;
      }
      if (self->jobs.empty()) break;
      auto job = std::move(self->jobs.front());
      self->jobs.pop_front();
      // The job runs unlocked, and is reset before relocking so its captures are destroyed
      // unlocked.
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
    --self->threads;
  }
};

BlockingPool::BlockingPool(std::size_t max_threads) : impl_(std::make_shared<Impl>()) {
  impl_->max_threads = max_threads == 0 ? 1 : max_threads;
}

BlockingPool::~BlockingPool() {
  std::lock_guard lock(impl_->mutex);
  impl_->stopping = true;
  impl_->wake.notify_all();
}

void BlockingPool::submit(std::function<void()> job) {
  std::lock_guard lock(impl_->mutex);
  impl_->jobs.push_back(std::move(job));
  // A thread starts only when queued jobs outnumber idle threads: with 2 idle and 3 queued, and
  // room under the maximum, one starts.
  if (impl_->idle < impl_->jobs.size() && impl_->threads < impl_->max_threads) {
    ++impl_->threads;
    std::thread(&Impl::work, impl_).detach();
  } else {
    impl_->wake.notify_one();
  }
}

struct Runtime::Workers {
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  std::vector<std::thread> threads;
};

Runtime::Runtime(std::size_t workers)
    : io_(static_cast<int>(workers == 0 ? 1 : workers)),
      workers_(new Workers{boost::asio::make_work_guard(io_), {}}) {
  if (workers == 0) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) {
    workers_->threads.emplace_back([this] { io_.run(); });
  }
  g_current.store(this);
}

Runtime::~Runtime() {
  Runtime* self = this;
  // Clears the global only if it still points here, so a newer Runtime stays current.
  g_current.compare_exchange_strong(self, nullptr);
  workers_->guard.reset();
  io_.stop();
  for (auto& t : workers_->threads) {
    if (t.joinable()) t.join();
  }
}

Runtime* Runtime::current() { return g_current.load(); }

}  // namespace tarnwell
