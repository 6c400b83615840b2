// End-to-end cost of a real `tarnwell` process: a WebSocket client on
// loopback streams 16 kHz PCM (spoken sentences) to it and reads its replies,
// and the report gives, as medians of interleaved rounds:
//
// - server CPU per 512-sample frame: the server process's CPU time (user and
//   system, every thread) over a run divided by the frames of that run; one
//   connection, 512-sample messages; with the stub VAD and with the real V4
//   and V5 models (end-of-turn model and denoiser model absent, as at
//   default settings on this machine);
// - bare Run(): this program's own thread CPU per frame for the same frames
//   through ONNX Runtime directly, same session options (ORT_ENABLE_ALL, one
//   intra-op thread) and tensor layout, run right beside each server run;
//   the model's share inside the server (per-frame CPU with the model minus
//   per-frame CPU with the stub, same round) is reported as a ratio to it,
//   and to the same loop with one trivial system call before each frame
//   (the server makes at least one, its receive, per message);
// - real-time multiple: seconds of audio sent divided by the wall time from
//   the first byte sent to the reply of a marker message sent after the
//   audio (the server answers it only once all audio before it is handled).
//   The client sends as fast as the connection takes the messages and reads
//   every reply as it comes; stub models. One connection with 512-sample and
//   with 1600-sample messages; 8 and 32 connections at once, each with its
//   own session, for the aggregate (all their audio over the wall time);
// - resident memory (VmRSS; on macOS the task's resident size) per session
//   on a fresh stub server: after 32 sessions have started, after each has
//   received 25 s of audio, and after they have ended, each less the figure
//   before the sessions, divided by 32;
// - context switches per frame (every live thread of the server; on macOS
//   the whole task's), and how many CPUs the server and this client kept
//   busy on average, which tells whether a real-time multiple was limited by
//   the server, the client or neither (waiting on each other or on a busy
//   machine).
//
// Usage: tarnwell_e2e_bench [--rounds=N] [--baseline=PATH] [--one-worker]
//        tarnwell_e2e_bench --soak=N [--soak-sessions=K]
//   --baseline: a second build of the program, measured in the same rounds,
//               reported beside this build as a ratio;
//   --one-worker: also measure each build with TARNWELL_WORKER_THREADS=1;
//   --soak: for a profiler, print the server's pid, then stream 400 s of
//           audio N times over K connections (8 unless given), reporting
//           each run; SOAK_VAD (a model path), SOAK_WORKERS and SOAK_SECONDS
//           (audio per connection) change the server and the runs.
#include "bench_table.h"
#include "child_process.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <onnxruntime_cxx_api.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <libproc.h>
#include <mach/mach_time.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using bench_table::fixed;
using bench_table::median;
using bench_table::pad;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kSampleRate = 16000.0;
constexpr std::size_t kFrame = 512;
const std::string kModels = std::string(SIDECARS_ROOT) + "/models";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---- audio ---------------------------------------------------------------------

int run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Spoken sentences (espeak-ng, resampled by sox) with quiet pauses between
// them; a synthetic voice-like signal when those tools are missing.
std::vector<std::int16_t> speech_audio(const std::string& dir, std::string& source) {
  static const std::array<const char*, 6> kSentences = {
      "The quick brown fox jumps over the lazy dog.",
      "Could you book a table for four people at seven tonight?",
      "I think the meeting went well, but we should follow up next week.",
      "Please remind me to call the plumber tomorrow morning.",
      "How far is the nearest train station from the hotel?",
      "That sounds good to me, let's go with the second option."};
  std::vector<std::int16_t> out;
  std::uint32_t noise = 12345;
  auto pause = [&](std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) {
      noise = noise * 1664525u + 1013904223u;
      out.push_back(static_cast<std::int16_t>(static_cast<int>(noise >> 24) - 128) / 4);
    }
  };
  const std::string espeak_ng = testing_support::find_program(TARNWELL_ESPEAK_NG, "espeak-ng");
  const std::string sox = testing_support::find_program(TARNWELL_SOX, "sox");
  bool spoken = true;
  for (std::size_t i = 0; i < kSentences.size() && spoken; ++i) {
    const std::string wav = dir + "/s" + std::to_string(i) + ".wav";
    const std::string raw = dir + "/s" + std::to_string(i) + ".raw";
    spoken = !espeak_ng.empty() && !sox.empty() &&
             run_quietly({espeak_ng, "-v", "en", "-w", wav, kSentences[i]}) == 0 &&
             run_quietly({sox, wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                          raw}) == 0;
    if (!spoken) break;
    const std::string bytes = read_file(raw);
    for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
      out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[k]) |
                                              (static_cast<std::uint8_t>(bytes[k + 1]) << 8)));
    }
    pause(static_cast<std::size_t>(0.8 * kSampleRate));
  }
  if (spoken) {
    source = "espeak-ng sentences";
    return out;
  }
  // 1.5 s of a buzzing 140 Hz voice, 0.8 s of quiet, and again.
  out.clear();
  source = "synthetic bursts (espeak-ng or sox missing)";
  for (int burst = 0; burst < 10; ++burst) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(1.5 * kSampleRate); ++i) {
      const double t = static_cast<double>(i) / kSampleRate;
      double v = 0;
      for (int h = 1; h <= 8; ++h) v += std::sin(2 * std::numbers::pi * 140 * h * t) / h;
      out.push_back(static_cast<std::int16_t>(v * 3000));
    }
    pause(static_cast<std::size_t>(0.8 * kSampleRate));
  }
  return out;
}

