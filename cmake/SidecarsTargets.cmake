# The ways both programs declare their tests, benchmarks and fuzz targets.
# Every source path is relative to the program's directory (tests/..., bench/...,
# fuzz/...).

# sidecars_test(NAME [TEST_PREFIX prefix] SOURCES ... LIBS ... [DEFINITIONS ...] [DEPENDS ...]):
# one GoogleTest executable; its cases become CTest tests. DEPENDS names
# targets that must be built first (programs the tests start, generated
# fixtures).
function(sidecars_test name)
  cmake_parse_arguments(T "" "TEST_PREFIX" "SOURCES;LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} sidecars_testing GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${T_TEST_PREFIX}" DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# sidecars_bench(NAME SOURCES ... LIBS ... [DEFINITIONS ...] [DEPENDS ...]):
# one Google Benchmark program. SIDECARS_ROOT is the source tree, for the
# models under models/.
function(sidecars_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE SIDECARS_ROOT="${PROJECT_SOURCE_DIR}" ${B_DEFINITIONS})
  if(B_DEPENDS)
    add_dependencies(${name} ${B_DEPENDS})
  endif()
endfunction()

# sidecars_fuzz(NAME SOURCES ... LIBS ... DICT file SEEDS dir MAX_LEN bytes [DEFINITIONS ...]):
# one libFuzzer target (SIDECARS_FUZZERS builds the whole tree instrumented).
# scripts/fuzz.sh runs it by name with the settings written here.
function(sidecars_fuzz name)
  cmake_parse_arguments(F "" "DICT;SEEDS;MAX_LEN" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(F_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${F_DEFINITIONS})
  endif()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets/${name}.conf CONTENT
"binary='$<TARGET_FILE:${name}>'
dict='${CMAKE_CURRENT_SOURCE_DIR}/${F_DICT}'
seeds='${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS}'
max_len=${F_MAX_LEN}
")
  set_property(GLOBAL APPEND PROPERTY SIDECARS_FUZZ_TARGETS ${name})
endfunction()

# Tests, benchmarks and fuzz targets keep one list per area: <dir>/<area>.cmake,
# included in name order.
macro(sidecars_include_area_lists dir)
  file(GLOB _area_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cmake)
  list(SORT _area_lists)
  foreach(_area_list IN LISTS _area_lists)
    include(${_area_list})
  endforeach()
endmacro()
