// The task that serves one WebSocket connection: the sessions it starts,
// selects and ends, and the audio it carries.
#pragma once

#include "session/app_state.h"
#include "net/websocket.h"

#include <boost/asio/awaitable.hpp>

namespace tarnwell {

class BlockingPool;  // base/runtime.h

// Serves one upgraded WebSocket connection until it ends: control messages
// create, select and end sessions; binary messages are audio for the current
// session, and end-of-turn predictions run on `blocking`. Never throws on the
// connection's own failures.
boost::asio::awaitable<void> run_session(WebSocket socket, AppState state, BlockingPool& blocking);

}  // namespace tarnwell
