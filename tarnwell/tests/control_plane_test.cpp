// What must never wait behind another connection's audio work, through the
// real program with the real voice-activity model: the health probe, a new
// upgrade's 101, the control replies of a connection on another thread, and
// the parent watchdog. A large audio message keeps one connection's thread
// busy for seconds; each of these must be served before that connection's own
// next reply, which comes only once its audio is done.
#include "session_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <chrono>
#include <cstdint>
#include <future>
#include <signal.h>
#include <string>
#include <thread>

namespace {

using namespace session_support;
using Clock = std::chrono::steady_clock;

const std::string kModelsDir = std::string(SIDECARS_ROOT) + "/models";

nlohmann::json start(const std::string& id) {
  return {{"type", "session_start"}, {"session_id", id}, {"sample_rate", 16000}};
}

// One GET /health on a new connection; the status line, or "" on failure.
std::string health_status(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

// Audio messages of 16 MiB and of 64 MiB, the largest frame and the largest
// message: seconds of voice-activity inference each.
const std::vector<unsigned char>& audio_message(std::size_t mib) {
  static const auto sixteen = constant_pcm(std::size_t{8} << 20, 0);
  static const auto sixty_four = constant_pcm(std::size_t{32} << 20, 0);
  return mib == 64 ? sixty_four : sixteen;
}

// On a connection of its own: a 16 MiB audio message, then one of
// `last_mib`, then a text that does not parse; `replied_at` is set when the
// "error" reply to that text arrives, i.e. once the audio has been worked
// through.
class BusyConnection {
 public:
  BusyConnection(int port, std::size_t last_mib) : client_(port) {
    client_.send_json(start("busy"));
    if (client_.read_json()["type"] != "ack") throw std::runtime_error("no ack");
    // The server reads a message only once it is done with the one before,
    // so the sends wait for the audio work: they run beside the test. Once the
    // second send has returned, the first message has been worked through and
    // the second has been read: it is being worked on.
    reader_ = std::thread([this, last_mib] {
      try {
        client_.send_binary(audio_message(16));
        client_.send_binary(audio_message(last_mib));
        under_way_.set_value();
        client_.send_text("marker");
        replied_ = !client_.read(300s).error;
      } catch (const boost::system::system_error&) {
        replied_ = false;  // the connection ended under the sends
        under_way_.set_value();
      }
      replied_at_ = Clock::now();
    });
  }
  ~BusyConnection() {
    if (reader_.joinable()) reader_.join();
  }

  // Returns once the server is working on audio of this connection's.
  void wait_under_way() { under_way_.get_future().wait(); }

  // Waits for the reply (or the end of the connection).
  void wait() {
    if (reader_.joinable()) reader_.join();
  }
  bool replied() const { return replied_; }
  Clock::time_point replied_at() const { return replied_at_; }

 private:
  Client client_;
  std::promise<void> under_way_;
  std::thread reader_;
  bool replied_ = false;
  Clock::time_point replied_at_{};
};

TEST(ControlPlane, NothingWaitsBehindAnotherConnectionsAudio) {
  ServerOptions options;
  options.vad_path = kModelsDir + "/silero_vad_v5.onnx";
  options.vad_version = "v5";
  options.env["TARNWELL_WORKER_THREADS"] = "3";  // HTTP on one, connections on two
  Server server(options);
  Client idle(server.port());  // no session; lives on the other connection thread

  BusyConnection busy(server.port(), 16);
  busy.wait_under_way();
  std::this_thread::sleep_for(300ms);  // the last message is being worked on
  const auto asked_at = Clock::now();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(health_status(server.port()), "HTTP/1.1 200 OK") << i;
  Client upgraded(server.port());  // constructed once its 101 has been read
  idle.send_text("x");
  const auto reply = idle.read_json();
  EXPECT_EQ(reply["type"], "error");
  const auto served_at = Clock::now();

  busy.wait();
  ASSERT_TRUE(busy.replied());
  ASSERT_LT(asked_at, busy.replied_at()) << "the audio was worked through before the test asked";
  EXPECT_LT(served_at, busy.replied_at()) << "served only after the other connection's audio";
}

#if defined(__linux__)
// The test process adopts orphans, so it can watch tarnwell after the shell
// that started it has gone.
TEST(ControlPlane, WatchdogEndsTheProcessWhileAudioIsWorkedOn) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const int port = testing_support::free_port();
  const std::string script =
      std::string("\"") + TARNWELL_BINARY + "\" </dev/null >/dev/null & echo pid=$!; read x";
  testing_support::ChildProcess shell({"/bin/sh", "-c", script},
                                      {{"TARNWELL_PORT", std::to_string(port)},
                                       {"VAD_MODEL_PATH", kModelsDir + "/silero_vad_v5.onnx"},
                                       {"VAD_MODEL_VERSION", "v5"},
                                       {"EOT_MODEL_PATH", "/nonexistent/smart_turn_v3.onnx"},
                                       {"DENOISE_MODEL_DIR", "/nonexistent"},
                                       {"TARNWELL_WORKER_THREADS", "2"},
                                       {"TARNWELL_LOG", std::nullopt}});
  const auto pid_line = shell.wait_for_line("pid=", 30s);
  ASSERT_TRUE(pid_line.has_value());
  const pid_t tarnwell = std::stoi(pid_line->substr(4));
  ASSERT_TRUE(testing_support::wait_until_accepting(port, 60s, [] { return false; }));

  {
    BusyConnection busy(port, 64);  // far longer than two watchdog periods
    busy.wait_under_way();
    shell.close_stdin();
    EXPECT_TRUE(shell.wait(10s).exited);
    busy.wait();
    EXPECT_FALSE(busy.replied()) << "the process outlived the audio work";
  }
  int status = 0;
  pid_t got = 0;
  const auto deadline = Clock::now() + 60s;
  while ((got = ::waitpid(tarnwell, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  if (got == 0) ::kill(tarnwell, SIGKILL), ::waitpid(tarnwell, &status, 0);
  ASSERT_EQ(got, tarnwell);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}
#endif

}  // namespace
