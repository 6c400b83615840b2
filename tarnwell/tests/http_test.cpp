// The HTTP endpoints, the listener and the accept loop, driven by raw TCP
// clients against an in-process server with a test connection runner.
#include "net/http_server.h"

#include "http_support.h"
#include "base/error.h"
#include "base/log.h"
#include "base/runtime.h"
#include "sanitizers.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/version.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnwell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;
using namespace testing_support;

// ---- routing and upgrade checks ---------------------------------------------

struct RouteCase {
  // Shown through SCOPED_TRACE, so a failing expectation names the case it came from.
  const char* name;
  // Sent byte for byte on a fresh connection, so each case starts with a clean parser and no
  // leftover pipelined input.
  std::string request;
  // Compared whole, so the version the server answers with counts too: the HTTP/1.0 upgrade case
  // expects "HTTP/1.0 426", not 1.1.
  std::string status_line;
  std::multiset<std::string> header_names = {};  // besides content-length and date
  std::string content_type = {};                 // when header_names holds it
  std::string body = {};                         // the body the response describes
  bool head = false;                             // HEAD: content-length of `body`, no bytes
  std::string rejection_type = {};               // the TRACE event's, for upgrade rejections
};

// The content-type the /health route reports; the upgrade rejections use kTextType instead.
const std::string kJsonType = "application/json";
const std::string kTextType = "text/plain; charset=utf-8";
// The exact /health body, 54 bytes long, which is why KeepAliveAndPipelining expects a
// content-length of "54" for HEAD.
const std::string kHealth = R"({"status":"ok","models_loaded":true,"version":"0.1.0"})";

