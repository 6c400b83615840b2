tarnwell_test(messages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/messages_test.cpp ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  LIBS tarnwell_messages)
tarnwell_test(messages_send_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/messages_send_test.cpp
  LIBS tarnwell_outbound)
