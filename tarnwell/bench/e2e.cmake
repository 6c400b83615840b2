# End-to-end benchmark through the real program: a WebSocket client that
# streams audio to `tarnwell` and reports CPU per frame, real-time multiples
# and memory per session beside a bare ONNX Runtime loop. A program of its own
# (run by hand, not by ctest): tarnwell_e2e_bench [--rounds=N] [--baseline=PATH].
add_executable(tarnwell_e2e_bench bench/e2e_bench.cpp)
target_link_libraries(tarnwell_e2e_bench PRIVATE Boost::boost Threads::Threads onnxruntime sidecars_testing)
target_compile_definitions(tarnwell_e2e_bench PRIVATE
  SIDECARS_ROOT="${PROJECT_SOURCE_DIR}"
  TARNWELL_BINARY="$<TARGET_FILE:tarnwell>"
  ${TARNWELL_SPEECH_DEFINITIONS})
set_target_properties(tarnwell_e2e_bench PROPERTIES BUILD_RPATH "${ORT_LIBRARY_DIR}")
add_dependencies(tarnwell_e2e_bench tarnwell)
