# The HTTP layer: routes, upgrade checks, the listener and the accept loop.
tarnwell_test(http_test SOURCES tests/http_test.cpp LIBS tarnwell_net nlohmann_json::nlohmann_json)
# The WebSocket layer: the 101, frames, limits and the close.
tarnwell_test(websocket_test SOURCES tests/websocket_test.cpp LIBS tarnwell_net nlohmann_json::nlohmann_json)
# The interop test runs an independent WebSocket client with the configured Python.
target_compile_definitions(websocket_test PRIVATE TARNWELL_TEST_PYTHON="${Python3_EXECUTABLE}")
# Sending the server's messages over a connection's WebSocket.
tarnwell_test(send_outbound_test SOURCES tests/send_outbound_test.cpp LIBS tarnwell_net)
