# Benchmarks of the audio frame path and of the end-to-end speech_end latency.
add_executable(session_bench bench/session_bench.cpp)
target_link_libraries(session_bench PRIVATE tarnwell_session benchmark::benchmark_main)
target_compile_definitions(session_bench PRIVATE SIDECARS_ROOT="${PROJECT_SOURCE_DIR}")
set_target_properties(session_bench PROPERTIES BUILD_RPATH "${ORT_ROOT}/lib/linux-x64")

if(TARGET sidecars_testing)
  add_executable(session_latency_bench bench/session_latency_bench.cpp)
  target_link_libraries(session_latency_bench PRIVATE sidecars_testing nlohmann_json::nlohmann_json
                        Boost::boost Threads::Threads benchmark::benchmark_main)
  target_include_directories(session_latency_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(session_latency_bench PRIVATE
    SIDECARS_ROOT="${PROJECT_SOURCE_DIR}" TARNWELL_BINARY="$<TARGET_FILE:tarnwell>")
  add_dependencies(session_latency_bench tarnwell)
endif()
