# The control-message reader and the message writer.
tarnwell_test(messages_test
  SOURCES tests/messages_test.cpp tests/messages_send_test.cpp
  LIBS tarnwell_messages)
