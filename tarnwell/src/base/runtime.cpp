/*
 * Implements the worker runtime, the blocking pool and the lease balancer. BlockingPool keeps its
 * queue and counters in an Impl that each detached thread shares, so that state lives until the
 * last thread exits, and the destructor waits for the thread count to reach zero. Runtime gives
 * each worker its own single-threaded io_context, keeps it open with a work guard and runs it on a
 * thread until stop_and_join. ContextBalancer counts leases per context in a shared State, and
 * each Lease decrements its count when it is released.
 */
#include "base/runtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwell {

namespace {
// A thread that waits this long without getting a job leaves the pool.
constexpr auto kIdleThreadLifetime = std::chrono::seconds(10);
}  // namespace

struct BlockingPool::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable all_ended;
  std::deque<std::function<void()>> jobs;
  std::size_t max_threads = 0;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;

  static void work(std::shared_ptr<Impl> self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      while (self->jobs.empty() && !self->stopping) {
        // submit reads idle to decide whether a waiting thread can take a new job or a new thread
        // is needed.
        ++self->idle;
        bool woke = self->wake.wait_for(lock, kIdleThreadLifetime,
                                        [&] { return !self->jobs.empty() || self->stopping; });
        --self->idle;
        // On a timeout the thread leaves the wait. If no job is queued it then exits, as it also
        // does when stopping finds the queue empty.
        if (!woke) break;
      }
      if (self->jobs.empty()) break;
      auto job = std::move(self->jobs.front());
      self->jobs.pop_front();
      // The job runs without the lock, so submit and the other threads can go on meanwhile.
      lock.unlock();
      job();
      // Destroying the job here runs its captures' destructors before the mutex is taken again.
      job = nullptr;
      lock.lock();
    }
    // The last thread to exit wakes the destructor waiting on all_ended.
    if (--self->threads == 0) self->all_ended.notify_all();
  }
};

BlockingPool::BlockingPool(std::size_t max_threads) : impl_(std::make_shared<Impl>()) {
  impl_->max_threads = max_threads == 0 ? 1 : max_threads;
}

BlockingPool::~BlockingPool() {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(impl_->mutex);
  impl_->stopping = true;
  dropped.swap(impl_->jobs);
  impl_->wake.notify_all();
  impl_->all_ended.wait(lock, [this] { return impl_->threads == 0; });
  lock.unlock();
  dropped.clear();  // outside the lock: a job's captures may do anything
}

void BlockingPool::submit(std::function<void()> job) {
  std::lock_guard lock(impl_->mutex);
  impl_->jobs.push_back(std::move(job));
  // A thread starts only when fewer threads are idle than jobs are queued: with 1 idle and 2
  // queued a new one starts if the cap allows. threads is counted under the lock, so the
  // destructor waits for that thread as well.
  if (impl_->idle < impl_->jobs.size() && impl_->threads < impl_->max_threads) {
    ++impl_->threads;
    std::thread(&Impl::work, impl_).detach();
  } else {
    impl_->wake.notify_one();
  }
}

Runtime::Runtime(std::size_t workers, ThreadStarter start_thread) {
  if (workers == 0) workers = 1;
  if (!start_thread) {
    start_thread = [](std::function<void()> body) { return std::thread(std::move(body)); };
  }
  try {
    contexts_.reserve(workers);
    guards_.reserve(workers);
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      // One thread runs each context, which lets Asio skip locking where only
      // that thread can be involved.
      contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
      // The guard keeps run() from returning while the context has no work.
      guards_.push_back(boost::asio::make_work_guard(*contexts_.back()));
    }
    for (auto& context : contexts_) {
      threads_.push_back(start_thread([io = context.get()] { io->run(); }));
    }
  } catch (...) {
    // Started threads are joinable: they must be stopped and joined before
    // the vector that holds them unwinds.
    stop_and_join();
    throw;
  }
}

Runtime::~Runtime() { stop_and_join(); }

void Runtime::stop_and_join() {
  // Guards are dropped and contexts stopped before joining, so that every run() returns; the
  // joinable check makes a second call do nothing.
  for (auto& guard : guards_) guard.reset();
  for (auto& context : contexts_) context->stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

boost::asio::io_context& Runtime::next_io() {
  // Relaxed order is enough because the counter only spreads calls: with 3 contexts, calls 0 to 3
  // get contexts 0, 1, 2, 0.
  const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
  return *contexts_[index];
}

struct ContextBalancer::Lease::State {
  std::mutex mutex;
  std::vector<boost::asio::io_context*> contexts;
  std::vector<std::size_t> leases;  // per context
};

ContextBalancer::ContextBalancer(std::vector<boost::asio::io_context*> contexts)
    : state_(std::make_shared<Lease::State>()) {
  state_->leases.assign(contexts.size(), 0);
  state_->contexts = std::move(contexts);
}

ContextBalancer::Lease ContextBalancer::acquire() {
  Lease lease;
  std::lock_guard lock(state_->mutex);
  const auto& leases = state_->leases;
  // min_element returns the first minimum, so loads {2,1,1} give index 1.
  lease.index_ = static_cast<std::size_t>(std::min_element(leases.begin(), leases.end()) - leases.begin());
  ++state_->leases[lease.index_];
  lease.state_ = state_;
  return lease;
}

std::vector<std::size_t> ContextBalancer::loads() const {
  std::lock_guard lock(state_->mutex);
  return state_->leases;
}

ContextBalancer::Lease& ContextBalancer::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The moved-from lease is left with a null state, so its own destructor releases nothing.
    release();
    state_ = std::move(other.state_);
    index_ = other.index_;
  }
  return *this;
}

boost::asio::io_context* ContextBalancer::Lease::context() const {
  return state_ ? state_->contexts[index_] : nullptr;
}

void ContextBalancer::Lease::release() {
  // Resetting state_ afterwards makes a second release a no-op.
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->leases[index_];
  }
  state_.reset();
}

}  // namespace tarnwell