// Cases that set no body, such as the 404 and 405 ones, expect an empty body and so a
// content-length of "0". Only the websocket-path rejections set rejection_type, because only they
// should log a "rejecting request" event.
std::vector<RouteCase> route_cases() {
  const std::string ok = "HTTP/1.1 200 OK";
  const std::string not_found = "HTTP/1.1 404 Not Found";
  const std::string not_allowed = "HTTP/1.1 405 Method Not Allowed";
  const std::string bad = "HTTP/1.1 400 Bad Request";
  const std::string conn_body = "Connection header did not include 'upgrade'";
  const std::string upgrade_body = "`Upgrade` header did not include 'websocket'";
  return {
      {.name = "health",
       .request = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n",
       .status_line = ok,
       .header_names = {"content-type"},
       .content_type = kJsonType,
       .body = kHealth},
      {.name = "health head",
       .request = "HEAD /health HTTP/1.1\r\n\r\n",
       .status_line = ok,
       .header_names = {"content-type"},
       .content_type = kJsonType,
       .body = kHealth,
       .head = true},
      {.name = "query ignored",
       .request = "GET /health?x=1&y HTTP/1.1\r\n\r\n",
       .status_line = ok,
       .header_names = {"content-type"},
       .content_type = kJsonType,
       .body = kHealth},
      {.name = "absolute form",
       .request = "GET http://127.0.0.1:9001/health?x HTTP/1.1\r\n\r\n",
       .status_line = ok,
       .header_names = {"content-type"},
       .content_type = kJsonType,
       .body = kHealth},
      {.name = "trailing slash", .request = "GET /health/ HTTP/1.1\r\n\r\n", .status_line = not_found},
      {.name = "root", .request = "GET / HTTP/1.1\r\n\r\n", .status_line = not_found},
      {.name = "case sensitive", .request = "GET /HEALTH HTTP/1.1\r\n\r\n", .status_line = not_found},
      {.name = "ws trailing slash",
       .request = "GET /ws/audio-stream/ HTTP/1.1\r\n" + kWsHeaders + "\r\n",
       .status_line = not_found},
      {.name = "unknown head",
       .request = "HEAD /nothing HTTP/1.1\r\n\r\n",
       .status_line = not_found,
       .head = true},
      {.name = "unknown post",
       .request = "POST /nothing HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       .status_line = not_found},
      {.name = "post health",
       .request = "POST /health HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
       .status_line = not_allowed,
       .header_names = {"allow"}},
      {.name = "delete health",
       .request = "DELETE /health HTTP/1.1\r\n\r\n",
       .status_line = not_allowed,
       .header_names = {"allow"}},
      {.name = "post ws",
       .request = "POST /ws/audio-stream HTTP/1.1\r\n" + kWsHeaders + "\r\n",
       .status_line = not_allowed,
       .header_names = {"allow"}},
      {.name = "lower-case method",
       .request = "get /health HTTP/1.1\r\n\r\n",
       .status_line = not_allowed,
       .header_names = {"allow"}},
      {.name = "plain get ws",
       .request = "GET /ws/audio-stream HTTP/1.1\r\nHost: x\r\n\r\n",
       .status_line = bad,
       .header_names = {"content-type"},
       .content_type = kTextType,
       .body = conn_body,
       .rejection_type = "invalid_connection_header"},
      {.name = "connection without upgrade",
       .request = "GET /ws/audio-stream HTTP/1.1\r\nConnection: keep-alive\r\nUpgrade: websocket\r\n"
                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: k\r\n\r\n",
       .status_line = bad,
       .header_names = {"content-type"},
       .content_type = kTextType,
       .body = conn_body,
       .rejection_type = "invalid_connection_header"},
      {.name = "first connection header decides",
       .request =
           "GET /ws/audio-stream HTTP/1.1\r\nConnection: keep-alive\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: k\r\n\r\n",
       .status_line = bad,
       .header_names = {"content-type"},
       .content_type = kTextType,
       .body = conn_body,
       .rejection_type = "invalid_connection_header"},
      {.name = "upgrade h2c",
       .request = "GET /ws/audio-stream HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n",
       .status_line = bad,
       .header_names = {"content-type"},
       .content_type = kTextType,
       .body = upgrade_body,
       .rejection_type = "invalid_upgrade_header"},
      {.name = "upgrade list",
       .request = "GET /ws/audio-stream HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket, h2c\r\n\r\n",
       .status_line = bad,
       .header_names = {"content-type"},
       .content_type = kTextType,
       .body = upgrade_body,
       .rejection_type = "invalid_upgrade_header"},
      {.name = "version 8",
       .request =
           "GET /ws/audio-stream HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 8\r\n"
           "Sec-WebSocket-Key: k\r\n\r\n",
       .status_line = bad,
       .header_names = {"content-type"},
       .content_type = kTextType,
       .body = "`Sec-WebSocket-Version` header did not include '13'",
       .rejection_type = "invalid_websocket_version_header"},
      {.name = "no key",
       .request = "GET /ws/audio-stream HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n",
       .status_line = bad,
       .header_names = {"content-type"},
       .content_type = kTextType,
       .body = "`Sec-WebSocket-Key` header missing",
       .rejection_type = "websocket_key_header_missing"},
      {.name = "http/1.0 upgrade",
       .request = "GET /ws/audio-stream HTTP/1.0\r\n" + kWsHeaders + "\r\n",
       .status_line = "HTTP/1.0 426 Upgrade Required",
       .header_names = {"content-type", "connection"},
       .content_type = kTextType,
       .body = "WebSocket request couldn't be upgraded since no upgrade state was present",
       .rejection_type = "connection_not_upgradable"},
      {.name = "head ws",
       .request = "HEAD /ws/audio-stream HTTP/1.1\r\n" + kWsHeaders + "\r\n",
       .status_line = not_allowed,
       .header_names = {"content-type"},
       .content_type = kTextType,
       .body = "Request method must be `GET`",
       .head = true,
       .rejection_type = "method_not_get"},
  };
}

// Opens one new connection per case against a single server, so one case's keep-alive state cannot
// leak into the next.
TEST(HttpRouting, EveryRouteAndUpgradeCheck) {
  TestServer server(echo_session);
  for (const RouteCase& c : route_cases()) {
    SCOPED_TRACE(c.name);
    // The whole-program capture keeps every line from earlier cases and tests, so rejections are
    // judged by the change in count rather than the total.
    const std::size_t rejections_before =
        LogCapture::whole_program().with_message("rejecting request").size();
    RawClient client(server.port());
    ASSERT_TRUE(client.send(c.request));
    // The head flag stops read_response from waiting for body bytes that a HEAD answer never
    // sends, even though content-length is set.
    auto res = read_response(client, c.head);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status_line, c.status_line);
    // content-length and date are expected on every response; comparing multisets also fails on a
    // header sent twice or one not listed.
    auto expected_names = c.header_names;
    expected_names.insert("content-length");
    expected_names.insert("date");
    EXPECT_EQ(res->names(), expected_names);
    // Holds for HEAD as well: "health head" must report 54 while sending nothing, and a 404 must
    // report "0".
    EXPECT_EQ(res->header("content-length"), std::to_string(c.body.size()));
    if (c.header_names.count("content-type")) {
      EXPECT_EQ(res->header("content-type"), c.content_type);
    }
    if (c.header_names.count("allow")) {
      // Every 405 case expects the same list, including the one for /ws/audio-stream.
      EXPECT_EQ(res->header("allow"), "GET,HEAD");
    }
    if (!c.head) {
      // For HEAD the bytes after the headers belong to no response, so the body is not checked.
      EXPECT_EQ(res->body, c.body);
    }

    const auto rejections = LogCapture::whole_program().with_message("rejecting request");
    // Successful routes, plain 404s and 405s must not log a rejection at all.
    if (c.rejection_type.empty()) {
      EXPECT_EQ(rejections.size(), rejections_before);
    } else {
      // Exactly one event per rejected request; ASSERT rather than EXPECT because back() below
      // needs a new line to exist.
      ASSERT_EQ(rejections.size(), rejections_before + 1);
      // Parsed to check level and target as JSON values; the field order is checked on the raw
      // text below, since parsing does not keep order.
      const auto line = nlohmann::json::parse(rejections.back());
      EXPECT_EQ(line["level"], "TRACE");
      EXPECT_EQ(line["target"], "http_server");
      // The fields in their order: message, status, body, rejection_type.
      const std::string fields =
          "\"fields\":{\"message\":\"rejecting request\",\"status\":" + std::to_string(res->status) +
          ",\"body\":" + nlohmann::json(c.body).dump() + ",\"rejection_type\":\"" + c.rejection_type + "\"}";
      // The raw line is printed on failure so the actual field order can be seen.
      EXPECT_NE(rejections.back().find(fields), std::string::npos) << rejections.back();
    }
  }
}

