#include "rolling_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <new>

namespace tarnwell {

namespace {

constexpr std::size_t kMappedBlockBytes = 64 * 1024;

}  // namespace

SampleBlock::SampleBlock(std::size_t size) : size_(size) {
  const std::size_t bytes = size * sizeof(float);
  if (size == 0) return;
  if (bytes < kMappedBlockBytes) {
    data_ = std::allocator<float>().allocate(size);
    return;
  }
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<float*>(block);
}

SampleBlock::~SampleBlock() {
  if (data_ == nullptr) return;
  const std::size_t bytes = size_ * sizeof(float);
  if (bytes < kMappedBlockBytes) {
    std::allocator<float>().deallocate(data_, size_);
  } else {
    ::munmap(data_, bytes);
  }
}

RollingBuffer::RollingBuffer(std::size_t limit, std::size_t initial_capacity) : limit_(limit) {
  grow_to(std::min(initial_capacity, limit));
}

void RollingBuffer::grow_to(std::size_t capacity) {
  if (capacity <= storage_.size()) return;
  SampleBlock grown(capacity);
  // Only called while the buffer has not wrapped: the samples are in order
  // from slot 0.
  assert(head_ == 0);
  std::copy_n(storage_.data(), size_, grown.data());
  storage_ = std::move(grown);
}

void RollingBuffer::append(std::span<const float> samples) {
  if (limit_ == 0 || samples.empty()) return;
  if (samples.size() >= limit_) {
    // The message alone fills the buffer: keep its newest `limit` samples.
    grow_to(limit_);
    std::copy(samples.end() - static_cast<std::ptrdiff_t>(limit_), samples.end(), storage_.data());
    head_ = 0;
    size_ = limit_;
    return;
  }
  if (size_ + samples.size() > storage_.size() && storage_.size() < limit_) {
    // Still growing, so nothing has been dropped yet and the samples start
    // at slot 0. Double, but never past the limit.
    grow_to(std::min(limit_, std::max(size_ + samples.size(), 2 * storage_.size())));
  }
  // Write after the newest sample, wrapping at the end of the storage; when
  // the storage is full (it then holds exactly `limit` slots) this
  // overwrites the oldest samples. samples.size() < capacity here.
  float* const data = storage_.data();
  const std::size_t capacity = storage_.size();
  const std::size_t tail = (head_ + size_) % capacity;
  const std::size_t first = std::min(samples.size(), capacity - tail);
  std::copy_n(samples.begin(), first, data + tail);
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), data);
  const std::size_t total = size_ + samples.size();
  if (total > capacity) {
    head_ = (head_ + (total - capacity)) % capacity;
    size_ = capacity;
  } else {
    size_ = total;
  }
}

std::vector<float> RollingBuffer::copy() const {
  std::vector<float> out;
  out.reserve(size_);
  const std::size_t first = std::min(size_, storage_.size() - head_);
  out.insert(out.end(), storage_.data() + head_, storage_.data() + head_ + first);
  out.insert(out.end(), storage_.data(), storage_.data() + (size_ - first));
  return out;
}

}  // namespace tarnwell
