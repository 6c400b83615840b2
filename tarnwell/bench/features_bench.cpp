// log_mel_spectrogram on 8 s of audio, eot_predict end to end with a small
// fixture model, and denoise_frame on one VAD frame and on one second.
#include "audio/denoise.h"
#include "audio/eot.h"
#include "base/log.h"
#include "audio/mel.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace tarnwell;

std::vector<float> audio(std::size_t n) {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = 0.3f * std::sin(static_cast<float>(i) * 0.0867f) + noise(rng);
  }
  return out;
}

void BM_LogMelSpectrogram8s(benchmark::State& state) {
  const auto mel = MelExtractor::create();
  const auto samples = audio(128000);
  for (auto _ : state) {
    auto out = log_mel_spectrogram(mel, samples);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LogMelSpectrogram8s)->Unit(benchmark::kMillisecond);

void BM_EotPredict(benchmark::State& state) {
  log::install(log::Filter::from_env_value("off"), ::open("/dev/null", O_WRONLY | O_CLOEXEC));
  auto model = EotModel::load(std::string(EOT_FIXTURE_DIR) + "/eot_probe.onnx");
  const auto samples = audio(160000);  // a full 10 s rolling buffer
  for (auto _ : state) {
    benchmark::DoNotOptimize(eot_predict(samples, model));
  }
}
BENCHMARK(BM_EotPredict)->Unit(benchmark::kMillisecond);

// Signal branch: a loud message after a quiet seed is thresholded in place.
// The input is restored before each call (a copy of n floats, included).
void BM_DenoiseFrameSignal(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  SharedDenoiser denoiser{Denoiser()};
  std::vector<float> seed(512, 0.005f);
  denoise_frame(denoiser, seed);
  const auto loud = audio(n);
  std::vector<float> work(n);
  for (auto _ : state) {
    std::copy(loud.begin(), loud.end(), work.begin());
    denoise_frame(denoiser, work);
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_DenoiseFrameSignal)->Arg(512)->Arg(16000)->Unit(benchmark::kMicrosecond);

// Noise branch: the message only updates the profile.
void BM_DenoiseFrameNoise(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  SharedDenoiser denoiser{Denoiser()};
  std::vector<float> seed(512, 0.5f);
  denoise_frame(denoiser, seed);
  auto quiet = audio(n);
  for (auto _ : state) {
    denoise_frame(denoiser, quiet);
    benchmark::DoNotOptimize(quiet.data());
  }
}
BENCHMARK(BM_DenoiseFrameNoise)->Arg(512)->Arg(16000)->Unit(benchmark::kMicrosecond);

}  // namespace
