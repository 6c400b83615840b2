// A mutex for coroutines on Asio executors: waiting for it suspends the
// coroutine instead of blocking the thread, and waiters get the lock strictly
// in the order in which they asked for it (ownership passes directly from the
// releasing holder to the oldest waiter, so nobody can barge ahead).
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cassert>
#include <memory>
#include <mutex>
#include <utility>

namespace tarnwell {

class AsyncMutex;

// Holds an AsyncMutex from its acquisition until it is destroyed (or
// `unlock` is called), on every path out of the holder's scope.
class AsyncMutexGuard {
 public:
  AsyncMutexGuard() = default;
  explicit AsyncMutexGuard(AsyncMutex& mutex) : mutex_(&mutex) {}
  AsyncMutexGuard(AsyncMutexGuard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  AsyncMutexGuard& operator=(AsyncMutexGuard&& other) noexcept {
    if (this != &other) {
      unlock();
      mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
  }
  AsyncMutexGuard(const AsyncMutexGuard&) = delete;
  AsyncMutexGuard& operator=(const AsyncMutexGuard&) = delete;
  ~AsyncMutexGuard() { unlock(); }

  inline void unlock();

 private:
  AsyncMutex* mutex_ = nullptr;
};

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex() {
    // Waiters still queued (only possible when their executor has gone away)
    // are destroyed without being resumed.
    while (head_ != nullptr) {
      Waiter* w = head_;
      head_ = w->next;
      w->destroy(w);
    }
  }

  // Takes the lock if it is free and nobody is waiting for it.
  bool try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return false;
    locked_ = true;
    return true;
  }

  // Completes (signature void()) once the caller holds the lock. The
  // completion runs on the handler's associated executor, never inside this
  // call.
  template <class CompletionToken>
  auto async_lock(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void()>(
        [this](auto handler) { this->initiate(std::move(handler)); }, token);
  }

  // Awaits the lock and returns a guard that releases it.
  boost::asio::awaitable<AsyncMutexGuard> lock() {
    if (!try_lock()) co_await async_lock(boost::asio::use_awaitable);
    co_return AsyncMutexGuard(*this);
  }

  // Releases the lock; if anyone waits, the oldest waiter becomes the holder
  // and is resumed on its own executor.
  void unlock() {
    Waiter* next = nullptr;
    {
      std::lock_guard lock(mutex_);
      assert(locked_);
      next = head_;
      if (next == nullptr) {
        locked_ = false;
        return;
      }
      head_ = next->next;
      if (head_ == nullptr) tail_ = nullptr;
    }
    next->complete(next);
  }

 private:
  struct Waiter {
    Waiter* next = nullptr;
    void (*complete)(Waiter*) = nullptr;  // resumes the waiter and frees it
    void (*destroy)(Waiter*) = nullptr;   // frees it without resuming
  };

  template <class Handler>
  struct WaiterFor : Waiter {
    explicit WaiterFor(Handler&& h) : handler(std::move(h)) {
      complete = [](Waiter* w) {
        std::unique_ptr<WaiterFor> self(static_cast<WaiterFor*>(w));
        auto executor = boost::asio::get_associated_executor(self->handler);
        Handler handler = std::move(self->handler);
        self.reset();
        boost::asio::post(executor, std::move(handler));
      };
      destroy = [](Waiter* w) { delete static_cast<WaiterFor*>(w); };
    }
    Handler handler;
  };

  template <class Handler>
  void initiate(Handler handler) {
    auto waiter = std::make_unique<WaiterFor<Handler>>(std::move(handler));
    {
      std::lock_guard lock(mutex_);
      if (locked_) {
        Waiter* w = waiter.release();
        if (tail_ != nullptr) {
          tail_->next = w;
        } else {
          head_ = w;
        }
        tail_ = w;
        return;
      }
      locked_ = true;
    }
    Waiter* w = waiter.release();
    w->complete(w);
  }

  std::mutex mutex_;
  bool locked_ = false;
  Waiter* head_ = nullptr;  // FIFO queue of waiters
  Waiter* tail_ = nullptr;
};

inline void AsyncMutexGuard::unlock() {
  if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
}

}  // namespace tarnwell
