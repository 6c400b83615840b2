# Logging, error reports, the async runtime and its mutex, and start-up of the
# real program.
tarnwell_test(error_test SOURCES tests/error_test.cpp LIBS tarnwell_base)
tarnwell_test(log_test SOURCES tests/log_test.cpp LIBS tarnwell_base nlohmann_json::nlohmann_json)
tarnwell_test(startup_test USES_BINARY SOURCES tests/startup_test.cpp LIBS nlohmann_json::nlohmann_json)
tarnwell_test(runtime_test SOURCES tests/runtime_test.cpp LIBS tarnwell_base)
tarnwell_test(async_mutex_test SOURCES tests/async_mutex_test.cpp LIBS tarnwell_base)
