# libFuzzer target of the control-message reader (clang only).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "messages_fuzz needs clang (CXX=clang++); not built")
  return()
endif()
# The reader's own sources, built here with the fuzzer's instrumentation.
get_target_property(_messages_sources tarnwell_messages SOURCES)
get_target_property(_text_sources tarnwell_text SOURCES)
add_executable(messages_fuzz
  ${CMAKE_CURRENT_LIST_DIR}/messages_fuzz.cpp ${_messages_sources} ${_text_sources})
target_include_directories(messages_fuzz PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_compile_options(messages_fuzz PRIVATE
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(messages_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(messages_fuzz PRIVATE ICU::uc FastFloat::fast_float nlohmann_json::nlohmann_json)
