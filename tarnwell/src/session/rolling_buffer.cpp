#include "session/rolling_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <memory>
#include <new>

namespace tarnwell {

namespace {

constexpr std::size_t kMappedBlockBytes = 64 * 1024;

// Whether a block of `size` samples is mapped from the system.
bool is_mapped(std::size_t size) { return size * sizeof(float) >= kMappedBlockBytes; }

// Makes the page-aligned range [start, start + bytes) of a mapped block
// resident and writable in one call where the system offers that (Linux 5.14
// and later; an older kernel refuses the advice and the writes fault the pages
// in as usual). macOS documents no advice that makes anonymous pages resident
// and writable (its MADV_WILLNEED is a hint only): there each page comes in on
// the first write to it, as it would without this call.
void populate_for_write([[maybe_unused]] float* start, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  ::madvise(start, bytes, MADV_POPULATE_WRITE);
#endif
}

}  // namespace

SampleBlock::SampleBlock(std::size_t size) : size_(size) {
  if (size == 0) return;
  if (!is_mapped(size)) {
    data_ = std::allocator<float>().allocate(size);
    return;
  }
  void* block =
      ::mmap(nullptr, size * sizeof(float), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<float*>(block);
}

SampleBlock::~SampleBlock() {
  if (data_ == nullptr) return;
  if (is_mapped(size_)) {
    ::munmap(data_, size_ * sizeof(float));
  } else {
    std::allocator<float>().deallocate(data_, size_);
  }
}

void SampleBlock::prepare(std::size_t end) {
  constexpr std::size_t kStep = kMappedBlockBytes / sizeof(float);
  if (end <= prepared_ || !is_mapped(size_)) return;
  const std::size_t next = std::min(size_, (end + kStep - 1) / kStep * kStep);
  // prepared_ is a multiple of kStep, so the start is page-aligned.
  populate_for_write(data_ + prepared_, (next - prepared_) * sizeof(float));
  prepared_ = next;
}

RollingBuffer::RollingBuffer(std::size_t limit) : storage_(limit), limit_(limit) {}

void RollingBuffer::append(std::span<const float> samples) {
  if (limit_ == 0 || samples.empty()) return;
  // Until the ring is full, the slots written so far are [0, size_).
  storage_.prepare(std::min(limit_, size_ + samples.size()));
  float* const data = storage_.data();
  if (samples.size() >= limit_) {
    // The message alone fills the buffer: keep its newest `limit` samples.
    std::copy(samples.end() - static_cast<std::ptrdiff_t>(limit_), samples.end(), data);
    head_ = 0;
    size_ = limit_;
    return;
  }
  // Write after the newest sample, wrapping at the end of the ring; once the
  // ring is full this overwrites the oldest samples. samples.size() < limit
  // here.
  const std::size_t tail = (head_ + size_) % limit_;
  const std::size_t first = std::min(samples.size(), limit_ - tail);
  std::copy_n(samples.begin(), first, data + tail);
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), data);
  const std::size_t total = size_ + samples.size();
  if (total > limit_) {
    head_ = (head_ + (total - limit_)) % limit_;
    size_ = limit_;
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
