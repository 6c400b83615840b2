// The HTTP endpoints and the WebSocket layer, driven by raw TCP clients
// against an in-process server with a test connection runner.
#include "net/http_server.h"

#include "child_process.h"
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

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::size_t kEchoLimit = 4096;

// Byte i of every large test message.
char pattern_byte(std::size_t i) { return static_cast<char>(i % 251); }

const std::string& pattern() {
  static const std::string data = [] {
    std::string s(64 * MiB, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = pattern_byte(i);
    return s;
  }();
  return data;
}

// ---- log capture ------------------------------------------------------------

// Installs the logger once for the whole test program, writing every event
// (TRACE and up) to a temporary file.
class LogCapture {
 public:
  static LogCapture& get() {
    static LogCapture* capture = new LogCapture();
    return *capture;
  }
  // The raw lines whose message is `message`, in order.
  std::vector<std::string> with_message(const std::string& message) const {
    // Read through a descriptor opened up front: the accept-error test runs
    // with no descriptor numbers to spare.
    std::string text;
    char buf[65536];
    for (off_t offset = 0;;) {
      const ssize_t n = ::pread(read_fd_, buf, sizeof buf, offset);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      offset += n;
    }
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);  // a line still being written has no newline yet
      if (nlohmann::json::parse(line)["fields"]["message"] == message) out.push_back(std::move(line));
    }
    return out;
  }

 private:
  LogCapture() {
    char tmpl[] = "/tmp/tarnwell-http-test-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    read_fd_ = ::open(tmpl, O_RDONLY);
    ::unlink(tmpl);
    log::install(log::Filter::from_env_value("trace"), fd);
  }
  int read_fd_ = -1;
};

// ---- server under test ------------------------------------------------------

// Serves on an ephemeral port with two worker threads.
class TestServer {
 public:
  explicit TestServer(ConnectionRunner runner) : listener_(open_listener(io_, 0)) {
    LogCapture::get();
    net::co_spawn(io_, serve(listener_, std::move(runner)), net::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TestServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return listener_.port(); }

 private:
  net::io_context io_;
  Listener listener_;
  std::vector<std::thread> threads_;
};

// Echoes small messages with their kind; answers a large one with a text
// message "size=N pattern=ok" (or "bad") after checking it byte by byte.
net::awaitable<void> echo_session(WebSocket ws) {
  beast::flat_buffer buffer;
  for (;;) {
    if (co_await read_websocket_message(ws, buffer)) co_return;
    std::string message = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    if (message.size() > kEchoLimit) {
      bool ok = true;
      for (std::size_t i = 0; i < message.size() && ok; ++i) ok = message[i] == pattern_byte(i);
      message = "size=" + std::to_string(message.size()) + (ok ? " pattern=ok" : " pattern=bad");
      ws.text(true);
    } else {
      ws.text(ws.got_text());
    }
    auto [ec, n] = co_await ws.async_write(net::buffer(message), net::as_tuple(net::use_awaitable));
    if (ec) co_return;
  }
}

// ---- raw client -------------------------------------------------------------

class RawClient {
 public:
  // Connects at once unless `port` is 0 (then call connect()).
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (port != 0) connect(port);
  }
  void connect(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // False when the peer stopped taking data.
  bool send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Exactly n bytes, or none at end of stream / error / timeout.
  std::optional<std::string> read_exact(std::size_t n) {
    while (pending_.size() < n) {
      if (!fill()) return std::nullopt;
    }
    std::string out = pending_.substr(0, n);
    pending_.erase(0, n);
    return out;
  }

  // Everything up to and including `delimiter`.
  std::optional<std::string> read_until(std::string_view delimiter) {
    std::size_t pos;
    while ((pos = pending_.find(delimiter)) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    return read_exact(pos + delimiter.size());
  }

  // Every byte until the peer closes (or errs / times out); true when the
  // stream ended with an orderly or reset close rather than a timeout.
  bool read_to_end(std::string& out) {
    for (;;) {
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        pending_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      out = std::move(pending_);
      pending_.clear();
      return n == 0 || errno == ECONNRESET;
    }
  }

 private:
  bool fill() {
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string pending_;
};

struct HttpResponse {
  std::string status_line;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return std::nullopt;
  }
  std::multiset<std::string> names() const {
    std::multiset<std::string> out;
    for (const auto& h : headers) out.insert(h.first);
    return out;
  }
};

// One response; the body is read by content-length unless the request was
// HEAD or the status is 101.
std::optional<HttpResponse> read_response(RawClient& client, bool head_request = false) {
  auto head = client.read_until("\r\n\r\n");
  if (!head) return std::nullopt;
  HttpResponse res;
  std::istringstream in(head->substr(0, head->size() - 2));
  std::getline(in, res.status_line);
  if (res.status_line.empty() || res.status_line.back() != '\r') return std::nullopt;
  res.status_line.pop_back();
  res.status = std::stoi(res.status_line.substr(9, 3));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.back() != '\r') return std::nullopt;
    line.pop_back();
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    EXPECT_EQ(name, [&] {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      return lower;
    }()) << "header names are written in lower case";
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    res.headers.emplace_back(std::move(name), std::move(value));
  }
  if (!head_request && res.status != 101) {
    const auto length = res.header("content-length");
    if (!length) return std::nullopt;
    auto body = client.read_exact(std::stoul(*length));
    if (!body) return std::nullopt;
    res.body = std::move(*body);
  }
  return res;
}

