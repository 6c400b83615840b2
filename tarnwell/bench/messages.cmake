add_executable(messages_bench ${CMAKE_CURRENT_LIST_DIR}/messages_bench.cpp)
target_link_libraries(messages_bench PRIVATE tarnwell_messages benchmark::benchmark_main)
set_target_properties(messages_bench PROPERTIES BUILD_RPATH "${ORT_ROOT}/lib/linux-x64")
