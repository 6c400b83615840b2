// How long what is not audio waits while audio is being worked on: a real
// `tarnwell` process (real V5 model, end-of-turn stub, 8 workers unless
// told) on loopback, measured in interleaved rounds, medians reported.
//
// 1. While one connection's 16 MiB binary message (8,388,608 samples of quiet
//    noise, one 16 MiB frame) is being handled, from ~300 ms after it was
//    sent:
//    a. GET /health on 8 new connections in a row, each from connect to the
//       whole response (max and median of the 8);
//    b. the 101 of a new WebSocket upgrade, from the request to the 101;
//    c. the "error" reply to a bad text message ("x") on a connection with
//       no session, opened before the audio and idle since.
//    The busy connection sends "x" right after its audio; its "error" reply
//    comes once the audio is handled. It must come after the measures above,
//    or the work was no longer in progress while they ran: every round says
//    whether it did.
// 2. The parent watchdog: `tarnwell` started by an intermediate shell that
//    this program then kills while a 64 MiB message (4 frames of 16 MiB) is
//    being handled; reported is the time from the shell's reaping (the
//    moment the parent is gone from the process table) to `tarnwell`'s exit.
//    On Linux this program adopts the orphan (a child subreaper) and reaps
//    it; elsewhere it polls until the process no longer exists (the system
//    reaps orphans at once), which reads the exit a little later.
//
// Usage: tarnwell_control_plane_bench [--binary=PATH] [--baseline=PATH]
//        [--rounds=N] [--workers=N]
#include "bench_table.h"
#include "child_process.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench_table::fixed;
using bench_table::median;
using bench_table::pad;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kFrameBytes = std::size_t{16} << 20;  // the server's frame limit
constexpr auto kSettle = 300ms;                             // from sending the audio to measuring
constexpr auto kPatience = 120s;                            // for any one reply

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Low-level noise as 16-bit little-endian PCM: well below speech for the VAD.
std::vector<unsigned char> noise_pcm(std::size_t samples) {
  std::vector<unsigned char> out(2 * samples);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < samples; ++i) {
    state = state * 1664525u + 1013904223u;
    const auto v =
        static_cast<std::uint16_t>(static_cast<std::int16_t>((static_cast<int>(state >> 24) - 128) / 8));
    out[2 * i] = static_cast<unsigned char>(v & 0xff);
    out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
  }
  return out;
}

// ---- raw HTTP on loopback ---------------------------------------------------------

class Socket {
 public:
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect failed");
    }
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  void send_all(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }

  // Reads until `complete` says the bytes so far are enough, or the peer
  // closes; throws when kPatience passes first.
  std::string read_until(const std::function<bool(const std::string&)>& complete) {
    const auto deadline = Clock::now() + kPatience;
    std::string got;
    char buf[4096];
    while (!complete(got)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) throw std::runtime_error("no response in time");
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
};

// A whole HTTP response: its head and the body its Content-Length announces.
bool whole_response(const std::string& got) {
  const auto head_end = got.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  std::string head = got.substr(0, head_end);
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto field = head.find("\r\ncontent-length:");
  const std::size_t length = field == std::string::npos ? 0 : std::stoul(head.substr(field + 17));
  return got.size() >= head_end + 4 + length;
}

