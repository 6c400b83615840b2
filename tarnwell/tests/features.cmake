# Log-mel features, end-of-turn model and denoiser.
include(${CMAKE_CURRENT_LIST_DIR}/fixtures/eot_fixtures.cmake)

tarnwell_test(mel_test SOURCES tests/mel_test.cpp LIBS tarnwell_audio)

tarnwell_test(eot_test SOURCES tests/eot_test.cpp LIBS tarnwell_audio nlohmann_json::nlohmann_json)
add_dependencies(eot_test tarnwell_eot_fixtures)
target_compile_definitions(eot_test PRIVATE EOT_FIXTURE_DIR="${TARNWELL_EOT_FIXTURE_DIR}")

tarnwell_test(denoise_test SOURCES tests/denoise_test.cpp LIBS tarnwell_audio nlohmann_json::nlohmann_json)
