// send_outbound over a real loopback WebSocket.
#include "net/websocket.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace tarnwell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// A server-side WebSocket in `ctx` connected to a blocking client socket.
struct Pair {
  // Sends run on this context; client_ctx only owns the client's socket, which is used with
  // blocking calls.
  asio::io_context ctx;
  asio::io_context client_ctx;
  std::unique_ptr<WebSocket> server;
  std::unique_ptr<beast::websocket::stream<tcp::socket>> client;

  Pair() {
    // Port 0 lets the system pick a free loopback port, which the client then learns through
    // local_endpoint().
    tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client = std::make_unique<beast::websocket::stream<tcp::socket>>(client_ctx);
    // Accepting and the server handshake run on another thread, since the client's connect and
    // handshake below block this one until the other side answers.
    auto accepted = std::async(std::launch::async, [&] {
      tcp::socket s = acceptor.accept();
      auto ws = std::make_unique<WebSocket>(std::move(s));
      // With auto-fragmenting off, a long message is expected to leave as one frame, which
      // OneTextFramePerMessage checks.
      ws->auto_fragment(false);
      ws->accept();
      return ws;
    });
    client->next_layer().connect(acceptor.local_endpoint());
    client->handshake("127.0.0.1", "/ws/audio-stream");
    server = accepted.get();
  }

  boost::system::error_code send(const OutboundMsg& msg) {
    auto fut = asio::co_spawn(ctx, send_outbound(*server, msg), asio::use_future);
    // run() leaves the context stopped once it runs out of work, so a second send would return at
    // once without restart().
    ctx.restart();
    ctx.run();
    return fut.get();
  }
};

struct Frame {
  bool fin = false;
  int opcode = -1;
  std::string payload;
};

// Reads one unmasked server frame straight off the client's socket.
Frame read_raw_frame(tcp::socket& s) {
  // Byte 0 holds FIN (high bit) and opcode (low nibble); byte 1 holds a 7-bit length, with no mask
  // key because server frames are unmasked.
  unsigned char head[2];
  asio::read(s, asio::buffer(head));
  Frame f;
  f.fin = (head[0] & 0x80) != 0;
  f.opcode = head[0] & 0x0F;
  std::uint64_t len = head[1] & 0x7F;
  if (len >= 126) {
    unsigned char ext[8];
    // A length of 126 means a 2-byte extended length follows, and 127 means an 8-byte one, as for
    // the 300000-byte message.
    const std::size_t n = len == 126 ? 2 : 8;
    asio::read(s, asio::buffer(ext, n));
    len = 0;
    // Big-endian: the bytes 0x01 0x00 give 256.
    for (std::size_t k = 0; k < n; ++k) len = (len << 8) | ext[k];
  }
  f.payload.resize(len);
  asio::read(s, asio::buffer(f.payload));
  return f;
}

TEST(SendOutbound, OneTextFramePerMessage) {
  Pair p;
  // Reading on another thread drains the socket while the 300000-byte write is still going, so
  // that write can finish.
  auto frames = std::async(std::launch::async, [&] {
    std::vector<Frame> got;
    got.push_back(read_raw_frame(p.client->next_layer()));
    got.push_back(read_raw_frame(p.client->next_layer()));
    return got;
  });
  // A false error_code means the send succeeded.
  ASSERT_FALSE(p.send(Ack{"s1"}));
  const std::string big(300000, 'x');
  ASSERT_FALSE(p.send(ErrorMsg{big}));

  const std::vector<Frame> got = frames.get();
  EXPECT_TRUE(got[0].fin);
  EXPECT_EQ(got[0].opcode, 1);  // text
  EXPECT_EQ(got[0].payload, R"({"type":"ack","session_id":"s1"})");
  // A long message is one frame too.
  EXPECT_TRUE(got[1].fin);
  EXPECT_EQ(got[1].opcode, 1);
  EXPECT_EQ(got[1].payload, R"({"type":"error","message":")" + big + "\"}");
}

TEST(SendOutbound, ClosedConnectionReturnsError) {
  Pair p;
  // The client closes; the server side reads the close frame and answers it.
  auto closing = std::async(std::launch::async, [&] {
    boost::system::error_code ec;
    p.client->close(beast::websocket::close_code::normal, ec);
  });
  beast::flat_buffer buf;
  boost::system::error_code read_ec;
  p.server->read(buf, read_ec);
  EXPECT_EQ(read_ec, beast::websocket::error::closed);
  closing.get();

  EXPECT_TRUE(p.send(Vad{"speech_end", 1}));
  // The caller can go on sending; each send reports the error again.
  EXPECT_TRUE(p.send(Eot{0.5f, 2}));
}

}  // namespace
}  // namespace tarnwell
