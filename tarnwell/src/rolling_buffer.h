// The newest samples of a session, in storage that grows with the audio and
// goes back to the system when the session ends.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace tarnwell {

// A block of samples of a fixed size (uninitialised when created). Blocks
// from 64 KiB up are mapped from the system directly and go back to it when
// the block is destroyed: the C library's allocator may otherwise keep a
// freed block of that size cached in a thread's heap (glibc raises its
// mapping threshold after the first large free), so the audio of sessions
// that have ended would stay resident.
class SampleBlock {
 public:
  SampleBlock() = default;
  explicit SampleBlock(std::size_t size);
  ~SampleBlock();
  SampleBlock(SampleBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  SampleBlock& operator=(SampleBlock&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  SampleBlock(const SampleBlock&) = delete;
  SampleBlock& operator=(const SampleBlock&) = delete;

  float* data() { return data_; }
  const float* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  float* data_ = nullptr;
  std::size_t size_ = 0;
};

// The newest samples of a session, at most `limit` of them after each append.
// The storage starts short and grows with the audio that arrives, doubling up
// to exactly `limit` slots; from then on it is a ring in which every append
// overwrites the oldest samples, so it never holds more than its limit and
// never moves its samples again.
class RollingBuffer {
 public:
  explicit RollingBuffer(std::size_t limit, std::size_t initial_capacity = 0);
  RollingBuffer(const RollingBuffer&) = delete;
  RollingBuffer& operator=(const RollingBuffer&) = delete;

  // Appends `samples` in order, then keeps only the newest `limit` samples.
  void append(std::span<const float> samples);

  std::size_t limit() const { return limit_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return storage_.size(); }
  // The samples, oldest first. An ordinary heap buffer: it is short-lived,
  // and the allocator's reuse of it is cheaper than mapping fresh pages.
  std::vector<float> copy() const;

 private:
  void grow_to(std::size_t capacity);

  SampleBlock storage_;
  std::size_t limit_;
  std::size_t head_ = 0;  // slot of the oldest sample
  std::size_t size_ = 0;
};

}  // namespace tarnwell