// All four requests go out in one send, so the server must split them itself and answer in order.
TEST(HttpConnection, KeepAliveAndPipelining) {
  TestServer server(echo_session);
  RawClient client(server.port());
  // HEAD leaves no body bytes behind, a request body is skipped, and three
  // pipelined requests get three answers in order on one connection.
  ASSERT_TRUE(
      client.send("HEAD /health HTTP/1.1\r\n\r\n"
                  "POST /health HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
                  "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
                  "GET /health HTTP/1.1\r\n\r\n"));
  // Read as HEAD so the next read starts right at the POST's status line.
  auto head = read_response(client, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // The length of kHealth, although HEAD sends no body.
  EXPECT_EQ(head->header("content-length"), "54");
  auto post = read_response(client);
  ASSERT_TRUE(post);
  // The 5-byte "hello" body must be consumed, or it would be parsed as the start of the next
  // request.
  EXPECT_EQ(post->status, 405);
  auto chunked = read_response(client);
  ASSERT_TRUE(chunked);
  // The chunked body is decoded and dropped, so the GET that follows still parses.
  EXPECT_EQ(chunked->status, 404);
  auto get = read_response(client);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(get->body, kHealth);
  // A kept-alive HTTP/1.1 answer adds no Connection header.
  EXPECT_EQ(get->header("connection"), std::nullopt);
  // Still open.
  ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n"));
  auto last = read_response(client);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
  // A close request is answered with Connection: close, and then the server ends the connection.
  EXPECT_EQ(last->header("connection"), "close");
  std::string rest;
  // read_to_end succeeds and leaves nothing, meaning the server closed cleanly after the last
  // response and sent no trailing bytes.
  EXPECT_TRUE(client.read_to_end(rest));
  EXPECT_EQ(rest, "");
}

// HTTP/1.0 closes by default and keeps the connection open only when asked.
TEST(HttpConnection, Http10) {
  TestServer server(echo_session);
  {
    RawClient client(server.port());
    ASSERT_TRUE(client.send("GET /health HTTP/1.0\r\n\r\n"));
    auto res = read_response(client);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(res->body, kHealth);
    // The default close needs no header, yet the connection still ends, as read_to_end shows
    // below.
    EXPECT_EQ(res->header("connection"), std::nullopt);
    std::string rest;
    EXPECT_TRUE(client.read_to_end(rest));
    EXPECT_EQ(rest, "");
  }
  {
    RawClient client(server.port());
    ASSERT_TRUE(client.send("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto res = read_response(client);
    ASSERT_TRUE(res);
    // The keep-alive request is echoed, and the connection stays open for the second request.
    EXPECT_EQ(res->header("connection"), "keep-alive");
    ASSERT_TRUE(client.send("GET /nothing HTTP/1.0\r\n\r\n"));
    res = read_response(client);
    ASSERT_TRUE(res);
    // The second request sent no keep-alive, and the version is kept on the 404 status line too.
    EXPECT_EQ(res->status_line, "HTTP/1.0 404 Not Found");
  }
}

TEST(HttpConnection, OnlyWellFormedHttp1IsServed) {
  TestServer server(echo_session);
  {
    RawClient client(server.port());
    // The HTTP/2 connection preface, followed by nine zero bytes.
    ASSERT_TRUE(client.send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string(9, '\0')));
    std::string rest;
    EXPECT_TRUE(client.read_to_end(rest));
    // The server closes without writing anything, not even a 400.
    EXPECT_EQ(rest, "") << "the HTTP/2 preface gets no answer at all";
  }
  // Other versions and malformed requests get a plain 400 and the connection
  // ends. That includes a Connection header that is not a list of tokens
  // (the parser checks it), so such a header never reaches the upgrade checks.
  for (const char* request :
       {"GET /health HTTP/1.2\r\n\r\n", "GET /health HTTP/2.0\r\n\r\n", "GARBAGE\r\n\r\n",
        "GET /ws/audio-stream HTTP/1.1\r\nConnection: Upgrade\xff\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: k\r\n\r\n"}) {
    SCOPED_TRACE(request);
    RawClient client(server.port());
    ASSERT_TRUE(client.send(request));
    auto res = read_response(client);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    // Every malformed request ends its connection, even one that used HTTP/1.1.
    EXPECT_EQ(res->header("connection"), "close");
    std::string rest;
    EXPECT_TRUE(client.read_to_end(rest));
  }
  // The server goes on serving.
  RawClient client(server.port());
  // A new connection still works after the rejected ones.
  EXPECT_EQ(health_status(client), 200);
}

// What the upgrade check on "Connection" asks of values outside the token
// list grammar: any value whose lower-cased form contains "upgrade" passes,
// and one that is not UTF-8 gets that check's own rejection. The HTTP parser
// refuses such a Connection header before any route sees the request (see
// OnlyWellFormedHttp1IsServed), and it has no option to hand the value on:
// until the header is read some other way, this stays skipped.
TEST(HttpRouting, ConnectionValuesOutsideTheTokenGrammar) {
  // Skips at once; the rest records the expected behaviour for when the parser lets these values
  // through.
  GTEST_SKIP() << "the HTTP parser refuses these Connection values before routing";
  TestServer server(echo_session);
  const auto request = [](const std::string& connection) {
    return "GET /ws/audio-stream HTTP/1.1\r\nConnection: " + connection +
           "\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + kSampleKey +
           "\r\n\r\n";
  };
  // These values are expected to upgrade (status 101), since only a lower-cased "upgrade"
  // substring is asked for.
  for (const std::string connection : {"Upgrade; x", "\xc3\xa9, Upgrade"}) {
    SCOPED_TRACE(connection);
    RawClient client(server.port());
    ASSERT_TRUE(client.send(request(connection)));
    auto res = read_response(client);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 101);
  }
  RawClient client(server.port());
  // A byte that cannot start UTF-8 is expected to fail the Connection check with that check's own
  // body.
  ASSERT_TRUE(client.send(request("Upgrade\xff")));
  auto res = read_response(client);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->header("content-type"), kTextType);
  EXPECT_EQ(res->body, "Connection header did not include 'upgrade'");
}

