// The server side of one upgraded WebSocket connection.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace tarnwell {
using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
}