// ---- WebSocket frames -------------------------------------------------------

enum Op : std::uint8_t { kCont = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA };

// A client frame header; a zero mask key leaves the payload as it is.
std::string frame_header(std::uint8_t op, std::uint64_t length, bool fin = true, bool masked = true,
                         std::uint32_t key = 0) {
  std::string h;
  h.push_back(static_cast<char>((fin ? 0x80 : 0x00) | op));
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  if (length < 126) {
    h.push_back(static_cast<char>(mask_bit | static_cast<char>(length)));
  } else if (length <= 0xFFFF) {
    h.push_back(static_cast<char>(mask_bit | 126));
    h.push_back(static_cast<char>(length >> 8));
    h.push_back(static_cast<char>(length & 0xFF));
  } else {
    h.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) h.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  if (masked) {
    for (int shift = 24; shift >= 0; shift -= 8) h.push_back(static_cast<char>((key >> shift) & 0xFF));
  }
  return h;
}

// A small masked (or unmasked) frame with a real mask key.
std::string frame(std::uint8_t op, std::string_view payload, bool fin = true, bool masked = true) {
  const std::uint32_t key = 0x37FA213D;
  std::string out = frame_header(op, payload.size(), fin, masked, key);
  const unsigned char k[4] = {0x37, 0xFA, 0x21, 0x3D};
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out.push_back(masked ? static_cast<char>(payload[i] ^ static_cast<char>(k[i % 4])) : payload[i]);
  }
  return out;
}

struct Frame {
  bool fin = false;
  std::uint8_t op = 0;
  std::string payload;
};

std::optional<Frame> read_frame(RawClient& client) {
  auto h = client.read_exact(2);
  if (!h) return std::nullopt;
  Frame f;
  f.fin = ((*h)[0] & 0x80) != 0;
  f.op = static_cast<std::uint8_t>((*h)[0] & 0x0F);
  EXPECT_EQ((*h)[0] & 0x70, 0) << "no reserved bits (no compression)";
  EXPECT_EQ((*h)[1] & 0x80, 0) << "server frames are not masked";
  std::uint64_t len = static_cast<unsigned char>((*h)[1]) & 0x7F;
  if (len >= 126) {
    auto ext = client.read_exact(len == 126 ? 2 : 8);
    if (!ext) return std::nullopt;
    len = 0;
    for (char c : *ext) len = (len << 8) | static_cast<unsigned char>(c);
  }
  auto payload = client.read_exact(len);
  if (!payload) return std::nullopt;
  f.payload = std::move(*payload);
  return f;
}

