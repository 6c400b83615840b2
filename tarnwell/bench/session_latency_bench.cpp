// End-to-end latency through the real server: from sending the message that
// holds the frame which ends speech to receiving "speech_end", with the stub
// and with each real Silero model.
#include "session_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace session_support;
using nlohmann::json;

const std::string kModels = std::string(SIDECARS_ROOT) + "/models";

// Frames of 512 samples: speech followed by silence.
std::vector<std::vector<unsigned char>> frames_for(int model) {
  std::vector<std::int16_t> samples;
  if (model == 0) {
    samples.assign(3 * 512, 3000);  // the stub hears this as speech
  } else {
    const std::string dir = temp_dir("latency");
    samples = speak(dir, 0, "The quick brown fox jumps over the lazy dog.");
    std::filesystem::remove_all(dir);
  }
  samples.resize((samples.size() / 512 + 60) * 512, 0);
  std::vector<std::vector<unsigned char>> frames;
  for (std::size_t i = 0; i < samples.size(); i += 512) {
    frames.push_back(pcm_bytes(std::span(samples).subspan(i, 512)));
  }
  return frames;
}

void start_session(Client& c, const std::string& id) {
  c.send_json({{"type", "session_start"}, {"session_id", id}, {"sample_rate", 16000}});
  if (c.read_json()["type"] != "ack") throw std::runtime_error("no ack");
}

// Sends a marker and reads up to its reply; returns the vad states seen.
std::vector<std::string> drain(Client& c) {
  c.send_text("marker");
  std::vector<std::string> seen;
  for (;;) {
    const json m = c.read_json();
    if (m["type"] == "error") return seen;
    if (m["type"] == "vad") seen.push_back(m["state"]);
  }
}

void run_latency(benchmark::State& state, Server& server);

void BM_SpeechEndLatency(benchmark::State& state) {
  const int model = static_cast<int>(state.range(0));
  ServerOptions options;
  if (model == 4) options.vad_path = kModels + "/silero_vad.onnx";
  if (model == 5) {
    options.vad_path = kModels + "/silero_vad_v5.onnx";
    options.vad_version = "v5";
  }
  Server server(options);
  try {
    run_latency(state, server);
  } catch (const std::exception& e) {
    state.SkipWithError((std::string(e.what()) + "; server log:\n" + server.log()).c_str());
  }
}

void run_latency(benchmark::State& state, Server& server) {
  const int model = static_cast<int>(state.range(0));
  Client c(server.port());
  const auto frames = frames_for(model);

  // Digital silence first switches the shared denoiser off, so every replay
  // below sees the same samples; then find the frame that ends speech.
  start_session(c, "calibrate");
  c.send_binary(constant_pcm(160, 0));
  drain(c);
  start_session(c, "calibrate");
  std::size_t ending = frames.size();
  for (std::size_t i = 0; i < frames.size() && ending == frames.size(); ++i) {
    c.send_binary(frames[i]);
    for (const auto& s : drain(c)) {
      if (s == "speech_end") ending = i;
    }
  }
  if (ending == frames.size()) {
    state.SkipWithError("no speech_end in the calibration run");
    return;
  }

  for (auto _ : state) {
    start_session(c, "run");  // a fresh session replays identically
    for (std::size_t i = 0; i < ending; ++i) c.send_binary(frames[i]);
    drain(c);
    const auto t0 = std::chrono::steady_clock::now();
    c.send_binary(frames[ending]);
    for (;;) {
      const json m = c.read_json();
      if (m["type"] == "vad" && m["state"] == "speech_end") break;
    }
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    c.read_json();  // the "eot"
  }
  state.counters["frames_before_end"] = static_cast<double>(ending);
}
BENCHMARK(BM_SpeechEndLatency)
    ->ArgNames({"model"})
    ->Arg(0)
    ->Arg(4)
    ->Arg(5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
