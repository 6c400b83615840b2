// Frames per second through handle_audio_frame with the stub and with each
// real Silero model, next to the models' own inference time per frame, so the
// cost the audio path adds around the model can be read off directly.
#include "session/audio_path.h"
#include "audio/denoise.h"
#include "base/log.h"
#include "messages/writer.h"
#include "session/session_map.h"
#include "audio/vad.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tarnwell;
namespace asio = boost::asio;

const std::string kModels = std::string(SIDECARS_ROOT) + "/models";

// The production bindings, minus the socket: the shared denoiser, the given
// model with the session's own state, sends that go nowhere, and an
// end-of-turn answer that needs no model.
class BenchEnv final : public AudioPathEnv {
 public:
  explicit BenchEnv(std::shared_ptr<VadModel> vad) : vad_(std::move(vad)), denoiser_(Denoiser()) {}
  void denoise(std::span<float> samples) override { denoise_frame(denoiser_, samples); }
  VadResult speech_probability(std::span<const float> frame, VadRecurrentState& state) override {
    return vad_->speech_probability(frame, state);
  }
  asio::awaitable<void> send(const OutboundMsg& msg) override {
    benchmark::DoNotOptimize(write_outbound(msg));
    ++sent;
    co_return;
  }
  // Takes the copy that a real end-of-turn model gets.
  asio::awaitable<Expected<float, std::string>> predict_end_of_turn(const RollingBuffer& buffer) override {
    std::vector<float> audio = buffer.copy();
    benchmark::DoNotOptimize(audio.data());
    co_return 0.7f;
  }
  std::int64_t sent = 0;

 private:
  std::shared_ptr<VadModel> vad_;
  SharedDenoiser denoiser_;
};

// Ten seconds of PCM: a 220 Hz tone switched on and off every 1.6 s over a
// low noise floor, so the hysteresis runs through both states.
std::vector<unsigned char> test_signal() {
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 20.0);
  std::vector<unsigned char> out;
  for (int i = 0; i < 160000; ++i) {
    const bool on = (i / 25600) % 2 == 1;
    const double v = (on ? 6000.0 * std::sin(i * 2 * M_PI * 220 / 16000) : 0.0) + noise(rng);
    const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v)));
    out.push_back(static_cast<unsigned char>(s & 0xff));
    out.push_back(static_cast<unsigned char>(s >> 8));
  }
  return out;
}

std::shared_ptr<VadModel> model(int which) {
  switch (which) {
    case 4: return VadModel::load(kModels + "/silero_vad.onnx", VadVersion::V4);
    case 5: return VadModel::load(kModels + "/silero_vad_v5.onnx", VadVersion::V5);
    default: return VadModel::stub();
  }
}

// Arguments: model (0 stub, 4, 5), bytes per message.
void BM_HandleAudioFrame(benchmark::State& state) {
  BenchEnv env(model(static_cast<int>(state.range(0))));
  const auto message_bytes = static_cast<std::size_t>(state.range(1));
  const auto signal = test_signal();
  SessionMap sessions;
  sessions.try_lock()->entries()["bench"] = std::make_unique<SessionState>(16000);
  const std::optional<std::string> current = "bench";
  std::int64_t samples = 0;

  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::size_t offset = 0;
        for (auto _ : state) {
          if (offset + message_bytes > signal.size()) offset = 0;
          co_await handle_audio_frame(env, sessions, current,
                                      std::span(signal).subspan(offset, message_bytes));
          offset += message_bytes;
          samples += static_cast<std::int64_t>(message_bytes / 2);
        }
      },
      asio::detached);
  io.run();

  state.SetItemsProcessed(samples / 512);  // frames
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(samples) / 16000.0, benchmark::Counter::kIsRate);
  state.counters["events"] = static_cast<double>(env.sent);
}
BENCHMARK(BM_HandleAudioFrame)
    ->ArgNames({"model", "bytes"})
    ->Args({0, 1024})
    ->Args({0, 4096})
    ->Args({4, 1024})
    ->Args({5, 1024})
    ->Unit(benchmark::kMicrosecond);

// The model alone: one speech-probability call per 512-sample frame of the
// same signal, with a state of its own.
void BM_ModelInference(benchmark::State& state) {
  auto vad = model(static_cast<int>(state.range(0)));
  const auto signal = test_signal();
  std::vector<float> frames(signal.size() / 2);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i] =
        static_cast<float>(static_cast<std::int16_t>(signal[2 * i] | (signal[2 * i + 1] << 8))) / 32768.0f;
  }
  VadRecurrentState recurrent;
  std::size_t offset = 0;
  for (auto _ : state) {
    if (offset + 512 > frames.size()) offset = 0;
    benchmark::DoNotOptimize(vad->speech_probability(std::span(frames).subspan(offset, 512), recurrent));
    offset += 512;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModelInference)->ArgNames({"model"})->Arg(0)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace
