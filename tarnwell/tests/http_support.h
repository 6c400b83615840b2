// What the HTTP and WebSocket tests share: an in-process server on an
// ephemeral port with a test connection runner, a raw TCP client, and the
// reading and writing of HTTP responses and WebSocket frames by hand. Test
// helper.
#pragma once

#include "log_capture.h"
#include "net/http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwell::testing_support {

namespace net = boost::asio;
namespace beast = boost::beast;

inline constexpr std::size_t MiB = std::size_t{1} << 20;
inline constexpr std::size_t kEchoLimit = 4096;

// Byte i of every large test message.
inline char pattern_byte(std::size_t i) { return static_cast<char>(i % 251); }

inline const std::string& pattern() {
  static const std::string data = [] {
    std::string s(64 * MiB, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = pattern_byte(i);
    return s;
  }();
  return data;
}

// ---- server under test ------------------------------------------------------

// Serves on an ephemeral port with two worker threads.
class TestServer {
 public:
  explicit TestServer(ConnectionRunner runner) : listener_(open_listener(io_, 0)) {
    LogCapture::whole_program();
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
inline net::awaitable<void> echo_session(WebSocket ws) {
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
inline std::optional<HttpResponse> read_response(RawClient& client, bool head_request = false) {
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

// The status of a GET /health on the client's connection; 0 when no response
// came.
inline int health_status(RawClient& client) {
  if (!client.send("GET /health HTTP/1.1\r\n\r\n")) return 0;
  auto res = read_response(client);
  return res ? res->status : 0;
}

// ---- WebSocket frames -------------------------------------------------------

enum Op : std::uint8_t { kCont = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA };

// A client frame header; a zero mask key leaves the payload as it is.
inline std::string frame_header(std::uint8_t op, std::uint64_t length, bool fin = true, bool masked = true,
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
inline std::string frame(std::uint8_t op, std::string_view payload, bool fin = true, bool masked = true) {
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

inline std::optional<Frame> read_frame(RawClient& client) {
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
inline std::optional<int> read_close_code(RawClient& client) {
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

inline constexpr const char* kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
inline constexpr const char* kSampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

inline std::string upgrade_request(const std::string& extra_headers = "") {
  return std::string(
             "GET /ws/audio-stream HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
             "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ") +
         kSampleKey + "\r\n" + extra_headers + "\r\n";
}

// Connects and upgrades; the client is ready for frames.
inline std::unique_ptr<RawClient> connect_ws(std::uint16_t port, const std::string& extra_headers = "") {
  auto client = std::make_unique<RawClient>(port);
  EXPECT_TRUE(client->send(upgrade_request(extra_headers)));
  auto res = read_response(*client);
  EXPECT_TRUE(res && res->status == 101);
  return client;
}

inline std::string text_reply(RawClient& client) {
  auto f = read_frame(client);
  if (!f) return "<connection ended>";
  EXPECT_EQ(f->op, kText);
  EXPECT_TRUE(f->fin);
  return f->payload;
}

inline const std::string kWsHeaders =
    "Connection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

}  // namespace tarnwell::testing_support
