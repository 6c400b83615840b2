# Benchmarks of the audio frame path and of the end-to-end speech_end latency.
tarnwell_bench(session_bench SOURCES bench/session_bench.cpp LIBS tarnwell_session)

if(TARGET sidecars_testing)
  tarnwell_bench(session_latency_bench SOURCES bench/session_latency_bench.cpp
                 LIBS sidecars_testing nlohmann_json::nlohmann_json Boost::boost Threads::Threads)
  target_include_directories(session_latency_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(session_latency_bench PRIVATE TARNWELL_BINARY="$<TARGET_FILE:tarnwell>"
                             ${TARNWELL_SPEECH_DEFINITIONS})
  add_dependencies(session_latency_bench tarnwell)
endif()

# Resident memory per session (a plain program: prints KiB per session).
add_executable(session_memory_bench bench/session_memory_bench.cpp)
target_link_libraries(session_memory_bench PRIVATE tarnwell_session)
set_target_properties(session_memory_bench PROPERTIES BUILD_RPATH "${ORT_LIBRARY_DIR}")
