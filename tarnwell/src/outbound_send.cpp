#include "outbound_send.h"

#include "messages_write.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnwell {

boost::asio::awaitable<boost::system::error_code> send_outbound(WebSocket& socket, const OutboundMsg& msg) {
  const std::string text = write_outbound(msg);
  socket.text(true);
  // Beast writes the whole message (one frame, the layer does not fragment)
  // straight to the socket; the write completes once it has been handed over.
  auto [ec, written] = co_await socket.async_write(boost::asio::buffer(text),
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)written;
  co_return ec;
}

}  // namespace tarnwell
