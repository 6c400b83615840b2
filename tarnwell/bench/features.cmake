# Benchmarks of the log-mel features, the end-of-turn prediction and the denoiser.
include(${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/eot_fixtures.cmake)
add_executable(features_bench bench/features_bench.cpp)
target_link_libraries(features_bench PRIVATE tarnwell_features benchmark::benchmark_main)
target_compile_definitions(features_bench PRIVATE EOT_FIXTURE_DIR="${TARNWELL_EOT_FIXTURE_DIR}")
add_dependencies(features_bench tarnwell_eot_fixtures)
set_target_properties(features_bench PROPERTIES BUILD_RPATH "${ORT_ROOT}/lib/linux-x64")
