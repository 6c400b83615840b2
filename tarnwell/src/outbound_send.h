// Sending messages to the client: the connection layer's side of the
// message writer.
#pragma once

#include "message_types.h"
#include "websocket.h"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace tarnwell {

// Sends one message as one text frame and flushes it. The error (if any) is
// returned for the caller to drop.
boost::asio::awaitable<boost::system::error_code> send_outbound(WebSocket& socket, const OutboundMsg& msg);

}  // namespace tarnwell