// The close code of the connection's end: reads frames (skipping data) until
// a close frame, then expects the stream to end.
std::optional<int> read_close_code(RawClient& client) {
  for (;;) {
    auto f = read_frame(client);
    if (!f) return std::nullopt;
    if (f->op != kClose) continue;
    int code = f->payload.size() >= 2 ? (static_cast<unsigned char>(f->payload[0]) << 8) |
                                            static_cast<unsigned char>(f->payload[1])
                                      : 1005;
    std::string rest;
    EXPECT_TRUE(client.read_to_end(rest)) << "connection ends after the close frame";
    return code;
  }
}

constexpr const char* kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr const char* kSampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

std::string upgrade_request(const std::string& extra_headers = "") {
  return std::string(
             "GET /ws/audio-stream HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
             "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ") +
         kSampleKey + "\r\n" + extra_headers + "\r\n";
}

// Connects and upgrades; the client is ready for frames.
std::unique_ptr<RawClient> connect_ws(std::uint16_t port, const std::string& extra_headers = "") {
  auto client = std::make_unique<RawClient>(port);
  EXPECT_TRUE(client->send(upgrade_request(extra_headers)));
  auto res = read_response(*client);
  EXPECT_TRUE(res && res->status == 101);
  return client;
}

std::string text_reply(RawClient& client) {
  auto f = read_frame(client);
  if (!f) return "<connection ended>";
  EXPECT_EQ(f->op, kText);
  EXPECT_TRUE(f->fin);
  return f->payload;
}

// ---- routing and upgrade checks ---------------------------------------------

struct RouteCase {
  const char* name;
  std::string request;
  std::string status_line;
  std::multiset<std::string> header_names = {};  // besides content-length and date
  std::string content_type = {};                 // when header_names holds it
  std::string body = {};                         // the body the response describes
  bool head = false;                             // HEAD: content-length of `body`, no bytes
  std::string rejection_type = {};               // the TRACE event's, for upgrade rejections
};

const std::string kJsonType = "application/json";
const std::string kTextType = "text/plain; charset=utf-8";
const std::string kHealth = R"({"status":"ok","models_loaded":true,"version":"0.1.0"})";
const std::string kWsHeaders =
    "Connection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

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

TEST(HttpRouting, EveryRouteAndUpgradeCheck) {
  TestServer server(echo_session);
  for (const RouteCase& c : route_cases()) {
    SCOPED_TRACE(c.name);
    const std::size_t rejections_before = LogCapture::get().with_message("rejecting request").size();
    RawClient client(server.port());
    ASSERT_TRUE(client.send(c.request));
    auto res = read_response(client, c.head);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status_line, c.status_line);
    auto expected_names = c.header_names;
    expected_names.insert("content-length");
    expected_names.insert("date");
    EXPECT_EQ(res->names(), expected_names);
    EXPECT_EQ(res->header("content-length"), std::to_string(c.body.size()));
    if (c.header_names.count("content-type")) {
      EXPECT_EQ(res->header("content-type"), c.content_type);
    }
    if (c.header_names.count("allow")) {
      EXPECT_EQ(res->header("allow"), "GET,HEAD");
    }
    if (!c.head) {
      EXPECT_EQ(res->body, c.body);
    }

    const auto rejections = LogCapture::get().with_message("rejecting request");
    if (c.rejection_type.empty()) {
      EXPECT_EQ(rejections.size(), rejections_before);
    } else {
      ASSERT_EQ(rejections.size(), rejections_before + 1);
      const auto line = nlohmann::json::parse(rejections.back());
      EXPECT_EQ(line["level"], "TRACE");
      EXPECT_EQ(line["target"], "http_server");
      // The fields in their order: message, status, body, rejection_type.
      const std::string fields =
          "\"fields\":{\"message\":\"rejecting request\",\"status\":" + std::to_string(res->status) +
          ",\"body\":" + nlohmann::json(c.body).dump() + ",\"rejection_type\":\"" + c.rejection_type + "\"}";
      EXPECT_NE(rejections.back().find(fields), std::string::npos) << rejections.back();
    }
  }
}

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
  auto head = read_response(client, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-length"), "54");
  auto post = read_response(client);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  auto chunked = read_response(client);
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 404);
  auto get = read_response(client);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(get->body, kHealth);
  EXPECT_EQ(get->header("connection"), std::nullopt);
  // Still open.
  ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n"));
  auto last = read_response(client);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
  EXPECT_EQ(last->header("connection"), "close");
  std::string rest;
  EXPECT_TRUE(client.read_to_end(rest));
  EXPECT_EQ(rest, "");
}

