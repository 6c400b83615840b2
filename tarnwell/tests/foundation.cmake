tarnwell_test(log_test SOURCES log_test.cpp LIBS tarnwell_base nlohmann_json::nlohmann_json)