// `seconds` of audio taken from `source` in a loop.
std::vector<std::int16_t> take(const std::vector<std::int16_t>& source, double seconds) {
  const auto n = static_cast<std::size_t>(seconds * kSampleRate);
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = source[i % source.size()];
  return out;
}

// The audio cut into binary messages of `samples` samples each (the last may
// be shorter).
std::vector<std::vector<unsigned char>> messages_of(const std::vector<std::int16_t>& audio,
                                                    std::size_t samples) {
  std::vector<std::vector<unsigned char>> out;
  for (std::size_t i = 0; i < audio.size(); i += samples) {
    const std::size_t n = std::min(samples, audio.size() - i);
    std::vector<unsigned char> bytes(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
      const auto v = static_cast<std::uint16_t>(audio[i + k]);
      bytes[2 * k] = static_cast<unsigned char>(v & 0xff);
      bytes[2 * k + 1] = static_cast<unsigned char>(v >> 8);
    }
    out.push_back(std::move(bytes));
  }
  return out;
}

// ---- the server process ----------------------------------------------------------

using Env = std::map<std::string, std::string>;

class Server {
 public:
  Server(const std::string& binary, const Env& settings, const std::string& dir) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (start(binary, settings, dir)) return;
      stop();
    }
    throw std::runtime_error(binary + " did not start: " + read_file(dir + "/stderr.log"));
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }

  // CPU time of the whole process (every thread, ended ones included).
  double cpu_seconds() const {
#if defined(__APPLE__)
    // User and system time in Mach absolute-time units (nanoseconds only
    // where the timebase is 1/1, as on Intel Macs; not on Apple silicon).
    const proc_taskinfo info = task_counters();
    mach_timebase_info_data_t timebase{};
    if (::mach_timebase_info(&timebase) != KERN_SUCCESS || timebase.denom == 0) {
      throw std::runtime_error("cannot read the Mach timebase");
    }
    const double ticks =
        static_cast<double>(info.pti_total_user) + static_cast<double>(info.pti_total_system);
    return ticks * timebase.numer / timebase.denom * 1e-9;
#else
    clockid_t clock;
    timespec ts{};
    if (::clock_getcpuclockid(pid_, &clock) == 0 && ::clock_gettime(clock, &ts) == 0) {
      return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
    // utime and stime, fields 14 and 15 of /proc/<pid>/stat, in clock ticks.
    std::istringstream stat(read_file("/proc/" + std::to_string(pid_) + "/stat"));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
      if (i >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
#endif
  }

#if defined(__APPLE__)
  // The resident size of the task, in KiB.
  double rss_kib() const { return static_cast<double>(task_counters().pti_resident_size) / 1024.0; }

  // Context switches of the task (its ended threads included; only the change
  // over a run is reported).
  double context_switches() const { return static_cast<double>(task_counters().pti_csw); }
#else
  // A line of /proc/<pid>/status as a number ("VmRSS" is in KiB).
  static double status_value(const std::string& path, const std::string& key) {
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
    }
    return 0;
  }
  double rss_kib() const { return status_value("/proc/" + std::to_string(pid_) + "/status", "VmRSS"); }

  // Voluntary and involuntary context switches of the live threads.
  double context_switches() const {
    const std::string dir = "/proc/" + std::to_string(pid_) + "/task";
    double total = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string status = dir + "/" + e->d_name + "/status";
        total += status_value(status, "voluntary_ctxt_switches") +
                 status_value(status, "nonvoluntary_ctxt_switches");
      }
      ::closedir(d);
    }
    return total;
  }