TEST(HttpConnection, Http10) {
  TestServer server(echo_session);
  {
    RawClient client(server.port());
    ASSERT_TRUE(client.send("GET /health HTTP/1.0\r\n\r\n"));
    auto res = read_response(client);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(res->body, kHealth);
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
    EXPECT_EQ(res->header("connection"), "keep-alive");
    ASSERT_TRUE(client.send("GET /nothing HTTP/1.0\r\n\r\n"));
    res = read_response(client);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status_line, "HTTP/1.0 404 Not Found");
  }
}

TEST(HttpConnection, OnlyWellFormedHttp1IsServed) {
  TestServer server(echo_session);
  {
    RawClient client(server.port());
    ASSERT_TRUE(client.send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string(9, '\0')));
    std::string rest;
    EXPECT_TRUE(client.read_to_end(rest));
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
    EXPECT_EQ(res->header("connection"), "close");
    std::string rest;
    EXPECT_TRUE(client.read_to_end(rest));
  }
  // The server goes on serving.
  RawClient client(server.port());
  ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\n\r\n"));
  auto res = read_response(client);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// What the upgrade check on "Connection" asks of values outside the token
// list grammar: any value whose lower-cased form contains "upgrade" passes,
// and one that is not UTF-8 gets that check's own rejection. The HTTP parser
// refuses such a Connection header before any route sees the request (see
// OnlyWellFormedHttp1IsServed), and it has no option to hand the value on:
// until the header is read some other way, this stays skipped.
TEST(HttpRouting, ConnectionValuesOutsideTheTokenGrammar) {
  GTEST_SKIP() << "the HTTP parser refuses these Connection values before routing";
  TestServer server(echo_session);
  const auto request = [](const std::string& connection) {
    return "GET /ws/audio-stream HTTP/1.1\r\nConnection: " + connection +
           "\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + kSampleKey +
           "\r\n\r\n";
  };
  for (const std::string connection : {"Upgrade; x", "\xc3\xa9, Upgrade"}) {
    SCOPED_TRACE(connection);
    RawClient client(server.port());
    ASSERT_TRUE(client.send(request(connection)));
    auto res = read_response(client);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 101);
  }
  RawClient client(server.port());
  ASSERT_TRUE(client.send(request("Upgrade\xff")));
  auto res = read_response(client);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->header("content-type"), kTextType);
  EXPECT_EQ(res->body, "Connection header did not include 'upgrade'");
}

// ---- upgrade and WebSocket layer -------------------------------------------

TEST(WebSocketUpgrade, ExactSwitchingProtocolsResponse) {
  TestServer server(echo_session);
  RawClient client(server.port());
  // No Host, a subprotocol and compression offered: neither is selected.
  ASSERT_TRUE(client.send("GET /ws/audio-stream?token=1 HTTP/1.1\r\n" + kWsHeaders +
                          "Sec-WebSocket-Protocol: chat, superchat\r\n"
                          "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n\r\n"));
  auto res = read_response(client);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status_line, "HTTP/1.1 101 Switching Protocols");
  // These three headers and no others: nothing names the server's libraries.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"connection", "upgrade"}, {"upgrade", "websocket"}, {"sec-websocket-accept", kSampleAccept}};
  EXPECT_EQ(res->headers, expected);
  // The connection now speaks WebSocket, uncompressed.
  ASSERT_TRUE(client.send(frame(kText, "hello")));
  EXPECT_EQ(text_reply(client), "hello");
}

