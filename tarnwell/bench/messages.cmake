# Benchmarks of the control-message reader and the message writer.
tarnwell_bench(messages_bench SOURCES bench/messages_bench.cpp LIBS tarnwell_messages)