#endif

 private:
#if defined(__APPLE__)
  // The server's counters as the system keeps them for its task (macOS has no
  // /proc and no CPU-time clock of another process).
  proc_taskinfo task_counters() const {
    proc_taskinfo info{};
    if (::proc_pidinfo(pid_, PROC_PIDTASKINFO, 0, &info, sizeof info) != static_cast<int>(sizeof info)) {
      throw std::runtime_error("cannot read the task information of process " + std::to_string(pid_));
    }
    return info;
  }
#endif

  bool start(const std::string& binary, const Env& settings, const std::string& dir) {
    port_ = testing_support::free_port();
    Env env_map;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env_map[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const char* name : {"TARNWELL_LOG", "TARNWELL_WORKER_THREADS", "VAD_MODEL_VERSION"})
      env_map.erase(name);
    env_map["TARNWELL_PORT"] = std::to_string(port_);
    env_map["VAD_MODEL_PATH"] = "/nonexistent/silero_vad.onnx";
    env_map["EOT_MODEL_PATH"] = "/nonexistent/smart_turn_v3.onnx";
    env_map["DENOISE_MODEL_DIR"] = dir + "/no-deepfilternet";
    for (const auto& [k, v] : settings) env_map[k] = v;
    std::vector<std::string> entries;
    for (const auto& [k, v] : env_map) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string out = dir + "/stdout.log";
    const std::string err = dir + "/stderr.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::array<char*, 2> argv{const_cast<char*>(binary.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + binary);

    // The listening line comes before the socket: wait until it accepts, or
    // the server has exited (e.g. the port was taken meanwhile).
    return testing_support::wait_until_accepting(port_, 60s, [this] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
      pid_ = -1;
      return true;
    });
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

// ---- the client ----------------------------------------------------------------------

// One WebSocket connection with one session. `stream` writes the messages
// back to back, then a marker that the server answers with an error once
// everything before it is handled; replies are read as they come.
class Connection {
 public:
  Connection(asio::io_context& io, int port, const std::string& session_id) : ws_(io) {
    auto& tcp = beast::get_lowest_layer(ws_);
    tcp.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)});
    tcp.socket().set_option(asio::ip::tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws/audio-stream");
    ws_.text(true);
    ws_.write(
        asio::buffer(R"({"type":"session_start","session_id":")" + session_id + R"(","sample_rate":16000})"));
    ws_.read(buffer_);
    if (beast::buffers_to_string(buffer_.data()).find("\"ack\"") == std::string::npos) {
      throw std::runtime_error("no ack for session_start");
    }
    buffer_.consume(buffer_.size());
    session_id_ = session_id;
  }

  // Starts streaming; the connection's io_context runs it to the end.
  void stream(const std::vector<std::vector<unsigned char>>* messages) {
    messages_ = messages;
    next_ = 0;
    done_ = false;
    write_next();
    read_next();
  }

  bool done() const { return done_; }
  const std::string& failure() const { return failure_; }
  std::size_t vad_events() const { return vad_events_; }

  // Ends the session and drops the connection.
  void end() {
    boost::system::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(R"({"type":"session_end","session_id":")" + session_id_ + R"("})"), ec);
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

 private:
  void write_next() {
    if (next_ > messages_->size()) return;
    const bool marker = next_ == messages_->size();
    static const std::string kMarker = "marker";
    const auto data = marker ? asio::buffer(kMarker) : asio::buffer((*messages_)[next_]);
    ws_.binary(!marker);
    ws_.async_write(data, [this](boost::system::error_code ec, std::size_t) {
      if (ec) return fail("write: " + ec.message());
      if (next_ == messages_->size()) ack_promptly();
      ++next_;
      write_next();
    });
  }

  // The server leaves Nagle's algorithm on, so a small reply waits for the
  // acknowledgement of the one before it; once the audio is sent, nothing
  // carries that acknowledgement but the delayed-ACK timer (40 ms on Linux),
  // which would end every run with a stall of the client's making. Where the
  // system allows it, acknowledgements go out at once (the mode does not
  // stick, so it is asked for again after every read and after the marker).
  void ack_promptly() {
#ifdef TCP_QUICKACK
    const int on = 1;
    ::setsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on,
                 sizeof on);