// GET /health on a new connection: milliseconds from connect to the whole
// response.
double health_ms(int port) {
  const auto start = Clock::now();
  Socket s(port);
  s.send_all("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::string response = s.read_until(whole_response);
  const double ms = ms_since(start);
  if (response.rfind("HTTP/1.1 200", 0) != 0) throw std::runtime_error("/health answered: " + response);
  return ms;
}

// Milliseconds from an upgrade request on a fresh connection to its 101.
double upgrade_ms(int port) {
  Socket s(port);
  const auto start = Clock::now();
  s.send_all(
      "GET /ws/audio-stream HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  const std::string response =
      s.read_until([](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; });
  const double ms = ms_since(start);
  if (response.rfind("HTTP/1.1 101", 0) != 0) throw std::runtime_error("upgrade answered: " + response);
  return ms;
}

// ---- WebSocket client ------------------------------------------------------------

// One connection to "/ws/audio-stream" on its own io_context; every operation
// gives up after kPatience instead of hanging on a stuck server.
class WsClient {
 public:
  explicit WsClient(int port) : ws_(io_) {
    auto& tcp = beast::get_lowest_layer(ws_);
    tcp.connect(
        asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)));
    tcp.socket().set_option(asio::ip::tcp::no_delay(true));
    ws_.auto_fragment(false);  // each write_some below is one frame
    check(complete([&](auto handler) {
            ws_.async_handshake("127.0.0.1:" + std::to_string(port), "/ws/audio-stream", handler);
          }),
          "handshake");
  }

  void send_text(const std::string& text) {
    ws_.text(true);
    check(complete([&](auto handler) { ws_.async_write(asio::buffer(text), handler); }), "write");
  }

  // One binary message in frames of at most kFrameBytes.
  void send_binary(const std::vector<unsigned char>& bytes) {
    ws_.binary(true);
    for (std::size_t at = 0; at < bytes.size(); at += kFrameBytes) {
      const std::size_t n = std::min(kFrameBytes, bytes.size() - at);
      const bool last = at + n == bytes.size();
      check(complete([&](auto handler) {
              ws_.async_write_some(last, asio::buffer(bytes.data() + at, n), handler);
            }),
            "write");
    }
  }

  // The next message from the server (as text).
  std::string read() {
    buffer_.consume(buffer_.size());
    check(complete([&](auto handler) { ws_.async_read(buffer_, handler); }), "read");
    return beast::buffers_to_string(buffer_.data());
  }

  // Reads until a message of the given "type" comes; the others are skipped.
  std::string read_type(const std::string& type) {
    for (;;) {
      std::string message = read();
      if (message.find("\"type\":\"" + type + "\"") != std::string::npos) return message;
    }
  }

  void start_session(const std::string& id) {
    send_text(R"({"type":"session_start","session_id":")" + id + R"(","sample_rate":16000})");
    read_type("ack");
  }

 private:
  template <class Start>
  boost::system::error_code complete(Start start) {
    boost::system::error_code result;
    bool done = false;
    start([&](boost::system::error_code ec, auto...) {
      result = ec;
      done = true;
    });
    io_.restart();
    io_.run_for(kPatience);
    if (done) return result;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    io_.restart();
    io_.run();
    return asio::error::timed_out;
  }

  static void check(boost::system::error_code ec, const char* what) {
    if (ec) throw std::runtime_error(std::string("websocket ") + what + ": " + ec.message());
  }

  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
};

// ---- the server process ------------------------------------------------------------

struct Settings {
  std::string binary;
  int workers = 8;
};

// `tarnwell` with the V5 model, its output in files under `dir`: either
// the shell's own process (exec), or the child of a shell that stays around
// as its parent until end_parent().
class Server {
 public:
  Server(const Settings& settings, const std::string& dir, bool under_shell) : dir_(dir) {
    std::filesystem::create_directories(dir);
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (start(settings, under_shell)) return;
      stop();
    }
    throw std::runtime_error(settings.binary + " did not start: " + read_file(dir + "/stderr.log"));
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  std::string log() const { return read_file(dir_ + "/stdout.log"); }

  // Kills the shell and reaps it: from here on the parent is gone.
  void end_parent() {
    shell_->kill(SIGKILL);
    shell_->wait(10s);
  }

  // Milliseconds until `tarnwell` (whose parent has gone) exits, or none
  // within `limit`.
  std::optional<double> wait_exit(std::chrono::milliseconds limit, bool reaper) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
      int status = 0;
      const pid_t got = reaper ? ::waitpid(pid_, &status, WNOHANG) : -1;
      if (got == pid_ || (got < 0 && ::kill(pid_, 0) != 0 && errno == ESRCH)) {
        const double ms = ms_since(start);
        pid_ = -1;
        return ms;
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

 private:
  bool start(const Settings& settings, bool under_shell) {
    port_ = testing_support::free_port();
    const std::map<std::string, std::optional<std::string>> env{
        {"TARNWELL_PORT", std::to_string(port_)},
        {"VAD_MODEL_PATH", std::string(SIDECARS_ROOT) + "/models/silero_vad_v5.onnx"},
        {"VAD_MODEL_VERSION", "v5"},
        {"EOT_MODEL_PATH", "/nonexistent/smart_turn_v3.onnx"},
        {"DENOISE_MODEL_DIR", dir_ + "/no-denoiser"},
        {"TARNWELL_WORKER_THREADS", std::to_string(settings.workers)},
        {"TARNWELL_LOG", std::nullopt},
    };
    const std::string redirect = "\"$0\" >\"$1\" 2>\"$2\" </dev/null";
    const std::string script = under_shell ? redirect + " & echo pid=$!; read x" : "exec " + redirect;
    std::filesystem::remove(dir_ + "/stderr.log");
    shell_ = std::make_unique<testing_support::ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", script, settings.binary, dir_ + "/stdout.log",
                                 dir_ + "/stderr.log"},
        env);
    pid_ = shell_->pid();
    if (under_shell) {
      const auto line = shell_->wait_for_line("pid=", 10s);
      if (!line) return false;
      pid_ = std::stoi(line->substr(4));
    }
    // The listening line comes before the socket: wait until it accepts, or
    // until something on standard error says it never will.
    const auto deadline = Clock::now() + 60s;
    while (log().find("tarnwell listening on") == std::string::npos) {
      if (Clock::now() > deadline || !read_file(dir_ + "/stderr.log").empty()) return false;
      std::this_thread::sleep_for(20ms);
    }
    return testing_support::wait_until_accepting(port_, 30s,
                                                 [this] { return !read_file(dir_ + "/stderr.log").empty(); });
  }

  void stop() {
    if (pid_ > 0 && shell_ && pid_ != shell_->pid()) {
      ::kill(pid_, SIGKILL);
      shell_.reset();
      ::waitpid(pid_, nullptr, 0);  // adopted here once the shell is gone; else not ours to reap
    }
    shell_.reset();
    pid_ = -1;
  }

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::unique_ptr<testing_support::ChildProcess> shell_;
};

