# The HTTP layer: routes, the WebSocket upgrade and frames.
tarnwell_test(http_test SOURCES tests/http_test.cpp LIBS tarnwell_net nlohmann_json::nlohmann_json)
# The interop test runs an independent WebSocket client with the configured Python.
target_compile_definitions(http_test PRIVATE TARNWELL_TEST_PYTHON="${Python3_EXECUTABLE}")
# Sending the server's messages over a connection's WebSocket.
tarnwell_test(send_outbound_test SOURCES tests/send_outbound_test.cpp LIBS tarnwell_net)