#endif
  }

  void read_next() {
    ws_.async_read(buffer_, [this](boost::system::error_code ec, std::size_t) {
      if (ec) return fail("read: " + ec.message());
      ack_promptly();
      const std::string text = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      if (text.find("\"type\":\"error\"") != std::string::npos) {
        done_ = true;
        return;
      }
      if (text.find("\"type\":\"vad\"") != std::string::npos) ++vad_events_;
      read_next();
    });
  }

  void fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
    done_ = true;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::string session_id_;
  const std::vector<std::vector<unsigned char>>* messages_ = nullptr;
  std::size_t next_ = 0;
  bool done_ = false;
  std::size_t vad_events_ = 0;
  std::string failure_;
};

// Several connections spread over a few client threads.
class Clients {
 public:
  Clients(int port, std::size_t count, const std::string& tag) {
    const std::size_t threads = std::min<std::size_t>(count, 4);
    for (std::size_t t = 0; t < threads; ++t) contexts_.push_back(std::make_unique<asio::io_context>(1));
    for (std::size_t i = 0; i < count; ++i) {
      connections_.push_back(
          std::make_unique<Connection>(*contexts_[i % threads], port, tag + "-" + std::to_string(i)));
    }
  }
  ~Clients() {
    for (auto& c : connections_) c->end();
  }

  // Streams `messages` on every connection at once; returns when every
  // marker is answered. Throws when a connection failed.
  void stream(const std::vector<std::vector<unsigned char>>& messages) {
    for (auto& c : connections_) c->stream(&messages);
    std::vector<std::thread> threads;
    for (auto& io : contexts_) {
      io->restart();
      threads.emplace_back([&io] { io->run(); });
    }
    for (auto& t : threads) t.join();
    for (auto& c : connections_) {
      if (!c->failure().empty() || !c->done()) throw std::runtime_error("stream failed: " + c->failure());
    }
  }