// ---- the measures ----------------------------------------------------------------

using Samples = std::map<std::string, std::vector<double>>;

// First measure: what waits while one connection's audio is handled.
void measure_while_busy(const Settings& settings, const std::string& dir,
                        const std::vector<unsigned char>& audio, Samples& s) {
  Server server(settings, dir, false);
  WsClient busy(server.port());
  busy.start_session("busy");
  WsClient idle(server.port());

  const auto sent = [&] {
    busy.send_binary(audio);
    busy.send_text("x");  // answered once the audio before it is handled
    return Clock::now();
  }();
  std::optional<Clock::time_point> busy_reply;
  std::string busy_failure;
  // The reader runs on the busy connection's own io_context, beside the
  // measures on this thread.
  std::thread reader([&] {
    try {
      busy.read_type("error");
      busy_reply = Clock::now();
    } catch (const std::exception& e) {
      busy_failure = e.what();
    }
  });
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{reader};
  std::this_thread::sleep_until(sent + kSettle);

  std::vector<double> health;
  for (int i = 0; i < 8; ++i) health.push_back(health_ms(server.port()));
  const double upgrade = upgrade_ms(server.port());
  const auto ask = Clock::now();
  idle.send_text("x");
  idle.read_type("error");
  const double idle_error = ms_since(ask);
  const auto measured = Clock::now();
  reader.join();
  if (!busy_reply) throw std::runtime_error("the busy connection's reply: " + busy_failure);

  s["health max"].push_back(*std::max_element(health.begin(), health.end()));
  s["health median"].push_back(median(health));
  s["upgrade"].push_back(upgrade);
  s["idle error"].push_back(idle_error);
  s["busy handled"].push_back(std::chrono::duration<double, std::milli>(*busy_reply - sent).count());
  const double margin = std::chrono::duration<double, std::milli>(*busy_reply - measured).count();
  s["busy after"].push_back(margin);
  s["in progress"].push_back(margin > 0 ? 1 : 0);
}

