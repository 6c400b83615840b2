#include "net/websocket.h"

#include "messages/writer.h"
#include "base/text.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include <openssl/evp.h>

#include <algorithm>

namespace tarnwell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

constexpr auto kAwait = net::as_tuple(net::use_awaitable);

// The upgrade request the WebSocket layer replays to open the stream: the
// endpoint has already checked the client's own request by its rules and
// written the 101, so the layer is given a request that meets its own
// stricter ones (a "Host", token lists, a key of 24 characters); its answer
// goes nowhere.
constexpr std::string_view kReplayedRequest =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

void apply_settings(WebSocket& ws) {
  ws.read_message_max(kMaxMessageBytes);
  ws.write_buffer_bytes(kWriteBufferBytes);
  ws.auto_fragment(false);  // every outgoing message is one frame
  // No idle time-out and no pings of the server's own; the end of a
  // connection is bounded by its transport (ConnectionStream::begin_close).
  // Permessage-deflate stays off (its options are off by default), so no
  // extension is ever negotiated; pings are answered by the stream while it
  // reads.
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kCloseGrace;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
}

// Fails the connection the way the stream does for a bad payload: a close
// frame with code 1007, then the end of the connection. The connection's end
// is reported before the close frame goes out, which may wait on a client
// that does not read.
net::awaitable<void> fail_bad_payload(WebSocket& ws) {
  ws.next_layer().begin_close();
  const websocket::close_reason reason(websocket::close_code::bad_payload);
  co_await ws.async_close(reason, kAwait);
}

}  // namespace

void ConnectionStream::begin_close() {
  if (auto handler = std::exchange(on_close_, nullptr)) handler();
  if (grace_) return;
  grace_ = std::make_shared<net::steady_timer>(stream_.get_executor(), kCloseGrace);
  grace_->async_wait([timer = std::weak_ptr<net::steady_timer>(grace_),
                      socket = &stream_.socket()](const beast::error_code& ec) {
    // The timer lives as long as the stream: if it is gone, so is the socket.
    if (ec || timer.expired()) return;
    beast::error_code ignored;
    socket->close(ignored);
  });
}

void teardown(beast::role_type role, ConnectionStream& stream, beast::error_code& ec) {
  stream.begin_close();
  websocket::teardown(role, stream.next_layer().socket(), ec);
}

std::string websocket_accept(std::string_view key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string input(key);
  input += kGuid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &digest_size, EVP_sha1(), nullptr) != 1) return {};
  // Base64 of n bytes takes 4 * ceil(n / 3) characters, plus the terminator.
  std::string out(4 * ((digest_size + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(digest_size));
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

net::awaitable<beast::error_code> open_websocket(WebSocket& ws, const beast::flat_buffer& pending) {
  apply_settings(ws);
  // The bytes the client sent after its request follow the replayed request,
  // so that the stream keeps them as its first input.
  std::string input(kReplayedRequest);
  input.append(static_cast<const char*>(pending.cdata().data()), pending.size());
  const net::const_buffer input_buffer = net::buffer(input);
  ws.next_layer().silent(true);
  auto [ec] = co_await ws.async_accept(input_buffer, kAwait);
  ws.next_layer().silent(false);
  co_return ec;
}

net::awaitable<beast::error_code> read_websocket_message(WebSocket& ws, beast::flat_buffer& buffer,
                                                         std::function<void()> on_close) {
  const bool own_handler = static_cast<bool>(on_close);
  if (own_handler) ws.next_layer().on_close(std::move(on_close));

  // The stream checks the size of each frame header against its message
  // limit less what the message has delivered so far. Lowering that limit to
  // "delivered + one frame" before each read makes it a frame limit as well:
  // a read delivers data of at most one frame, and it parses a frame header
  // only before delivering anything.
  const std::size_t start = buffer.size();
  std::size_t delivered = 0;
  beast::error_code result;
  for (;;) {
    ws.read_message_max(std::min(kMaxMessageBytes, delivered + kMaxFrameBytes));
    auto [ec, n] = co_await ws.async_read_some(buffer, 0, kAwait);
    delivered += n;
    if (!ec && !ws.is_message_done()) continue;
    result = ec;
    break;
  }
  ws.read_message_max(kMaxMessageBytes);
  if (!result && ws.got_text()) {
    const auto data = buffer.cdata();
    const std::string_view message(static_cast<const char*>(data.data()) + start, data.size() - start);
    // The stream checks the end of a text message only when its last frame
    // carries data; after an empty final fragment this is the only check left.
    if (text::ends_mid_sequence(message)) {
      co_await fail_bad_payload(ws);
      result = websocket::error::bad_frame_payload;
    }
  }
  if (own_handler) ws.next_layer().on_close(nullptr);
  co_return result;
}

net::awaitable<beast::error_code> send_outbound(WebSocket& socket, const OutboundMsg& msg) {
  const std::string text = write_outbound(msg);
  socket.text(true);
  // Beast writes the whole message (one frame, the layer does not fragment)
  // straight to the socket; the write completes once it has been handed over.
  auto [ec, written] = co_await socket.async_write(net::buffer(text), kAwait);
  (void)written;
  co_return ec;
}

}  // namespace tarnwell