  std::size_t vad_events() const {
    std::size_t n = 0;
    for (const auto& c : connections_) n += c->vad_events();
    return n;
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

// ---- measurements -------------------------------------------------------------------

struct StreamRun {
  double wall = 0;        // seconds
  double cpu = 0;         // server CPU seconds
  double frames = 0;      // 512-sample frames handled by the server
  double audio = 0;       // seconds of audio sent, all connections together
  double switches = 0;    // server context switches
  double client_cpu = 0;  // this program's CPU seconds
  std::size_t vad_events = 0;
};

double own_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

StreamRun stream_run(Server& server, std::size_t connections, const std::vector<std::int16_t>& audio,
                     std::size_t message_samples, const std::string& tag) {
  Clients clients(server.port(), connections, tag);
  const auto messages = messages_of(audio, message_samples);
  StreamRun run;
  const double cpu0 = server.cpu_seconds();
  const double switches0 = server.context_switches();
  const double client0 = own_cpu_seconds();
  const auto t0 = Clock::now();
  clients.stream(messages);
  const auto t1 = Clock::now();
  run.client_cpu = own_cpu_seconds() - client0;
  run.cpu = server.cpu_seconds() - cpu0;
  run.switches = server.context_switches() - switches0;
  run.wall = std::chrono::duration<double>(t1 - t0).count();
  run.frames = static_cast<double>(connections * (audio.size() / kFrame));
  run.audio = static_cast<double>(connections * audio.size()) / kSampleRate;
  run.vad_events = clients.vad_events();
  return run;
}

struct MemoryRun {
  double idle = 0, streamed = 0, ended = 0;  // KiB per session
};

MemoryRun memory_run(const std::string& binary, const Env& settings, const std::string& dir,
                     const std::vector<std::int16_t>& speech) {
  constexpr std::size_t kSessions = 32;
  Server server(binary, settings, dir);
  {  // warm up the allocator and the server's first-use paths
    Clients warm(server.port(), 1, "warm");
    warm.stream(messages_of(take(speech, 2.0), kFrame));
  }
  const double before = server.rss_kib();
  MemoryRun run;
  {
    Clients clients(server.port(), kSessions, "mem");
    run.idle = (server.rss_kib() - before) / kSessions;
    clients.stream(messages_of(take(speech, 25.0), kFrame));
    run.streamed = (server.rss_kib() - before) / kSessions;
  }
  // The last clean-up of the server may still be under way.
  std::this_thread::sleep_for(200ms);
  run.ended = (server.rss_kib() - before) / kSessions;
  return run;
}

// ONNX Runtime directly: the same frames, the same session options and
// layout as the server's voice-activity model, one thread.
class BareVad {
 public:
  BareVad(Ort::Env& env, const std::string& path, bool v5) : v5_(v5), session_(nullptr) {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.SetIntraOpNumThreads(1);
    session_ = Ort::Session(env, path.c_str(), options);
  }

  // Thread CPU seconds per frame over `frames` frames of `audio`. With
  // `system_call`, one trivial system call comes before every frame, as a
  // server's receive does: on a machine whose kernel entries flush the
  // processor's address caches, that alone makes the next Run() dearer.
  double seconds_per_frame(const std::vector<std::int16_t>& audio, std::size_t frames,
                           bool system_call = false) {
    std::vector<float> h(2 * 64, 0.0f), c(2 * 64, 0.0f), state(2 * 128, 0.0f);
    std::vector<float> input(kFrame);
    std::int64_t sr = 16000;
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<std::int64_t, 2> input_shape{1, static_cast<std::int64_t>(kFrame)};
    const std::array<std::int64_t, 3> hidden_shape{2, 1, 64};
    const std::array<std::int64_t, 3> state_shape{2, 1, 128};
    static constexpr std::array<const char*, 4> kV4Inputs{"input", "sr", "h", "c"};
    static constexpr std::array<const char*, 3> kV4Outputs{"output", "hn", "cn"};
    static constexpr std::array<const char*, 3> kV5Inputs{"input", "sr", "state"};
    static constexpr std::array<const char*, 2> kV5Outputs{"output", "stateN"};
    float sink = 0;
    const double t0 = thread_cpu();
    for (std::size_t f = 0; f < frames; ++f) {
      if (system_call) sink += static_cast<float>(::getppid() == 0);
      const std::size_t at = (f * kFrame) % (audio.size() - kFrame);
      for (std::size_t i = 0; i < kFrame; ++i) input[i] = static_cast<float>(audio[at + i]) / 32768.0f;
      if (v5_) {
        std::array<Ort::Value, 3> inputs{
            Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), input_shape.data(), 2),
            Ort::Value::CreateTensor<std::int64_t>(memory, &sr, 1, nullptr, 0),
            Ort::Value::CreateTensor<float>(memory, state.data(), state.size(), state_shape.data(), 3)};
        auto out = session_.Run(Ort::RunOptions{nullptr}, kV5Inputs.data(), inputs.data(), inputs.size(),
                                kV5Outputs.data(), kV5Outputs.size());
        sink += out[0].GetTensorData<float>()[0];
        const float* s = out[1].GetTensorData<float>();
        std::copy(s, s + state.size(), state.begin());
      } else {
        std::array<Ort::Value, 4> inputs{
            Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), input_shape.data(), 2),
            Ort::Value::CreateTensor<std::int64_t>(memory, &sr, 1, nullptr, 0),
            Ort::Value::CreateTensor<float>(memory, h.data(), h.size(), hidden_shape.data(), 3),
            Ort::Value::CreateTensor<float>(memory, c.data(), c.size(), hidden_shape.data(), 3)};
        auto out = session_.Run(Ort::RunOptions{nullptr}, kV4Inputs.data(), inputs.data(), inputs.size(),
                                kV4Outputs.data(), kV4Outputs.size());
        sink += out[0].GetTensorData<float>()[0];
        const float* hn = out[1].GetTensorData<float>();
        const float* cn = out[2].GetTensorData<float>();
        std::copy(hn, hn + h.size(), h.begin());
        std::copy(cn, cn + c.size(), c.begin());
      }
    }
    const double t1 = thread_cpu();
    if (std::isnan(sink)) std::cerr << "(NaN probability)\n";
    return (t1 - t0) / static_cast<double>(frames);
  }

 private:
  static double thread_cpu() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }

  bool v5_;
  Ort::Session session_;
};

