tarnwell_test(http_test SOURCES http_test.cpp LIBS tarnwell_http nlohmann_json::nlohmann_json)
# The independent WebSocket client runs under the configured test Python.
target_compile_definitions(http_test PRIVATE TARNWELL_TEST_PYTHON="${TARNWELL_TEST_PYTHON}")
