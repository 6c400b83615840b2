// The rolling buffer of a session's newest samples: its contents against a
// plain vector, and the memory it holds as audio arrives and sessions end.
#include "session/rolling_buffer.h"
#include "sanitizers.h"
#include "session/session_map.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace tarnwell {
namespace {

// The ring against a plain vector trimmed after every append, over random
// append sizes (empty ones, ones longer than the limit) and limits: the same
// samples in the same order.
TEST(RollingBuffer, MatchesANaiveBufferUnderRandomAppends) {
  std::mt19937 rng(7);
  std::vector<std::size_t> limits{0, 1, 2, 5, 511, 512, 513, 4096, 16384, 20000};
  for (int i = 0; i < 12; ++i) limits.push_back(std::uniform_int_distribution<std::size_t>(1, 40000)(rng));
  for (const std::size_t limit : limits) {
    RollingBuffer buffer(limit);
    std::vector<float> naive;
    float next = 0.0f;
    for (int step = 0; step < 1500; ++step) {
      // Mostly short appends, sometimes one longer than the whole limit.
      const std::size_t top = step % 97 == 0 ? 3 * limit + 3 : limit / 4 + 3;
      std::vector<float> chunk(std::uniform_int_distribution<std::size_t>(0, top)(rng));
      for (float& x : chunk) x = next++;
      buffer.append(chunk);
      naive.insert(naive.end(), chunk.begin(), chunk.end());
      if (naive.size() > limit) naive.erase(naive.begin(), naive.end() - static_cast<std::ptrdiff_t>(limit));
      ASSERT_EQ(buffer.size(), naive.size()) << "limit " << limit << " step " << step;
      if (step % 10 == 0 || limit < 600) {
        ASSERT_EQ(buffer.copy(), naive) << "limit " << limit << " step " << step;
      }
    }
    ASSERT_EQ(buffer.copy(), naive) << "limit " << limit;
  }
}

#ifdef __linux__
// Resident memory of this process in KiB.
double resident_kib() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}
#endif

// Memory follows the audio: sessions that have received nothing cost next
// to nothing, one second of audio costs one second of samples, and a full
// buffer costs its limit however long it runs; all of it goes back when the
// sessions end. Measured on the process, over many sessions at once.
TEST(RollingBuffer, MemoryFollowsTheAudioUpToTheLimitAndGoesBack) {
  if (::testing_support::kShadowMemory) {
    GTEST_SKIP() << "the sanitizer's shadow of the written memory is resident too";
  }
#ifndef __linux__
  GTEST_SKIP() << "reads /proc/self/statm";
#else
  constexpr int kSessions = 48;
  constexpr double kLimitKiB = 160000 * sizeof(float) / 1024.0;  // 625 KiB
  const std::vector<float> second(16000, 0.25f);
  const double before = resident_kib();
  {
    std::vector<std::unique_ptr<SessionState> > sessions;
    for (int i = 0; i < kSessions; ++i) sessions.push_back(std::make_unique<SessionState>(16000));
    EXPECT_LT((resident_kib() - before) / kSessions, 16.0);

    for (auto& s : sessions) s->audio.append(second);
    const double one_second = (resident_kib() - before) / kSessions;
    EXPECT_GT(one_second, 0.9 * kLimitKiB / 10);
    EXPECT_LT(one_second, 1.2 * kLimitKiB / 10 + 16.0);

    for (int i = 0; i < 25; ++i) {
      for (auto& s : sessions) s->audio.append(second);
    }
    const double full = (resident_kib() - before) / kSessions;
    EXPECT_GT(full, kLimitKiB);
    EXPECT_LT(full, kLimitKiB + 16.0);
    EXPECT_EQ(sessions.front()->audio.size(), 160000u);
  }
  EXPECT_LT(resident_kib() - before, 4.0 * kLimitKiB);
#endif
}

}  // namespace
}  // namespace tarnwell
