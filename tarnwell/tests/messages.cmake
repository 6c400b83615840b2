# The control-message reader, the message writer and the text rules they share.
tarnwell_test(messages_test
  SOURCES tests/messages_test.cpp tests/text_test.cpp
  LIBS tarnwell_messages)
# Sending them over a connection's WebSocket.
tarnwell_test(outbound_send_test
  SOURCES tests/outbound_send_test.cpp
  LIBS tarnwell_outbound)
