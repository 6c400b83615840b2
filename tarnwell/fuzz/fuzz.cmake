# Every fuzz target area keeps its own list in fuzz/<area>.cmake.
file(GLOB _tarnwell_fuzz_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cmake)
list(REMOVE_ITEM _tarnwell_fuzz_lists ${CMAKE_CURRENT_LIST_FILE})
list(SORT _tarnwell_fuzz_lists)
foreach(_list IN LISTS _tarnwell_fuzz_lists)
  include(${_list})
endforeach()
