# Every benchmark area keeps its own list in bench/<area>.cmake.
file(GLOB _tarnwell_bench_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cmake)
list(REMOVE_ITEM _tarnwell_bench_lists ${CMAKE_CURRENT_LIST_FILE})
list(SORT _tarnwell_bench_lists)
foreach(_list IN LISTS _tarnwell_bench_lists)
  include(${_list})
endforeach()