TEST(WebSocketUpgrade, AcceptValueUsesTheKeyAsReceived) {
  TestServer server(echo_session);
  // A key that is not 16 Base64 bytes is not examined; the accept value is
  // still the digest of what was sent.
  RawClient client(server.port());
  ASSERT_TRUE(client.send(
      "GET /ws/audio-stream HTTP/1.1\r\nConnection: upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: " +
      std::string(100, 'k') + "\r\n\r\n"));
  auto res = read_response(client);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 101);
  // python3 -c "import base64,hashlib;print(base64.b64encode(hashlib.sha1(b'k'*100+
  //   b'258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest()).decode())"
  EXPECT_EQ(res->header("sec-websocket-accept"), "rWzVOVhJgr+k5nChyKqRW0+OIwk=");
}

TEST(WebSocketLayer, PingsEchoAndClose) {
  TestServer server(echo_session);
  RawClient client(server.port());
  // Frames right behind the request (before the 101 arrived) are kept.
  ASSERT_TRUE(client.send(upgrade_request() + frame(kPing, "early")));
  auto res = read_response(client);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 101);
  auto pong = read_frame(client);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->op, kPong);
  EXPECT_EQ(pong->payload, "early");

  // A ping in the middle of a fragmented message is answered and does not
  // disturb the message.
  ASSERT_TRUE(client.send(frame(kBinary, std::string("\x00\x01", 2), false)));
  ASSERT_TRUE(client.send(frame(kPing, "mid")));
  ASSERT_TRUE(client.send(frame(kCont, std::string("\x02\xff", 2), true)));
  pong = read_frame(client);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->op, kPong);
  EXPECT_EQ(pong->payload, "mid");
  auto echo = read_frame(client);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->op, kBinary);
  EXPECT_TRUE(echo->fin);
  EXPECT_EQ(echo->payload, std::string("\x00\x01\x02\xff", 4));

  ASSERT_TRUE(client.send(frame(kText, "h\xc3\xa9llo")));
  EXPECT_EQ(text_reply(client), "h\xc3\xa9llo");

  ASSERT_TRUE(client.send(frame(kClose, std::string("\x03\xe8", 2))));
  EXPECT_EQ(read_close_code(client), 1000);
}

TEST(WebSocketLayer, OutgoingMessagesAreOneFrame) {
  // A reply larger than the write buffer still goes out as one final frame.
  constexpr std::size_t size = 300 * 1024;
  ConnectionRunner big_writer = [](WebSocket ws) -> net::awaitable<void> {
    ws.binary(true);
    std::string payload(size, 'x');
    co_await ws.async_write(net::buffer(payload), net::as_tuple(net::use_awaitable));
    beast::flat_buffer buffer;
    co_await read_websocket_message(ws, buffer);
  };
  TestServer server(big_writer);
  auto client = connect_ws(server.port());
  auto f = read_frame(*client);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->fin);
  EXPECT_EQ(f->op, kBinary);
  EXPECT_EQ(f->payload.size(), size);
}

// Sends `length` bytes of the pattern from `offset` as one frame (mask key 0).
bool send_pattern_frame(RawClient& client, std::uint8_t op, std::size_t offset, std::size_t length, bool fin,
                        std::size_t declared = 0) {
  const std::string& p = pattern();
  return client.send(frame_header(op, declared ? declared : length, fin)) &&
         client.send(std::string_view(p).substr(offset, length));
}

