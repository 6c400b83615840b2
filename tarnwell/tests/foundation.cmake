tarnwell_test(log_test SOURCES log_test.cpp LIBS tarnwell_base nlohmann_json::nlohmann_json)
tarnwell_test(startup_test USES_BINARY SOURCES startup_test.cpp LIBS nlohmann_json::nlohmann_json)
tarnwell_test(runtime_test SOURCES runtime_test.cpp LIBS tarnwell_base)
