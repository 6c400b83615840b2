// Resident memory per audio session, measured in-process through the real
// audio path (stub models, shared denoiser) on a multi-threaded io_context
// like the server's:
//   idle     sessions started that never received audio;
//   streamed each session after 25 s of 16 kHz audio in 1,024-byte messages;
//   ended    what is left per session once every session has been removed;
//   large    one session after a single 64 MiB message, once it is handled.
// Prints one line per figure, in KiB per session. A bench program, not a test:
// the figures depend on the allocator and the machine.
#include "session/audio_path.h"
#include "audio/denoise.h"
#include "session/session_map.h"
#include "audio/vad.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__APPLE__)
#include <mach/mach.h>
#elif defined(__linux__)
#include <unistd.h>
#endif

namespace {

using namespace tarnwell;
namespace asio = boost::asio;

// Resident set size of this process in bytes (0 where it cannot be read).
std::size_t resident_bytes() {
#if defined(__APPLE__)
  mach_task_basic_info_data_t info{};
  mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
  if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info), &count) !=
      KERN_SUCCESS) {
    return 0;
  }
  return static_cast<std::size_t>(info.resident_size);
#elif defined(__linux__)
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (read != 2) return 0;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#else
  return 0;
#endif
}

// The server's bindings minus the socket: shared denoiser, stub voice
// activity, sends that go nowhere, an end-of-turn answer that needs no model.
class BenchEnv final : public AudioPathEnv {
 public:
  BenchEnv() : vad_(VadModel::stub()), denoiser_(Denoiser()) {}
  void denoise(std::span<float> samples) override { denoise_frame(denoiser_, samples); }
  VadResult speech_probability(std::span<const float> frame, VadRecurrentState& state) override {
    return vad_->speech_probability(frame, state);
  }
  asio::awaitable<void> send(const OutboundMsg&) override { co_return; }
  asio::awaitable<Expected<float, std::string>> predict_end_of_turn(const RollingBuffer&) override {
    co_return 0.7f;
  }

 private:
  std::shared_ptr<VadModel> vad_;
  SharedDenoiser denoiser_;
};

// PCM of a tone switched on and off every 1.6 s over a low noise floor, so
// the hysteresis and the end-of-turn copies run as with speech.
std::vector<unsigned char> signal_bytes(std::size_t samples) {
  std::vector<unsigned char> out(samples * 2);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < samples; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const bool on = (i / 25600) % 2 == 1;
    const double v = (on ? 6000.0 * std::sin(static_cast<double>(i) * 2 * M_PI * 220 / 16000) : 0.0) +
                     static_cast<double>(noise >> 28) - 8.0;
    const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v)));
    out[2 * i] = static_cast<unsigned char>(s & 0xff);
    out[2 * i + 1] = static_cast<unsigned char>(s >> 8);
  }
  return out;
}

double kib_per(std::size_t after, std::size_t before, std::size_t sessions) {
  const double delta = static_cast<double>(after) - static_cast<double>(before);
  return delta / 1024.0 / static_cast<double>(sessions);
}

// One session fed `seconds` of audio in messages of `message_bytes`.
asio::awaitable<void> stream(BenchEnv& env, SessionMap& sessions, std::string id,
                             const std::vector<unsigned char>& signal, std::size_t message_bytes) {
  const std::optional<std::string> current = id;
  std::size_t offset = 0;
  while (offset + message_bytes <= signal.size()) {
    co_await handle_audio_frame(env, sessions, current, std::span(signal).subspan(offset, message_bytes));
    offset += message_bytes;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 64;
  const std::size_t threads = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 4;
  constexpr std::size_t kSeconds = 25;
  constexpr std::size_t kMessageBytes = 1024;

  const auto signal = signal_bytes(kSeconds * 16000);
  BenchEnv env;
  SessionMap sessions;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  auto on_io = [&io](asio::awaitable<void> task) {
    asio::co_spawn(io, std::move(task), asio::use_future).get();
  };

  // Warm-up: a few sessions at once through every phase, so that what the
  // process keeps whatever the number of sessions (each thread's heap and
  // its cached blocks, the denoiser, the map's first buckets) is not counted
  // per session.
  std::vector<std::future<void>> warming;
  for (std::size_t i = 0; i < 2 * threads; ++i) {
    const std::string id = "warm" + std::to_string(i);
    on_io(sessions.insert(id, std::make_unique<SessionState>(16000)));
    warming.push_back(asio::co_spawn(io, stream(env, sessions, id, signal, kMessageBytes), asio::use_future));
  }
  for (auto& w : warming) w.get();
  for (std::size_t i = 0; i < 2 * threads; ++i) on_io(sessions.remove("warm" + std::to_string(i)));

  const std::size_t base = resident_bytes();
  for (std::size_t i = 0; i < count; ++i) {
    on_io(sessions.insert("s" + std::to_string(i), std::make_unique<SessionState>(16000)));
  }
  const std::size_t idle = resident_bytes();

  std::vector<std::future<void>> running;
  for (std::size_t i = 0; i < count; ++i) {
    running.push_back(asio::co_spawn(
        io, stream(env, sessions, "s" + std::to_string(i), signal, kMessageBytes), asio::use_future));
  }
  for (auto& r : running) r.get();
  const std::size_t streamed = resident_bytes();

  for (std::size_t i = 0; i < count; ++i) on_io(sessions.remove("s" + std::to_string(i)));
  const std::size_t ended = resident_bytes();

  // One 64 MiB message: 32 Mi samples.
  const std::vector<unsigned char> large = signal_bytes(std::size_t{32} << 20);
  const std::size_t before_large = resident_bytes();
  on_io(sessions.insert("large", std::make_unique<SessionState>(16000)));
  on_io(stream(env, sessions, "large", large, large.size()));
  const std::size_t after_large = resident_bytes();
  on_io(sessions.remove("large"));

  work.reset();
  for (auto& t : workers) t.join();

  std::printf("sessions %zu, threads %zu\n", count, threads);
  std::printf("idle_kib_per_session %.1f\n", kib_per(idle, base, count));
  std::printf("streamed_25s_kib_per_session %.1f\n", kib_per(streamed, base, count));
  std::printf("ended_kib_per_session %.1f\n", kib_per(ended, base, count));
  std::printf("after_64mib_message_kib %.1f\n", kib_per(after_large, before_large, 1));
  return 0;
}
