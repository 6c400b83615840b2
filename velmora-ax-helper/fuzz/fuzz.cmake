# libFuzzer target for one request line (clang only: CC=clang CXX=clang++).
# run_fuzz.sh builds it in its own build directory and runs it for a bounded
# time.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "velmora-ax-helper fuzz targets need clang (CXX=clang++); not built")
  return()
endif()

# The helper's sources again, instrumented for coverage and sanitizers.
add_library(velmora_ax_fuzzing STATIC ${VELMORA_AX_SOURCES} ${VELMORA_AX_SIMULATED_SOURCES})
target_include_directories(velmora_ax_fuzzing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
# Same dependencies as the helper's own library.
get_target_property(_velmora_ax_libraries velmora_ax LINK_LIBRARIES)
target_link_libraries(velmora_ax_fuzzing PUBLIC ${_velmora_ax_libraries})
target_compile_options(velmora_ax_fuzzing PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)

add_executable(velmora_ax_fuzz_request_line ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/FuzzRequestLine.cpp)
target_link_libraries(velmora_ax_fuzz_request_line PRIVATE velmora_ax_fuzzing)
target_compile_options(velmora_ax_fuzz_request_line PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
target_link_options(velmora_ax_fuzz_request_line PRIVATE -fsanitize=fuzzer,address,undefined)
target_compile_definitions(velmora_ax_fuzz_request_line PRIVATE
  VELMORA_AX_FUZZ_FIXTURE="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/desktop.json")
