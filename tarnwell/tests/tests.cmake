# Every test area keeps its own list in tests/<area>.cmake.
file(GLOB _tarnwell_test_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cmake)
list(REMOVE_ITEM _tarnwell_test_lists ${CMAKE_CURRENT_LIST_FILE})
list(SORT _tarnwell_test_lists)
foreach(_list IN LISTS _tarnwell_test_lists)
  include(${_list})
endforeach()
