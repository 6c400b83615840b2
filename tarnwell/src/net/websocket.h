// The server side of one upgraded WebSocket connection: the transport under
// it, its limits, its opening after the 101, the reading of whole messages
// and the sending of the server's own.
#pragma once

#include "messages/types.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwell {

// WebSocket limits.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;  // after joining fragments
inline constexpr std::size_t kMaxFrameBytes = std::size_t{16} << 20;    // one incoming frame
inline constexpr std::size_t kWriteBufferBytes = std::size_t{128} << 10;

// Once a connection starts to end, whichever side began it, the client gets
// this long to end its side before the server closes the socket.
inline constexpr std::chrono::seconds kCloseGrace{1};

// The transport under a connection's WebSocket: its TCP stream, plus the two
// things the server needs below the WebSocket layer.
//
// - The end of a connection is known the moment the layer starts to tear the
//   connection down (after a close frame either way, or a protocol
//   violation). That moment runs the connection's close handler, so that its
//   sessions end at once, and bounds the rest: whatever the client does, the
//   socket is closed kCloseGrace later.
// - The 101 is written by the HTTP layer before the connection moves to the
//   thread that serves it; there the WebSocket layer replays its side of the
//   opening handshake against a stream that swallows its output (`silent`).
class ConnectionStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  explicit ConnectionStream(boost::asio::ip::tcp::socket socket) : stream_(std::move(socket)) {}
  ConnectionStream(ConnectionStream&&) = default;
  ConnectionStream& operator=(ConnectionStream&&) = delete;

  executor_type get_executor() noexcept { return stream_.get_executor(); }
  next_layer_type& next_layer() noexcept { return stream_; }
  const next_layer_type& next_layer() const noexcept { return stream_; }

  // While set, writes complete at once without sending anything.
  void silent(bool on) { silent_ = on; }

  // What runs once when the connection starts to end (replaces any earlier
  // handler; an empty one clears it).
  void on_close(std::function<void()> handler) { on_close_ = std::move(handler); }
  // The connection is ending: runs the close handler once and closes the
  // socket kCloseGrace from the first call.
  void begin_close();

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return stream_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& data) {
          if (!silent_) {
            stream_.async_write_some(data, std::move(handler));
            return;
          }
          const std::size_t n = boost::asio::buffer_size(data);
          boost::asio::post(stream_.get_executor(), boost::beast::bind_front_handler(
                                                        std::move(handler), boost::beast::error_code{}, n));
        },
        token, buffers);
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::beast::error_code& ec) {
    return stream_.read_some(buffers, ec);
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    return stream_.read_some(buffers);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::beast::error_code& ec) {
    ec = {};
    return silent_ ? boost::asio::buffer_size(buffers) : stream_.write_some(buffers, ec);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    return silent_ ? boost::asio::buffer_size(buffers) : stream_.write_some(buffers);
  }

 private:
  next_layer_type stream_;
  bool silent_ = false;
  std::function<void()> on_close_;
  // Set at the first begin_close; the grace timer's handler holds it weakly,
  // so a timer that fires after the stream is gone touches nothing.
  std::shared_ptr<boost::asio::steady_timer> grace_;
};

// The WebSocket layer tears a connection down through these (found by
// argument-dependent lookup): the end of the connection is reported, then
// the socket is torn down as for any TCP socket.
template <class Handler>
void async_teardown(boost::beast::role_type role, ConnectionStream& stream, Handler&& handler) {
  stream.begin_close();
  boost::beast::websocket::async_teardown(role, stream.next_layer().socket(), std::forward<Handler>(handler));
}
void teardown(boost::beast::role_type role, ConnectionStream& stream, boost::beast::error_code& ec);

using WebSocket = boost::beast::websocket::stream<ConnectionStream>;

// The "sec-websocket-accept" value for a "Sec-WebSocket-Key" (RFC 6455):
// Base64 of the SHA-1 of the key's bytes as received followed by the
// protocol's GUID.
std::string websocket_accept(std::string_view key);

// Opens `ws`, whose 101 has been written already, as the server side of the
// connection with the limits above; nothing is sent. `pending` holds what
// the client sent after its upgrade request: it is the first input the
// WebSocket reads. Fails when the pending bytes do not fit the stream's read
// buffer.
boost::asio::awaitable<boost::beast::error_code> open_websocket(WebSocket& ws,
                                                                const boost::beast::flat_buffer& pending);

// Reads one whole WebSocket message into `buffer` (appended), enforcing both
// the message limit and the per-frame limit; the stream's own reader knows
// only the former. Use this instead of `ws.async_read`. A frame or message
// above its limit fails the connection (close code 1009) and returns
// `websocket::error::message_too_big`. `ws.got_text()` tells the kind of the
// message afterwards.
//
// Whatever ends the connection inside the read (a close frame from the
// client, a protocol violation the server answers with a close frame), the
// stream's close handler (ConnectionStream::on_close), or `on_close` for this
// read when one is given, runs as soon as the connection starts to end,
// before the read returns; the read returns an error once the client has
// ended its side, or kCloseGrace later.
boost::asio::awaitable<boost::beast::error_code> read_websocket_message(WebSocket& ws,
                                                                        boost::beast::flat_buffer& buffer,
                                                                        std::function<void()> on_close = {});

// Sends one message as one text frame and flushes it. The error (if any) is
// returned for the caller to drop.
boost::asio::awaitable<boost::system::error_code> send_outbound(WebSocket& socket, const OutboundMsg& msg);

}  // namespace tarnwell
