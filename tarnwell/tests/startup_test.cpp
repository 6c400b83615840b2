// Start-up of the real program: configuration errors, log lines, exit codes
// and the parent watchdog.
#include "app/app.h"
#include "child_process.h"
#include "sanitizers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <filesystem>
#include <netinet/in.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

using testing_support::ChildProcess;
using Env = std::map<std::string, std::optional<std::string>>;
using namespace std::chrono_literals;

// Environment that keeps start-up fast and independent of the machine.
Env stub_env(Env extra = {}) {
  // A nullopt value is what these tests label as unset. Each model path names a file that does not
  // exist, so each loader takes its stub or fallback branch; the log-order test relies on exactly
  // those branches.
  Env env{{"TARNWELL_PORT", std::nullopt},
          {"TARNWELL_LOG", std::nullopt},
          {"TARNWELL_WORKER_THREADS", std::nullopt},
          {"VAD_MODEL_PATH", "/nonexistent/vad.onnx"},
          {"VAD_MODEL_VERSION", std::nullopt},
          {"EOT_MODEL_PATH", "/nonexistent/eot.onnx"},
          {"DENOISE_MODEL_DIR", "/nonexistent/denoise"}};
  // Entries in extra replace the defaults key by key, so {"TARNWELL_PORT", "0"} sets the port
  // while {"TARNWELL_PORT", std::nullopt} keeps it unset.
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

nlohmann::json parse_line(const std::string& line) {
  // Parsing with exceptions off turns a malformed line into a discarded value. That gives a failed
  // expectation naming the line instead of an exception leaving the test.
  auto j = nlohmann::json::parse(line, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << line;
  return j;
}

// Every log line carries its text under fields.message. A line without a string there makes get
// throw, and gtest reports the test as failed.
std::string message_of(const nlohmann::json& j) { return j["fields"]["message"].get<std::string>(); }

// The table pins the port parser exactly. Unset and non-UTF-8 values both fall back to 9001. A
// single leading '+' and leading zeros are accepted, while any whitespace, '-' or doubled sign is
// rejected. 65536 is one past the 16-bit range, and 0 is accepted and echoed as ":0".
TEST(Startup, PortValues) {
  struct Case {
    std::optional<std::string> value;
    std::string listening;  // expected address, or empty when start-up fails
    std::string error;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "127.0.0.1:9001", ""},
      {std::string("\xFF\xFE"), "127.0.0.1:9001", ""},
      {"", "", "cannot parse integer from empty string"},
      {"+8080", "127.0.0.1:8080", ""},
      {"08080", "127.0.0.1:8080", ""},
      {" 80", "", "invalid digit found in string"},
      {"80 ", "", "invalid digit found in string"},
      {"-1", "", "invalid digit found in string"},
      {"+", "", "invalid digit found in string"},
      {"-", "", "invalid digit found in string"},
      {"++1", "", "invalid digit found in string"},
      {"65535", "127.0.0.1:65535", ""},
      {"65536", "", "number too large to fit in target type"},
      {"99999999999999999999999", "", "number too large to fit in target type"},
      {"0", "127.0.0.1:0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "'" + *c.value + "'" : "(unset)");
    // Each case gets a fresh process, so one case's exit or port cannot affect the next.
    ChildProcess child({TARNWELL_BINARY}, stub_env({{"TARNWELL_PORT", c.value}}));
    if (c.error.empty()) {
      // On success the server keeps running, so it is killed once the listening line has been
      // seen.
      auto line = child.wait_for_line("tarnwell listening on ");
      ASSERT_TRUE(line.has_value()) << child.err();
      EXPECT_EQ(message_of(parse_line(*line)), "tarnwell listening on " + c.listening);
      child.kill();
      child.wait();
    } else {
      // On failure the process must end by itself, with the exact error text on standard error.
      auto exit = child.wait();
      EXPECT_TRUE(exit.exited);
      EXPECT_EQ(exit.code, tarnwell::kExitStartupError);
      EXPECT_EQ(child.err(), "Error: " + c.error + "\n");
      EXPECT_EQ(child.out(), "");  // the port is read before "Loading models..."
    }
  }
}

TEST(Startup, LogLinesInOrderWithFourKeys) {
  ChildProcess child({TARNWELL_BINARY}, stub_env({{"TARNWELL_PORT", "0"}}));
  // The watchdog runs beside the rest of start-up: its line may come before
  // or after the listening line.
  bool listening = false, armed = false;
  // Both lines are awaited before the kill, so lines() afterwards holds at least the whole
  // start-up sequence.
  while (!(listening && armed)) {
    auto line = child.read_line(30s);
    ASSERT_TRUE(line.has_value()) << child.err();
    listening = listening || line->find("tarnwell listening on ") != std::string::npos;
    armed = armed || line->find("parent watchdog armed") != std::string::npos;
  }
  child.kill();
  child.wait();
  std::vector<std::string> messages;
  for (const auto& line : child.lines()) {
    auto j = parse_line(line);
    // Exactly four keys: ordinary start-up lines carry no span keys.
    ASSERT_EQ(j.size(), 4u) << line;
    for (const char* key : {"timestamp", "level", "fields", "target"}) EXPECT_TRUE(j.contains(key)) << line;
    EXPECT_TRUE(j["target"].get<std::string>().starts_with("tarnwell")) << line;
    std::string ts = j["timestamp"];
    EXPECT_EQ(ts.size(), 27u) << ts;  // 2026-01-01T00:00:00.000000Z
    messages.push_back(message_of(j));
  }
  // The lambda returns the index of m, or messages.size() when m is absent. An absent message on
  // the left of EXPECT_LT therefore fails the comparison.
  auto pos = [&](const std::string& m) {
    return std::find(messages.begin(), messages.end(), m) - messages.begin();
  };
  EXPECT_EQ(pos("Loading models..."), 0);
  EXPECT_LT(pos("Loading models..."), pos("VAD model not found \u2014 running in stub mode"));
  EXPECT_LT(pos("VAD model not found \u2014 running in stub mode"),
            pos("EOT model not found \u2014 running in stub mode"));
  EXPECT_LT(pos("EOT model not found \u2014 running in stub mode"),
            pos("DeepFilterNet models not found \u2014 using spectral-subtraction fallback denoise"));
  EXPECT_LT(pos("DeepFilterNet models not found \u2014 using spectral-subtraction fallback denoise"),
            pos("Models loaded"));
  EXPECT_LT(pos("Models loaded"), pos("tarnwell listening on 127.0.0.1:0"));
  EXPECT_LT(pos("Models loaded"), pos("parent watchdog armed"));
  // The listening line is compared with the size here because the checks before only prove it is
  // not earlier than "Models loaded". This confirms it was found at all.
  EXPECT_LT(pos("tarnwell listening on 127.0.0.1:0"), static_cast<long>(messages.size()));
  EXPECT_EQ(child.err(), "");
}

TEST(Startup, LogFilterVariable) {
  struct Case {
    std::optional<std::string> value;
    std::string stderr_text;
    bool info_written;
  };
  // Even "off" still lets the listening line through. An unparsable directive is reported on
  // standard error, but start-up goes on.
  const std::vector<Case> cases = {
      {std::nullopt, "", true},
      {"tarnwell=warn", "", true},
      {"off", "", true},  // tarnwell=info is always added
      {"info,foo=bogus", "ignoring `foo=bogus`: invalid level filter `bogus`\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ChildProcess child({TARNWELL_BINARY}, stub_env({{"TARNWELL_PORT", "0"}, {"TARNWELL_LOG", c.value}}));
    auto line = child.wait_for_line("tarnwell listening on ");
    EXPECT_EQ(line.has_value(), c.info_written);
    child.kill();
    child.wait();
    EXPECT_EQ(child.err(), c.stderr_text);
  }
}

// Records of ONNX Runtime reach the same log under their own target; their
// span shows only where the filter lets TRACE through for that target.
TEST(Startup, OnnxRuntimeRecordsAreForwarded) {
  // A real model file makes ONNX Runtime load a session and emit records of its own.
  const std::string model = std::string(SIDECARS_ROOT) + "/models/silero_vad.onnx";
  for (auto [filter, expect_ort, expect_span] :
       {std::tuple{std::optional<std::string>{}, false, false},
        std::tuple{std::optional<std::string>{"ort=info"}, true, false},
        std::tuple{std::optional<std::string>{"ort=trace"}, true, true}}) {
    SCOPED_TRACE(filter.value_or("(unset)"));
    ChildProcess child(
        {TARNWELL_BINARY},
        stub_env({{"TARNWELL_PORT", "0"}, {"TARNWELL_LOG", filter}, {"VAD_MODEL_PATH", model}}));
    ASSERT_TRUE(child.wait_for_line("tarnwell listening on ").has_value()) << child.err();
    child.kill();
    child.wait();
    bool saw_ort = false, saw_span = false;
    for (const auto& line : child.lines()) {
      auto j = parse_line(line);
      // Only records with target "ort" are examined; tarnwell's own lines are skipped.
      if (j["target"] != "ort") continue;
      saw_ort = true;
      // A span counts only when both "span" and an array "spans" are present.
      saw_span = saw_span || (j.contains("span") && j.contains("spans") && j["spans"].is_array());
      if (!expect_span) {
        // Without TRACE for ort, forwarded records have the same four keys as every other line.
        EXPECT_EQ(j.size(), 4u) << line;
      }
    }
    EXPECT_EQ(saw_ort, expect_ort);
    EXPECT_EQ(saw_span, expect_span);
  }
}

TEST(Startup, PortInUseReportsOsErrorAfterListeningLine) {
  // Binding loopback port 0 and listening makes the kernel pick a free port and keeps it occupied.
  // getsockname then reads the chosen number.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string port = std::to_string(ntohs(addr.sin_port));

  // The socket stays open until run returns, so tarnwell's bind finds the port taken for the whole
  // run.
  auto r = testing_support::run({TARNWELL_BINARY}, stub_env({{"TARNWELL_PORT", port}}));
  ::close(fd);
  EXPECT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, tarnwell::kExitStartupError);
  EXPECT_EQ(r.err, "Error: Address already in use (os error " + std::to_string(EADDRINUSE) + ")\n");
  // The listening line is written before the bind fails, so both lines precede the error.
  EXPECT_NE(r.out.find("\"Models loaded\""), std::string::npos);
  EXPECT_NE(r.out.find("tarnwell listening on 127.0.0.1:" + port), std::string::npos);
}

TEST(Startup, UnloadableVadModelEndsStartup) {
  // A directory exists, so the VAD loader does not fall back to stub mode, yet it cannot be loaded
  // as a model.
  auto dir = std::filesystem::temp_directory_path() / "tarnwell-model-dir";
  std::filesystem::create_directories(dir);
  auto r = testing_support::run({TARNWELL_BINARY},
                                stub_env({{"TARNWELL_PORT", "0"}, {"VAD_MODEL_PATH", dir.string()}}));
  EXPECT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, tarnwell::kExitStartupError);
  // Only the head of the cause chain is compared, because the cause text below it comes from the
  // model runtime.
  const std::string head = "Error: load silero_vad from " + dir.string() + "\n\nCaused by:\n    ";
  EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_NE(r.out.find("Loading models..."), std::string::npos);
  EXPECT_EQ(r.out.find("Models loaded"), std::string::npos);
}

TEST(Startup, WorkerCountVariable) {
  // Each bad value fails before any logging: a distinct exit code and empty standard output. An
  // empty string counts as bad too.
  for (const char* bad : {"0", "abc", "-2", ""}) {
    SCOPED_TRACE(bad);
    auto r = testing_support::run({TARNWELL_BINARY}, stub_env({{"TARNWELL_WORKER_THREADS", bad}}));
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.code, tarnwell::kExitEarlyFailure);
    EXPECT_NE(r.err.find("TARNWELL_WORKER_THREADS"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A leading '+' is accepted, as it is for the port.
  ChildProcess child({TARNWELL_BINARY},
                     stub_env({{"TARNWELL_PORT", "0"}, {"TARNWELL_WORKER_THREADS", "+1"}}));
  EXPECT_TRUE(child.wait_for_line("tarnwell listening on ").has_value()) << child.err();
}

// Thousands of worker stacks do not fit a small address space: the runtime
// cannot be built, and the process says so instead of aborting.
TEST(Startup, RuntimeThatCannotBeBuilt) {
  if (::testing_support::kShadowMemory) {
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
  }
#if !defined(__linux__)
  GTEST_SKIP() << "the address-space limit is enforced on Linux only";
#else
  // ulimit -v counts kilobytes, so this caps the address space near 2 GB. exec hands that limit to
  // tarnwell, whose 5000 worker stacks exceed it.
  auto r = testing_support::run({"/bin/sh", "-c", "ulimit -v 2000000 && exec \"$0\"", TARNWELL_BINARY},
                                stub_env({{"TARNWELL_PORT", "0"}, {"TARNWELL_WORKER_THREADS", "5000"}}));
  EXPECT_TRUE(r.exit.exited) << "signal " << r.exit.code;
  EXPECT_EQ(r.exit.code, tarnwell::kExitEarlyFailure);
  EXPECT_NE(r.err.find("Failed building the Runtime: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Resource temporarily unavailable"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
#endif
}

// A reader that went away costs the log lines, not the service: each lost
// line is noted on standard error and the server keeps answering.
TEST(Startup, ClosedStandardOutputKeepsServing) {
  const int port = testing_support::free_port();
  // true exits at once, leaving tarnwell's standard output without a reader. Its standard error
  // still reaches the shell's.
  std::string script = std::string("\"") + TARNWELL_BINARY + "\" | true";
  ChildProcess shell({"/bin/sh", "-c", script}, stub_env({{"TARNWELL_PORT", std::to_string(port)}}));
  bool answered = false;
  // Up to 200 attempts, with a 50 ms pause only after a refused connection. That is about ten
  // seconds for the server to come up.
  for (int attempt = 0; attempt < 200 && !answered; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string request = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
      std::string response;
      char buf[1024];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) response.append(buf, static_cast<std::size_t>(n));
      answered = response.starts_with("HTTP/1.1 200");
    } else {
      std::this_thread::sleep_for(50ms);
    }
    ::close(fd);
  }
  EXPECT_TRUE(answered);
  // Killing the shell leaves tarnwell without its parent: the watchdog ends it,
  // which closes standard error.
  shell.kill();
  shell.wait(20s);
  // 32 is the EPIPE number written into the expected text.
  EXPECT_NE(shell.err().find("tarnwell: failed to write a log line: Broken pipe (os error 32)\n"),
            std::string::npos)
      << shell.err();
}

#if defined(__linux__)
// The test process adopts orphans, so it can watch tarnwell after the shell
// that started it has gone.
TEST(Watchdog, ExitsWhenParentIsGone) {
  // As a subreaper, the test process inherits tarnwell once the shell exits, so waitpid can reap
  // it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // The shell starts tarnwell in the background and prints its pid. It then blocks in read until
  // its stdin closes.
  std::string script = std::string("\"") + TARNWELL_BINARY + "\" </dev/null & echo pid=$!; read x";
  ChildProcess shell({"/bin/sh", "-c", script}, stub_env({{"TARNWELL_PORT", "0"}}));
  // The shell's "pid=" line and tarnwell's own lines share one pipe, in
  // either order.
  std::optional<std::string> pid_line, armed;
  while (!(pid_line && armed)) {
    auto line = shell.read_line(30s);
    ASSERT_TRUE(line.has_value()) << shell.err();
    if (line->starts_with("pid=")) pid_line = line;
    if (line->find("parent watchdog armed") != std::string::npos) armed = line;
  }
  // substr(4) skips "pid=".
  pid_t tarnwell = std::stoi(pid_line->substr(4));
  // Ending the shell's read lets the shell exit, which orphans tarnwell.
  shell.close_stdin();
  auto shell_exit = shell.wait(10s);  // the shell ends and is reaped here
  EXPECT_TRUE(shell_exit.exited);

  // tarnwell keeps the shell's stdout pipe; its exit line ends up there too.
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  pid_t got = 0;
  // tarnwell is polled every 50 ms for up to 20 s. On timeout it is killed and reaped so no
  // process outlives the test, and the ASSERT below then fails because got is 0.
  while ((got = ::waitpid(tarnwell, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  if (got == 0) ::kill(tarnwell, SIGKILL), ::waitpid(tarnwell, &status, 0);
  ASSERT_EQ(got, tarnwell);
  EXPECT_TRUE(WIFEXITED(status));
  // Leaving because the parent is gone counts as a normal exit with status 0.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto j = parse_line(*armed);
  const auto parent = j["fields"]["parent_pid"].get<long>();
  // The watchdog recorded the shell, its original parent, and not the subreaper that adopted it.
  EXPECT_EQ(parent, shell.pid());
  auto out = shell.out();
  auto gone =
      "{\"message\":\"parent process gone, exiting sidecar\",\"parent_pid\":" + std::to_string(parent) + "}";
  EXPECT_NE(out.find(gone), std::string::npos) << out;
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

#endif

}  // namespace
