// The newest samples of a session, in storage that takes memory only as the
// audio arrives and goes back to the system when the session ends.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tarnwell {

// A block of samples of a fixed size (uninitialised when created). Blocks
// from 64 KiB up are mapped from the system directly: their pages take
// memory only once something is written to them, and they go back to the
// system when the block is destroyed (the C library's allocator may
// otherwise keep a freed block of that size cached in a thread's heap, as
// glibc does once its mapping threshold has risen after a large free, so
// the audio of sessions that have ended would stay resident).
class SampleBlock {
 public:
  explicit SampleBlock(std::size_t size);
  ~SampleBlock();
  SampleBlock(const SampleBlock&) = delete;
  SampleBlock& operator=(const SampleBlock&) = delete;

  float* data() { return data_; }
  const float* data() const { return data_; }
  std::size_t size() const { return size_; }

  // About to write slots [0, end): where the system offers it (Linux), the
  // pages of a mapped block are made resident ahead of the writes, 64 KiB at
  // a time, in one call instead of one page fault per page. Purely a
  // speed-up: elsewhere (macOS) the writes bring the pages in themselves.
  void prepare(std::size_t end);

 private:
  float* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t prepared_ = 0;  // slots that prepare() has covered
};

// The newest samples of a session, at most `limit` of them after each append:
// a ring of exactly `limit` slots in which every append overwrites the oldest
// samples, so it never holds more than its limit and never moves a sample.
// The slots are reserved up front but cost memory only as the audio fills
// them (see SampleBlock): a session that never receives audio costs next to
// nothing, and one that does grows page by page up to its limit, without the
// copies and the freed blocks that a growing buffer leaves behind.
class RollingBuffer {
 public:
  explicit RollingBuffer(std::size_t limit);
  RollingBuffer(const RollingBuffer&) = delete;
  RollingBuffer& operator=(const RollingBuffer&) = delete;

  // Appends `samples` in order, then keeps only the newest `limit` samples.
  void append(std::span<const float> samples);

  std::size_t limit() const { return limit_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The samples, oldest first. An ordinary heap buffer: it is short-lived,
  // and the allocator's reuse of it is cheaper than mapping fresh pages.
  std::vector<float> copy() const;

 private:
  SampleBlock storage_;
  std::size_t limit_;
  std::size_t head_ = 0;  // slot of the oldest sample
  std::size_t size_ = 0;
};

}  // namespace tarnwell
