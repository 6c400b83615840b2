// Reader on a typical "session_start", writer on "vad" and "eot".
#include "messages/reader.h"
#include "messages/writer.h"

#include <benchmark/benchmark.h>

namespace {

// Times parse_inbound_msg on a well-formed session_start, reporting throughput in bytes.
void BM_ParseSessionStart(benchmark::State& state) {
  const std::string text =
      R"({"type":"session_start","session_id":"3f2b6c1e-8d4a-4e7b-9a51-0c7d2e9f1a36","sample_rate":16000})";
  for (auto _ : state) {
    auto result = tarnwell::parse_inbound_msg(text);
    benchmark::DoNotOptimize(result);
  }
  // Bytes parsed are iterations times message length, so 1000 iterations of a 100-byte text report
  // 100000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSessionStart);

void BM_ParseBadMessage(benchmark::State& state) {
  // Here sample_rate is a quoted JSON string rather than a number, and no byte count is reported.
  const std::string text = R"({"type":"session_start","session_id":"abc","sample_rate":"16000"})";
  for (auto _ : state) {
    auto result = tarnwell::parse_inbound_msg(text);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ParseBadMessage);

void BM_WriteVad(benchmark::State& state) {
  // The message is built once outside the loop, so only write_outbound is timed.
  const tarnwell::OutboundMsg msg = tarnwell::Vad{"speech_start", 1734390000123};
  for (auto _ : state) {
    auto text = tarnwell::write_outbound(msg);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteVad);

void BM_WriteEot(benchmark::State& state) {
  // A probability with many significant digits makes the writer format a full float.
  const tarnwell::OutboundMsg msg = tarnwell::Eot{0.83412987f, 1734390000123};
  for (auto _ : state) {
    auto text = tarnwell::write_outbound(msg);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteEot);

}  // namespace
