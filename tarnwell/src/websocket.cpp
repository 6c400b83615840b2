#include "websocket.h"

#include "text.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

namespace tarnwell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace {

constexpr auto kAwait = net::as_tuple(net::use_awaitable);

// The longest "Sec-WebSocket-Key" the stream takes in a request: the Base64
// form of the 16 bytes that RFC 6455 asks of a client. A longer key is
// replaced by a stand-in in the request the stream sees.
constexpr std::size_t kStreamKeyLimit = 24;
constexpr std::string_view kStandInKey = "dGhlIHNhbXBsZSBub25jZQ==";

void apply_settings(WebSocket& ws) {
  ws.read_message_max(kMaxMessageBytes);
  ws.write_buffer_bytes(kWriteBufferBytes);
  ws.auto_fragment(false);  // every outgoing message is one frame
  // No idle time-out and no pings of the server's own. The stream's
  // handshake time-out bounds the writing of the 101 and a close that the
  // server starts, so that a client that never ends its side cannot hold the
  // connection; read_message bounds a close that the client starts.
  // Permessage-deflate stays off (its options are off by default), so no
  // extension is ever negotiated; pings are answered by the stream while it
  // reads.
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kCloseGrace;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
}

// The "sec-websocket-accept" value for a "Sec-WebSocket-Key" (RFC 6455):
// Base64 of the SHA-1 of the key's bytes as received followed by the
// protocol's GUID.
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

// The 101 as this server sends it: exactly these headers, names in lower
// case, and the accept value of the key as the client sent it. The stream
// adds a "server" header to every response it writes unless one is present;
// it is written here so that its name follows the same spelling.
void shape_switching_protocols(websocket::response_type& res, const std::string& accept) {
  if (res.result() != http::status::switching_protocols) return;
  for (auto it = res.begin(); it != res.end();) it = res.erase(it);
  res.insert("connection", "upgrade");
  res.insert("upgrade", "websocket");
  res.insert("sec-websocket-accept", accept);
  res.insert("server", BOOST_BEAST_VERSION_STRING);
}

// The request the stream answers. The endpoint has already checked the
// client's own request by its rules; the stream checks by stricter ones of
// its own (a "Host", token lists, a key of at most 24 characters), so it is
// given a request that meets them, with the client's key where the stream
// takes it. The accept value is the server's own in every case.
std::string request_for_stream(const std::string& key) {
  std::string request =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ";
  request += key.size() <= kStreamKeyLimit ? std::string_view(key) : kStandInKey;
  request += "\r\n\r\n";
  return request;
}

// Fails the connection the way the stream does for a bad payload: a close
// frame with code 1007, then the end of the connection (within kCloseGrace).
net::awaitable<void> fail_bad_payload(WebSocket& ws) {
  const websocket::close_reason reason(websocket::close_code::bad_payload);
  co_await ws.async_close(reason, kAwait);
}

}  // namespace

net::awaitable<beast::error_code> accept_upgrade(WebSocket& ws, const std::string& key,
                                                 const beast::flat_buffer& pending) {
  apply_settings(ws);
  const std::string accept = websocket_accept(key);
  ws.set_option(websocket::stream_base::decorator(
      [accept](websocket::response_type& res) { shape_switching_protocols(res, accept); }));
  // The bytes the client sent after its request follow the request, so that
  // the stream keeps them as its first input.
  std::string input = request_for_stream(key);
  input.append(static_cast<const char*>(pending.cdata().data()), pending.size());
  const net::const_buffer input_buffer = net::buffer(input);
  auto [ec] = co_await ws.async_accept(input_buffer, kAwait);
  co_return ec;
}

net::awaitable<beast::error_code> read_message(WebSocket& ws, beast::flat_buffer& buffer,
                                               std::function<void()> on_close) {
  // A close frame is answered inside the read, which then waits for the
  // client to end its side of the connection; the stream puts no limit on
  // that wait, so the grace timer ends the connection when the client does
  // not. Its handler may run after this read is over (and the stream gone),
  // so it looks at `read_over` first.
  const auto read_over = std::make_shared<bool>(false);
  std::optional<net::steady_timer> grace;
  ws.control_callback([&ws, &grace, &on_close, read_over](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::close || grace) return;
    grace.emplace(ws.get_executor(), kCloseGrace);
    grace->async_wait([&ws, read_over](const beast::error_code& ec) {
      if (ec || *read_over) return;
      beast::error_code ignored;
      ws.next_layer().socket().close(ignored);
    });
    if (on_close) on_close();
  });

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
  ws.control_callback();
  *read_over = true;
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
  co_return result;
}

}  // namespace tarnwell
