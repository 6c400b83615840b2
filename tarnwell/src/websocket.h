// The server side of one upgraded WebSocket connection: its limits, the
// opening of the connection after the upgrade request, and the reading of
// whole messages.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace tarnwell {

using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// WebSocket limits.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;  // after joining fragments
inline constexpr std::size_t kMaxFrameBytes = std::size_t{16} << 20;    // one incoming frame
inline constexpr std::size_t kWriteBufferBytes = std::size_t{128} << 10;

// Once a close frame has gone either way, the client gets this long to end
// its side before the server closes the connection.
inline constexpr std::chrono::seconds kCloseGrace{1};

// Answers an upgrade request that passed the endpoint's checks with the 101
// response and opens `ws` as the server side of the connection, with the
// limits above. `key` is the request's "Sec-WebSocket-Key"; `pending` holds
// what the client sent after its request. Fails when the 101 cannot be
// written or the pending bytes do not fit the stream's read buffer.
boost::asio::awaitable<boost::beast::error_code> accept_upgrade(WebSocket& ws, const std::string& key,
                                                                const boost::beast::flat_buffer& pending);

// Reads one whole WebSocket message into `buffer` (appended), enforcing both
// the message limit and the per-frame limit; the stream's own reader knows
// only the former. Use this instead of `ws.async_read`. A frame or message
// above its limit fails the connection (close code 1009) and returns
// `websocket::error::message_too_big`. `ws.got_text()` tells the kind of the
// message afterwards.
//
// A close frame from the client is answered, and the read returns an error
// once the client has ended its side of the connection, or after kCloseGrace
// when the server ends the connection without it. `on_close` runs as soon as
// the close frame has been read, inside the read and before that wait.
// The read owns the stream's control callback while it runs.
boost::asio::awaitable<boost::beast::error_code> read_message(WebSocket& ws,
                                                              boost::beast::flat_buffer& buffer,
                                                              std::function<void()> on_close = {});

}  // namespace tarnwell
