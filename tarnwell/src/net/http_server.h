// The HTTP side of tarnwell: the loopback listener, the accept loop and the
// two endpoints ("/health" and the audio WebSocket upgrade). The WebSocket
// side of an upgraded connection is in websocket.h.
#pragma once

#include "base/runtime.h"
#include "net/websocket.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tarnwell {

// Log target of the HTTP layer's own events (accept errors, rejected upgrade
// requests). Deliberately outside `tarnwell` so that the always-added
// "tarnwell=info" directive does not cover it.
inline constexpr std::string_view kTargetHttp = "http_server";

inline constexpr std::string_view kHealthPath = "/health";
inline constexpr std::string_view kAudioStreamPath = "/ws/audio-stream";
inline constexpr std::string_view kHealthBody = R"({"status":"ok","models_loaded":true,"version":"0.1.0"})";

// Called once per upgraded connection with the server side of the WebSocket;
// the connection ends when the returned task does.
using ConnectionRunner = std::function<boost::asio::awaitable<void>(WebSocket ws)>;

// The listening socket on 127.0.0.1.
class Listener {
 public:
  explicit Listener(boost::asio::ip::tcp::acceptor acceptor) : acceptor_(std::move(acceptor)) {}
  boost::asio::ip::tcp::acceptor& acceptor() { return acceptor_; }
  // The bound port (the system's choice when 0 was asked for).
  std::uint16_t port() const;

 private:
  boost::asio::ip::tcp::acceptor acceptor_;
};

// Opens 127.0.0.1:port for listening, registered with `io`. The socket is
// loopback only, is not inherited by child processes, can be bound again at
// once after a restart, and (where the platform offers it per socket) raises
// no SIGPIPE when a peer has gone. Throws the operating-system error as
// tarnwell::Error ("<description> (os error N)", no context) after closing the
// socket.
Listener open_listener(boost::asio::io_context& io, std::uint16_t port);

// Where connections run. Each context given must be run by one thread only.
struct ConnectionPlacement {
  // Chooses the io_context that serves the next accepted connection's HTTP,
  // its upgrade included; empty: a strand of the listener's context.
  std::function<boost::asio::io_context&()> next;
  // Where an upgraded connection lives once its 101 is written, for the rest
  // of its life, so that its audio needs no hand-over between threads. Null:
  // it stays where it was accepted.
  ContextBalancer* websockets = nullptr;
};

// The accept loop, until the listener is closed. A connection that ended
// before it was accepted (refused, aborted, reset) is skipped silently; any
// other accept error, such as running out of descriptors, is logged at ERROR
// ("accept error: ...") and accepting pauses a moment so that the error does
// not spin. Each connection is served by a task of its own on the context that
// `place.next` chooses, until an upgrade moves it to its home from
// `place.websockets`. A task that ends with an exception ends its connection
// only; the exception is logged at DEBUG under kTargetHttp.
boost::asio::awaitable<void> serve(Listener& listener, ConnectionRunner run_connection,
                                   ConnectionPlacement place = {});

}  // namespace tarnwell
