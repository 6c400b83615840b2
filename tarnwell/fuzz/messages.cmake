# The control-message reader.
sidecars_fuzz(messages_fuzz SOURCES fuzz/messages_fuzz.cpp LIBS tarnwell_messages nlohmann_json::nlohmann_json
  DICT fuzz/messages.dict SEEDS fuzz/messages_seeds MAX_LEN 8192)
