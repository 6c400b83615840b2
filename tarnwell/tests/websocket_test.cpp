// The WebSocket layer behind the upgrade: the 101, frames, limits, the close
// and the independence of connections, driven by raw TCP clients against an
// in-process server with a test connection runner; and an independent client.
#include "net/websocket.h"

#include "child_process.h"
#include "http_support.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;
using namespace testing_support;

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
  const auto failures_before = LogCapture::whole_program().with_message("connection task failed").size();
  auto c = connect_ws(server.port());
  std::string rest;
  EXPECT_TRUE(c->read_to_end(rest));
  const auto failures = LogCapture::whole_program().with_message("connection task failed");
  ASSERT_EQ(failures.size(), failures_before + 1);
  const auto failure = nlohmann::json::parse(failures.back());
  EXPECT_EQ(failure["level"], "DEBUG");
  EXPECT_EQ(failure["target"], std::string(kTargetHttp));
  EXPECT_EQ(failure["fields"]["error"], "session failure");
  ASSERT_TRUE(b->send(frame(kText, "and here")));
  EXPECT_EQ(text_reply(*b), "and here");
  RawClient health(server.port());
  EXPECT_EQ(health_status(health), 200);
}

// The roles of the threads: the accept loop on a thread of its own, HTTP and
// the 101s on a control context, and every upgraded connection on its home
// for the rest of its life (the least busy of the homes). A connection whose
// home is held up by long work (a worker blocked here, as audio work holds
// it) holds up nothing else: not the health probe, not another upgrade's
// 101, not a connection that lives on another home.
TEST(WebSocketLayer, NothingWaitsBehindAConnectionsWork) {
  LogCapture::whole_program();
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
    EXPECT_EQ(health_status(health), 200);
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

// ---- interoperability ---------------------------------------------------------

TEST(WebSocketInterop, IndependentClient) {
  TestServer server(echo_session);
  auto result = ::testing_support::run(
      {TARNWELL_TEST_PYTHON, std::string(TARNWELL_SOURCE_DIR) + "/tests/http_interop.py",
       std::to_string(server.port())},
      {}, "", 120s);
  EXPECT_TRUE(result.exit.exited);
  EXPECT_EQ(result.exit.code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("interop ok"), std::string::npos) << result.out << result.err;
}

}  // namespace
}  // namespace tarnwell