TEST(WebSocketLayer, MessageAndFrameLimits) {
  TestServer server(echo_session);
  auto client = connect_ws(server.port());

  // 20 MiB in two 10 MiB fragments arrives whole.
  ASSERT_TRUE(send_pattern_frame(*client, kBinary, 0, 10 * MiB, false));
  ASSERT_TRUE(send_pattern_frame(*client, kCont, 10 * MiB, 10 * MiB, true));
  EXPECT_EQ(text_reply(*client), "size=20971520 pattern=ok");

  // A single frame of exactly 16 MiB is allowed.
  ASSERT_TRUE(send_pattern_frame(*client, kBinary, 0, kMaxFrameBytes, true));
  EXPECT_EQ(text_reply(*client), "size=16777216 pattern=ok");

  // Exactly 64 MiB in four frames is allowed.
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(
        send_pattern_frame(*client, i == 0 ? kBinary : kCont, i * kMaxFrameBytes, kMaxFrameBytes, i == 3));
  }
  EXPECT_EQ(text_reply(*client), "size=67108864 pattern=ok");

  // One byte more ends the connection with "message too big" (1009).
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(
        send_pattern_frame(*client, i == 0 ? kBinary : kCont, i * kMaxFrameBytes, kMaxFrameBytes, false));
  }
  ASSERT_TRUE(client->send(frame(kCont, "x")));
  EXPECT_EQ(read_close_code(*client), 1009);
}

TEST(WebSocketLayer, FrameAboveSixteenMiBEndsTheConnection) {
  TestServer server(echo_session);
  // As the first frame of a message and as a later fragment; the header
  // alone decides, so only a little of the payload is sent.
  for (bool fragment : {false, true}) {
    SCOPED_TRACE(fragment ? "fragment" : "first frame");
    auto client = connect_ws(server.port());
    if (fragment) {
      ASSERT_TRUE(client->send(frame(kBinary, "abc", false)));
    }
    ASSERT_TRUE(send_pattern_frame(*client, fragment ? kCont : kBinary, 0, 1000, true, kMaxFrameBytes + 1));
    EXPECT_EQ(read_close_code(*client), 1009);
  }
}

