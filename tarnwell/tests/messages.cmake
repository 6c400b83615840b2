# The control-message reader, the message writer and the text rules they share.
tarnwell_test(messages_test
  SOURCES tests/messages_test.cpp tests/text_test.cpp
  LIBS tarnwell_messages)
