tarnwell_test(http_test SOURCES http_test.cpp LIBS tarnwell_http nlohmann_json::nlohmann_json)