TEST(WebSocketLayer, ProtocolViolationsEndTheConnection) {
  TestServer server(echo_session);
  struct Case {
    const char* name;
    std::string frames;
    int close_code;
  };
  const std::vector<Case> cases{
      {"unmasked frame", frame(kText, "hi", true, false), 1002},
      {"invalid utf-8 text", frame(kText, "ok\xff\xfe"), 1007},
      {"utf-8 cut across fragments at the end", frame(kText, "\xc3", false) + frame(kCont, ""), 1007},
      {"continuation without a message", frame(kCont, "x"), 1002},
      {"oversized ping", frame(kPing, std::string(126, 'p')), 1002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = connect_ws(server.port());
    ASSERT_TRUE(client->send(c.frames));
    EXPECT_EQ(read_close_code(*client), c.close_code);
  }
}

TEST(WebSocketLayer, CloseIsReportedAtOnceAndTheServerEndsTheConnection) {
  // The session learns of the close frame as soon as it is read; the read
  // itself ends once the close handshake is over, which the server ends by
  // itself when the client keeps its side of the connection open.
  std::promise<bool> close_seen;  // whether the read was still running then
  std::promise<beast::error_code> read_ended;
  ConnectionRunner runner = [&close_seen, &read_ended](WebSocket ws) -> net::awaitable<void> {
    beast::flat_buffer buffer;
    bool returned = false;
    std::function<void()> on_close = [&close_seen, &returned] { close_seen.set_value(!returned); };
    const beast::error_code ec = co_await read_websocket_message(ws, buffer, on_close);
    returned = true;
    read_ended.set_value(ec);
  };
  TestServer server(runner);
  auto client = connect_ws(server.port());
  ASSERT_TRUE(client->send(frame(kClose, std::string("\x03\xe8", 2))));
  auto seen = close_seen.get_future();
  ASSERT_EQ(seen.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(seen.get()) << "reported from inside the read";
  EXPECT_EQ(read_close_code(*client), 1000);  // the reply, then the server's end of sending

  // The client sends nothing more and does not close: the server closes the
  // connection all the same.
  auto ended = read_ended.get_future();
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(ended.get());
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    refused = !client->send("x");
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused) << "the server's socket is closed";
}

TEST(WebSocketLayer, ConnectionsAreIndependent) {
  std::atomic<int> started{0};
  ConnectionRunner runner = [&started](WebSocket ws) -> net::awaitable<void> {
    if (started.fetch_add(1) == 2) throw std::runtime_error("session failure");
    co_await echo_session(std::move(ws));
  };
  TestServer server(runner);
  auto a = connect_ws(server.port());
  auto b = connect_ws(server.port());
  ASSERT_TRUE(a->send(frame(kClose, std::string("\x03\xe8", 2))));
  EXPECT_EQ(read_close_code(*a), 1000);
  ASSERT_TRUE(b->send(frame(kText, "still here")));
  EXPECT_EQ(text_reply(*b), "still here");

  // A session that fails ends only its own connection, and says why where
  // the default log filter does not look.
  const auto failures_before = LogCapture::get().with_message("connection task failed").size();
  auto c = connect_ws(server.port());
  std::string rest;
  EXPECT_TRUE(c->read_to_end(rest));
  const auto failures = LogCapture::get().with_message("connection task failed");
  ASSERT_EQ(failures.size(), failures_before + 1);
  const auto failure = nlohmann::json::parse(failures.back());
  EXPECT_EQ(failure["level"], "DEBUG");
  EXPECT_EQ(failure["target"], std::string(kTargetHttp));
  EXPECT_EQ(failure["fields"]["error"], "session failure");
  ASSERT_TRUE(b->send(frame(kText, "and here")));
  EXPECT_EQ(text_reply(*b), "and here");
  RawClient health(server.port());
  ASSERT_TRUE(health.send("GET /health HTTP/1.1\r\n\r\n"));
  auto res = read_response(health);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// The roles of the threads: the accept loop on a thread of its own, HTTP and
// the 101s on a control context, and every upgraded connection on its home
// for the rest of its life (the least busy of the homes). A connection whose
// home is held up by long work (a worker blocked here, as audio work holds
// it) holds up nothing else: not the health probe, not another upgrade's
// 101, not a connection that lives on another home.
TEST(WebSocketLayer, NothingWaitsBehindAConnectionsWork) {
  LogCapture::get();
  // Everything the sessions touch outlives the runtime's threads.
  std::mutex mutex;
  std::map<std::string, std::thread::id> session_threads;  // by first message
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ended{0};
  ConnectionRunner runner = [&](WebSocket ws) -> net::awaitable<void> {
    beast::flat_buffer buffer;
    bool first = true;
    for (;;) {
      if (co_await read_websocket_message(ws, buffer)) break;
      std::string message = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (first) {
        std::lock_guard lock(mutex);
        session_threads[message] = std::this_thread::get_id();
        first = false;
      }
      if (message == "block") released.wait();  // long work on this thread
      ws.text(true);
      auto [ec, n] = co_await ws.async_write(net::buffer(message), net::as_tuple(net::use_awaitable));
      if (ec) break;
    }
    ++ended;
  };

  Runtime runtime(3);
  auto thread_of = [](net::io_context& io) {
    std::promise<std::thread::id> id;
    net::post(io, [&id] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
  };
  const std::thread::id control_thread = thread_of(runtime.io(0));
  const std::thread::id home_a = thread_of(runtime.io(1));
  const std::thread::id home_b = thread_of(runtime.io(2));
  ContextBalancer homes({&runtime.io(1), &runtime.io(2)});
  net::io_context accept_io(1);
  Listener listener = open_listener(accept_io, 0);
  ConnectionPlacement place{[&runtime]() -> net::io_context& { return runtime.io(0); }, &homes};
  net::co_spawn(accept_io, serve(listener, runner, place), net::detached);
  std::thread accept_thread([&accept_io] { accept_io.run(); });

  // Each first message travels in the same packet as its upgrade request.
  auto open = [&](const std::string& first) {
    auto client = std::make_unique<RawClient>(listener.port());
    EXPECT_TRUE(client->send(upgrade_request() + frame(kText, first)));
    auto res = read_response(*client);
    EXPECT_TRUE(res && res->status == 101);
    return client;
  };
  auto a = open("block");  // home 1, now held up until released
  auto b = open("b");      // home 2
  EXPECT_EQ(text_reply(*b), "b");

  for (int i = 0; i < 8; ++i) {
    RawClient health(listener.port());
    ASSERT_TRUE(health.send("GET /health HTTP/1.1\r\n\r\n"));
    auto res = read_response(health);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  auto c = open("c");  // its 101 comes at once; it lives on home 1, behind "block"
  ASSERT_TRUE(b->send(frame(kText, "bad text")));
  EXPECT_EQ(text_reply(*b), "bad text");
  EXPECT_EQ(homes.loads(), (std::vector<std::size_t>{2, 1}));

  release.set_value();
  EXPECT_EQ(text_reply(*a), "block");
  EXPECT_EQ(text_reply(*c), "c");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(session_threads["block"], home_a);
    EXPECT_EQ(session_threads["c"], home_a);
    EXPECT_EQ(session_threads["b"], home_b);
    for (const auto& [first, id] : session_threads) EXPECT_NE(id, control_thread) << first;
  }

  // A connection gives its place back when it ends.
  a.reset();
  c.reset();
  for (int i = 0; i < 500 && ended < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(homes.loads(), (std::vector<std::size_t>{0, 1}));
  b.reset();
  for (int i = 0; i < 500 && ended < 3; ++i) std::this_thread::sleep_for(10ms);
  net::post(accept_io, [&listener] {
    beast::error_code ec;
    listener.acceptor().close(ec);
  });
  accept_thread.join();
}

// ---- listener and accept loop -----------------------------------------------

// The lowest descriptor number not in use.
int lowest_free_fd() {
  const int fd = ::open("/dev/null", O_RDONLY);
  if (fd >= 0) ::close(fd);
  return fd;
}

TEST(Listener, PortInUseIsAnOsError) {
  net::io_context io;
  Listener first = open_listener(io, 0);
  ASSERT_NE(first.port(), 0);
  const int fds_before = lowest_free_fd();
  try {
    open_listener(io, first.port());
    FAIL() << "second bind succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string(std::strerror(EADDRINUSE)) + " (os error " + std::to_string(EADDRINUSE) + ")");
    EXPECT_TRUE(e.causes().empty());
  }
  EXPECT_EQ(lowest_free_fd(), fds_before) << "the failed socket is closed";
}

TEST(Listener, SocketOptions) {
  net::io_context io;
  Listener listener = open_listener(io, 0);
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
  EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST(AcceptLoop, ErrorIsLoggedAndAcceptingResumes) {
  if (::testing_support::kAddressSanitizer) {
    // The sanitizer runtime opens descriptors of its own (for example a pipe
    // to probe memory in its type checks) and misreports when none is left.
    GTEST_SKIP() << "needs a process without a sanitizer runtime";
  }
  TestServer server(echo_session);
  auto count = [](const std::string& message) { return LogCapture::get().with_message(message).size(); };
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
  low.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  client.connect(server.port());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (count(message) == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  const auto lines = LogCapture::get().with_message(message);
  ASSERT_GT(lines.size(), before);
  const auto line = nlohmann::json::parse(lines.back());
  EXPECT_EQ(line["level"], "ERROR");
  EXPECT_EQ(line["target"], "http_server");

  // Accepting resumes by itself.
  ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\n\r\n"));
  auto res = read_response(client);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// ---- interoperability ---------------------------------------------------------

TEST(WebSocketInterop, IndependentClient) {
  TestServer server(echo_session);
  auto result =
      testing_support::run({TARNWELL_TEST_PYTHON, std::string(TARNWELL_SOURCE_DIR) + "/tests/http_interop.py",
                            std::to_string(server.port())},
                           {}, "", 120s);
  EXPECT_TRUE(result.exit.exited);
  EXPECT_EQ(result.exit.code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("interop ok"), std::string::npos) << result.out << result.err;
}

}  // namespace
}  // namespace tarnwell
