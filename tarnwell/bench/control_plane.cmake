# What waits while audio is worked on, through the real program: /health, a
# 101 and an idle connection's reply during one connection's 16 MiB message,
# and the parent watchdog during a 64 MiB one. A program of its own (run by
# hand, not by ctest): tarnwell_control_plane_bench [--binary=PATH]
# [--baseline=PATH] [--rounds=N] [--workers=N].
add_executable(tarnwell_control_plane_bench bench/control_plane_bench.cpp)
target_link_libraries(tarnwell_control_plane_bench PRIVATE Boost::boost Threads::Threads sidecars_testing)
target_compile_definitions(tarnwell_control_plane_bench PRIVATE
  SIDECARS_ROOT="${PROJECT_SOURCE_DIR}"
  TARNWELL_BINARY="$<TARGET_FILE:tarnwell>")
add_dependencies(tarnwell_control_plane_bench tarnwell)
