# Benchmarks of the log-mel features, the end-of-turn prediction and the denoiser.
include(${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/eot_fixtures.cmake)
tarnwell_bench(features_bench SOURCES bench/features_bench.cpp LIBS tarnwell_audio)
target_compile_definitions(features_bench PRIVATE EOT_FIXTURE_DIR="${TARNWELL_EOT_FIXTURE_DIR}")
add_dependencies(features_bench tarnwell_eot_fixtures)