// Second measure: from the parent's end to the exit, with audio in progress.
void measure_watchdog(const Settings& settings, const std::string& dir,
                      const std::vector<unsigned char>& audio, bool reaper, Samples& s) {
  Server server(settings, dir, true);
  WsClient client(server.port());
  client.start_session("watchdog");
  client.send_binary(audio);
  std::this_thread::sleep_for(kSettle);
  server.end_parent();
  const auto exit_ms = server.wait_exit(60s, reaper);
  s["watchdog"].push_back(exit_ms.value_or(60000));
  s["watchdog missed"].push_back(exit_ms ? 0 : 1);
  const std::string log = server.log();
  const bool said = log.find("parent process gone") != std::string::npos ||
                    log.find("parent orphaned us") != std::string::npos;
  s["watchdog silent"].push_back(exit_ms && !said ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  Settings current{TARNWELL_BINARY};
  std::optional<std::string> baseline;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--binary=", 0) == 0) {
      current.binary = arg.substr(9);
    } else if (arg.rfind("--baseline=", 0) == 0) {
      baseline = arg.substr(11);
    } else if (arg.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(arg.c_str() + 9));
    } else if (arg.rfind("--workers=", 0) == 0) {
      current.workers = std::max(1, std::atoi(arg.c_str() + 10));
    } else {
      std::cerr << "usage: " << argv[0] << " [--binary=PATH] [--baseline=PATH] [--rounds=N] [--workers=N]\n";
      return 2;
    }
  }
  if (!std::filesystem::exists(std::string(SIDECARS_ROOT) + "/models/silero_vad_v5.onnx")) {
    std::cerr << "models/silero_vad_v5.onnx is missing (run scripts/setup.sh)\n";
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  bool reaper = false;
#if defined(__linux__)
  reaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
#endif

  std::vector<Settings> builds{current};
  if (baseline) builds.push_back({*baseline, current.workers});
  const auto audio = noise_pcm(std::size_t{8} << 20);        // 16 MiB
  const auto long_audio = noise_pcm(std::size_t{32} << 20);  // 64 MiB
  char pattern[] = "/tmp/tarnwell-control-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;

  std::vector<Samples> samples(builds.size());
  try {
    for (int round = 0; round < rounds; ++round) {
      std::cerr << "round " << round + 1 << "/" << rounds << "\n";
      for (std::size_t k = 0; k < builds.size(); ++k) {
        const std::size_t b = round % 2 ? builds.size() - 1 - k : k;
        const std::string tag = dir + "/" + std::to_string(round) + "-" + std::to_string(b);
        measure_while_busy(builds[b], tag + "-busy", audio, samples[b]);
        measure_watchdog(builds[b], tag + "-watchdog", long_audio, reaper, samples[b]);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "failed: " << e.what() << "\n";
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::filesystem::remove_all(dir);

  struct Row {
    std::string key, title, target;
    bool ratio = true;
  };
  const std::vector<Row> rows = {
      {"health max", "GET /health, new connection, max of 8 (ms)", "<= 50"},
      {"health median", "GET /health, new connection, median of 8 (ms)", "<= 50"},
      {"upgrade", "upgrade request -> 101 (ms)", "<= 50"},
      {"idle error", "\"x\" -> \"error\", idle connection (ms)", "<= 50"},
      {"busy handled", "busy: 16 MiB sent -> its \"error\" (ms)", ""},
      {"busy after", "busy: measures done -> its \"error\" (ms)", "> 0", false},
      {"watchdog", "watchdog: parent gone -> exit, 64 MiB busy (ms)", "<= 2500"},
  };
  std::cout << "tarnwell control plane: " << rounds
            << " interleaved rounds, medians; V5 model, stub end-of-turn, " << current.workers
            << " workers\n";
  const std::vector<std::string> labels{"new", "baseline"};
  for (std::size_t b = 0; b < builds.size(); ++b)
    std::cout << "  " << labels[b] << ": " << builds[b].binary << "\n";
  std::cout << "\n";
  constexpr std::size_t kTitle = 50, kColumn = 11;
  std::cout << pad("measure", kTitle, true) << pad("target", kColumn);
  for (std::size_t b = 0; b < builds.size(); ++b) std::cout << pad(labels[b], kColumn);
  if (builds.size() > 1) std::cout << pad("new/baseline", kColumn + 3);
  std::cout << "\n";
  for (const auto& row : rows) {
    std::cout << pad(row.title, kTitle, true) << pad(row.target, kColumn);
    std::vector<double> medians;
    for (std::size_t b = 0; b < builds.size(); ++b) {
      medians.push_back(median(samples[b][row.key]));
      std::cout << pad(fixed(medians.back(), 1), kColumn);
    }
    if (builds.size() > 1) {
      const bool ratio = row.ratio && medians[0] > 0 && medians[1] > 0;
      std::cout << pad(ratio ? fixed(medians[0] / medians[1], 3) : "-", kColumn + 3);
    }
    std::cout << "\n";
  }
  std::cout << "\n";
  for (std::size_t b = 0; b < builds.size(); ++b) {
    const auto& in_progress = samples[b]["in progress"];
    const auto busy_rounds = std::count(in_progress.begin(), in_progress.end(), 1.0);
    std::cout << labels[b] << ": the audio was still in progress after the measures in " << busy_rounds << "/"
              << in_progress.size() << " rounds";
    if (busy_rounds < static_cast<long>(in_progress.size())) {
      std::cout << " (otherwise its reply came first: those measures waited for the audio)";
    }
    const auto& missed = samples[b]["watchdog missed"];
    const auto misses = std::count(missed.begin(), missed.end(), 1.0);
    if (misses > 0) std::cout << "; no exit within 60 s after the parent's end in " << misses << " rounds";
    const auto& silent = samples[b]["watchdog silent"];
    const auto unexplained = std::count(silent.begin(), silent.end(), 1.0);
    if (unexplained > 0) {
      std::cout << "; " << unexplained << " exits without the watchdog's line in the log (not its doing?)";
    }
    std::cout << "\n";
  }
  if (!reaper) std::cout << "(exits read by polling for the process: no child subreaper here)\n";
  return 0;
}