// ---- listener and accept loop -----------------------------------------------

// The lowest descriptor number not in use.
int lowest_free_fd() {
  // POSIX open returns the lowest unused number; closing it at once leaves the table as it was.
  const int fd = ::open("/dev/null", O_RDONLY);
  if (fd >= 0) ::close(fd);
  // This is -1 when open fails, for example at the descriptor limit.
  return fd;
}

// A second bind to a port already in use must fail with an Error whose text is strerror followed
// by "(os error N)".
TEST(Listener, PortInUseIsAnOsError) {
  net::io_context io;
  Listener first = open_listener(io, 0);
  ASSERT_NE(first.port(), 0);
  // Taken after the first listener exists, so only a socket leaked by the failed open would shift
  // it.
  const int fds_before = lowest_free_fd();
  try {
    open_listener(io, first.port());
    FAIL() << "second bind succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string(std::strerror(EADDRINUSE)) + " (os error " + std::to_string(EADDRINUSE) + ")");
    // The OS error is the whole error, with no chained causes.
    EXPECT_TRUE(e.causes().empty());
  }
  EXPECT_EQ(lowest_free_fd(), fds_before) << "the failed socket is closed";
}

TEST(Listener, SocketOptions) {
  net::io_context io;
  Listener listener = open_listener(io, 0);
  // Read straight from the OS through the acceptor's descriptor, not from the listener's own
  // state.
  const int fd = listener.acceptor().native_handle();
  int value = 0;
  socklen_t len = sizeof value;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, &len), 0);
  EXPECT_NE(value, 0);
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  sockaddr_in addr{};
  socklen_t alen = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen), 0);
  EXPECT_EQ(addr.sin_family, AF_INET);
  // s_addr is in network order, so it is converted before comparing with INADDR_LOOPBACK.
  EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST(AcceptLoop, ErrorIsLoggedAndAcceptingResumes) {
  // The check depends on the exact descriptor count, which a sanitizer runtime disturbs.
  if (::testing_support::kAddressSanitizer) {
    // The sanitizer runtime opens descriptors of its own (for example a pipe
    // to probe memory in its type checks) and misreports when none is left.
    GTEST_SKIP() << "needs a process without a sanitizer runtime";
  }
  TestServer server(echo_session);
  auto count = [](const std::string& message) {
    return LogCapture::whole_program().with_message(message).size();
  };
  // Built the same way as the listener's OS errors, so it matches the logged message exactly.
  const std::string message =
      "accept error: " + std::string(std::strerror(EMFILE)) + " (os error " + std::to_string(EMFILE) + ")";
  const std::size_t before = count(message);

  // With every descriptor number below the limit taken, the server cannot
  // accept; the client's socket exists before the limit is lowered.
  RawClient client(0);
  const int lowest_free = lowest_free_fd();
  ASSERT_GE(lowest_free, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // For example, if the lowest free number is 7, then 0 to 6 are all open and a limit of 7 allows
  // no new descriptor, so the server's accept gets EMFILE. The log capture reads through a
  // descriptor it opened earlier, so reading the log still works.
  low.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Uses the socket made earlier, so the client needs no new descriptor; the kernel queues the
  // connection even though the server cannot accept it.
  client.connect(server.port());
  // Polls the log for the error line for up to 30 seconds; the loop gives up silently, and the
  // assert below reports the failure.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (count(message) == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  // The limit is restored before any ASSERT can return early, so a failure does not leave the rest
  // of the program unable to open descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  const auto lines = LogCapture::whole_program().with_message(message);
  ASSERT_GT(lines.size(), before);
  const auto line = nlohmann::json::parse(lines.back());
  EXPECT_EQ(line["level"], "ERROR");
  // Accept errors are logged at ERROR level by the same target as the rejections.
  EXPECT_EQ(line["target"], "http_server");

  // Accepting resumes by itself.
  EXPECT_EQ(health_status(client), 200);
}

}  // namespace
}  // namespace tarnwell