// ---- report -------------------------------------------------------------------------

struct Variant {
  std::string label;
  std::string binary;
  Env settings;  // on top of the defaults
};

using Samples = std::map<std::string, std::vector<double>>;  // measure -> one value per round

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::optional<std::string> baseline;
  bool one_worker = false;
  int soak = 0, soak_sessions = 8;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(arg.c_str() + 9));
    } else if (arg.rfind("--baseline=", 0) == 0) {
      baseline = arg.substr(11);
    } else if (arg == "--one-worker") {
      one_worker = true;
    } else if (arg.rfind("--soak=", 0) == 0) {
      soak = std::max(1, std::atoi(arg.c_str() + 7));
    } else if (arg.rfind("--soak-sessions=", 0) == 0) {
      soak_sessions = std::max(1, std::atoi(arg.c_str() + 16));
    } else {
      std::cerr << "usage: " << argv[0]
                << " [--rounds=N] [--baseline=PATH] [--one-worker] | --soak=N [--soak-sessions=K]\n";
      return 2;
    }
  }
  const std::string v4_path = kModels + "/silero_vad.onnx";
  const std::string v5_path = kModels + "/silero_vad_v5.onnx";
  if (!std::filesystem::exists(v4_path) || !std::filesystem::exists(v5_path)) {
    std::cerr << "the Silero models are missing under " << kModels << " (run scripts/setup.sh)\n";
    return 1;
  }

  std::vector<Variant> variants{{"this build", TARNWELL_BINARY, {}}};
  if (baseline) variants.push_back({"baseline", *baseline, {}});
  if (one_worker) {
    const std::size_t n = variants.size();
    for (std::size_t i = 0; i < n; ++i) {
      variants.push_back(
          {variants[i].label + ", 1 worker", variants[i].binary, {{"TARNWELL_WORKER_THREADS", "1"}}});
    }
  }

  char pattern[] = "/tmp/tarnwell-e2e-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  std::string source;
  const auto speech = speech_audio(dir, source);

  if (soak > 0) {
    std::filesystem::create_directories(dir + "/soak");
    Env settings;
    if (const char* vad = std::getenv("SOAK_VAD")) settings["VAD_MODEL_PATH"] = vad;
    if (const char* workers = std::getenv("SOAK_WORKERS")) settings["TARNWELL_WORKER_THREADS"] = workers;
    Server server(TARNWELL_BINARY, settings, dir + "/soak");
    std::cout << "server pid " << server.pid() << std::endl;
    const char* seconds = std::getenv("SOAK_SECONDS");
    const auto audio = take(speech, seconds ? std::atof(seconds) : 400.0 / soak_sessions);
    for (int i = 0; i < soak; ++i) {
      const StreamRun run = stream_run(server, static_cast<std::size_t>(soak_sessions), audio, kFrame,
                                       "soak" + std::to_string(i));
      std::cout << fixed(run.audio / run.wall, 0) << "x real time, server busy "
                << fixed(run.cpu / run.wall, 2) << ", us/frame " << fixed(run.cpu / run.frames * 1e6, 2)
                << std::endl;
    }
    std::filesystem::remove_all(dir);
    return 0;
  }

  // Audio per measurement.
  const auto long_audio = take(speech, 400.0);  // one stub connection, 12,500 frames
  const auto model_audio = take(speech, 96.0);  // one model connection, 3,000 frames
  const auto audio_8 = take(speech, 50.0);      // each of 8 connections
  const auto audio_32 = take(speech, 12.5);     // each of 32 connections
  constexpr std::size_t kBareFrames = 3000;

  Ort::Env ort_env(ORT_LOGGING_LEVEL_WARNING, "bench");
  BareVad bare_v4(ort_env, v4_path, false);
  BareVad bare_v5(ort_env, v5_path, true);

  struct Running {
    std::unique_ptr<Server> stub, v4, v5;
  };
  std::vector<Running> servers;
  for (const auto& variant : variants) {
    Running r;
    const std::string base = dir + "/" + std::to_string(servers.size());
    for (const char* sub : {"-stub", "-v4", "-v5", "-mem"}) std::filesystem::create_directories(base + sub);
    Env v4 = variant.settings, v5 = variant.settings;
    v4["VAD_MODEL_PATH"] = v4_path;
    v5["VAD_MODEL_PATH"] = v5_path;
    v5["VAD_MODEL_VERSION"] = "v5";
    r.stub = std::make_unique<Server>(variant.binary, variant.settings, base + "-stub");
    r.v4 = std::make_unique<Server>(variant.binary, v4, base + "-v4");
    r.v5 = std::make_unique<Server>(variant.binary, v5, base + "-v5");
    servers.push_back(std::move(r));
  }

  std::vector<Samples> samples(variants.size());
  std::map<std::string, std::vector<std::size_t>> events;  // per variant: vad events of the stub run
  for (int round = 0; round < rounds; ++round) {
    std::cerr << "round " << round + 1 << "/" << rounds << "\n";
    // Alternate the order of the variants from round to round.
    for (std::size_t k = 0; k < variants.size(); ++k) {
      const std::size_t v = round % 2 ? variants.size() - 1 - k : k;
      auto& s = samples[v];
      auto& srv = servers[v];
      const std::string tag = "r" + std::to_string(round);

      // The bare loops run right beside the server runs they are compared
      // with, so that both see the same machine.
      const StreamRun stub = stream_run(*srv.stub, 1, long_audio, kFrame, tag + "-stub");
      const double bare_v4_us = bare_v4.seconds_per_frame(model_audio, kBareFrames) * 1e6;
      const double bare_v4_call_us = bare_v4.seconds_per_frame(model_audio, kBareFrames, true) * 1e6;
      const StreamRun v4 = stream_run(*srv.v4, 1, model_audio, kFrame, tag + "-v4");
      const double bare_v5_us = bare_v5.seconds_per_frame(model_audio, kBareFrames) * 1e6;
      const double bare_v5_call_us = bare_v5.seconds_per_frame(model_audio, kBareFrames, true) * 1e6;
      const StreamRun v5 = stream_run(*srv.v5, 1, model_audio, kFrame, tag + "-v5");
      const StreamRun big = stream_run(*srv.stub, 1, long_audio, 1600, tag + "-1600");
      const StreamRun eight = stream_run(*srv.stub, 8, audio_8, kFrame, tag + "-8");
      const StreamRun many = stream_run(*srv.stub, 32, audio_32, kFrame, tag + "-32");
      const MemoryRun memory = memory_run(variants[v].binary, variants[v].settings,
                                          dir + "/" + std::to_string(v) + "-mem", speech);

      const double stub_us = stub.cpu / stub.frames * 1e6;
      const double v4_us = v4.cpu / v4.frames * 1e6;
      const double v5_us = v5.cpu / v5.frames * 1e6;
      s["cpu stub"].push_back(stub_us);
      s["cpu V4"].push_back(v4_us);
      s["cpu V5"].push_back(v5_us);
      s["share V4"].push_back(v4_us - stub_us);
      s["share V5"].push_back(v5_us - stub_us);
      s["bare V4"].push_back(bare_v4_us);
      s["bare V5"].push_back(bare_v5_us);
      s["share V4 / bare"].push_back((v4_us - stub_us) / bare_v4_us);
      s["share V5 / bare"].push_back((v5_us - stub_us) / bare_v5_us);
      s["bare V4 call"].push_back(bare_v4_call_us);
      s["bare V5 call"].push_back(bare_v5_call_us);
      s["share V4 / bare call"].push_back((v4_us - stub_us) / bare_v4_call_us);
      s["share V5 / bare call"].push_back((v5_us - stub_us) / bare_v5_call_us);
      s["rt 512"].push_back(stub.audio / stub.wall);
      s["rt 1600"].push_back(big.audio / big.wall);
      s["rt 8"].push_back(eight.audio / eight.wall);
      s["rt 32"].push_back(many.audio / many.wall);
      s["client rt 512"].push_back(stub.client_cpu / stub.wall);
      s["client rt 8"].push_back(eight.client_cpu / eight.wall);
      s["server rt 512"].push_back(stub.cpu / stub.wall);
      s["server rt 8"].push_back(eight.cpu / eight.wall);
      s["switches stub"].push_back(stub.switches / stub.frames);
      s["switches V4"].push_back(v4.switches / v4.frames);
      s["rss idle"].push_back(memory.idle);
      s["rss 25 s"].push_back(memory.streamed);
      s["rss ended"].push_back(memory.ended);
      events[variants[v].label].push_back(stub.vad_events);
    }
  }
  servers.clear();
  std::filesystem::remove_all(dir);

  struct Row {
    std::string key, title;
    int digits;
    bool percent_over_one = false;  // shown as "+x %" of the bare Run()
  };
  const std::vector<Row> rows = {
      {"cpu stub", "server CPU per frame, stub (us)", 2},
      {"cpu V4", "server CPU per frame, V4 (us)", 2},
      {"cpu V5", "server CPU per frame, V5 (us)", 2},
      {"bare V4", "bare Run() per frame, V4, beside (us)", 2},
      {"bare V5", "bare Run() per frame, V5, beside (us)", 2},
      {"share V4", "V4 model share: V4 - stub (us)", 2},
      {"share V5", "V5 model share: V5 - stub (us)", 2},
      {"share V4 / bare", "V4 share over bare Run()", 1, true},
      {"share V5 / bare", "V5 share over bare Run()", 1, true},
      {"bare V4 call", "bare Run() after a system call, V4 (us)", 2},
      {"bare V5 call", "bare Run() after a system call, V5 (us)", 2},
      {"share V4 / bare call", "V4 share over Run() after a system call", 1, true},
      {"share V5 / bare call", "V5 share over Run() after a system call", 1, true},
      {"rt 512", "1 connection, 512-sample msgs (x real time)", 0},
      {"rt 1600", "1 connection, 1600-sample msgs (x real time)", 0},
      {"rt 8", "8 sessions, aggregate (x real time)", 0},
      {"rt 32", "32 sessions, aggregate (x real time)", 0},
      {"server rt 512", "server CPUs busy, 1 connection 512", 2},
      {"client rt 512", "client CPUs busy, 1 connection 512", 2},
      {"server rt 8", "server CPUs busy, 8 sessions", 2},
      {"client rt 8", "client CPUs busy, 8 sessions", 2},
      {"switches stub", "context switches per frame, stub", 3},
      {"switches V4", "context switches per frame, V4", 3},
      {"rss idle", "RSS per session, no audio (KiB)", 1},
      {"rss 25 s", "RSS per session, after 25 s of audio (KiB)", 1},
      {"rss ended", "RSS per session, after the sessions ended (KiB)", 1},
  };

  std::cout << "tarnwell end-to-end: " << rounds << " interleaved rounds, medians; audio: " << source << " ("
            << fixed(static_cast<double>(speech.size()) / kSampleRate, 1) << " s, looped)\n";
  for (std::size_t v = 0; v < variants.size(); ++v) {
    std::cout << "  [" << v << "] " << variants[v].label << ": " << variants[v].binary;
    for (const auto& [k, val] : variants[v].settings) std::cout << " " << k << "=" << val;
    std::cout << "\n";
  }
  std::cout << "\n";
  constexpr std::size_t kTitle = 50, kColumn = 14;
  std::cout << pad("measure", kTitle, true);
  for (std::size_t v = 0; v < variants.size(); ++v) std::cout << pad("[" + std::to_string(v) + "]", kColumn);
  for (std::size_t v = 1; v < variants.size(); ++v) {
    std::cout << pad("[0]/[" + std::to_string(v) + "]", kColumn);
  }
  std::cout << "\n";
  for (const auto& row : rows) {
    std::cout << pad(row.title, kTitle, true);
    std::vector<double> medians;
    for (std::size_t v = 0; v < variants.size(); ++v) {
      const double m = median(samples[v][row.key]);
      medians.push_back(m);
      std::cout << pad(row.percent_over_one ? (m >= 1 ? "+" : "") + fixed((m - 1) * 100, row.digits) + " %"
                                            : fixed(m, row.digits),
                       kColumn);
    }
    for (std::size_t v = 1; v < variants.size(); ++v) {
      std::cout << pad(row.percent_over_one ? "" : fixed(medians[0] / medians[v], 3), kColumn);
    }
    std::cout << "\n";
  }
  std::cout << "\nvad events in each stub run (the same for every build when its events are unchanged):\n";
  for (const auto& [label, counts] : events) {
    std::cout << "  " << label << ":";
    for (auto n : counts) std::cout << " " << n;
    std::cout << "\n";
  }
  return 0;
}
