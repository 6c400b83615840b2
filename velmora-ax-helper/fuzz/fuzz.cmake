# One request line through the whole request loop, over the fixture desktop.
sidecars_fuzz(velmora_ax_fuzz_request_line SOURCES fuzz/FuzzRequestLine.cpp LIBS velmora_ax_simulated
  DICT fuzz/request_line.dict SEEDS fuzz/corpus MAX_LEN 4096)
target_compile_definitions(velmora_ax_fuzz_request_line PRIVATE
  VELMORA_AX_FUZZ_FIXTURE="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/desktop.json")
