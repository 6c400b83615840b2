#include "audio/vad.h"

#include "base/error.h"
#include "base/log.h"
#include "audio/model_session.h"

#include <onnxruntime_cxx_api.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

namespace tarnwell {

std::string_view vad_version_name(VadVersion version) { return version == VadVersion::V5 ? "V5" : "V4"; }

// ---- tensor layouts ---------------------------------------------------------

namespace {

// The network is small and runs once per frame, from as many connections as
// are streaming at once: one thread per run keeps them from competing for
// cores.
constexpr int kVadIntraOpThreads = 1;

// One recurrent-state tensor of a layout: fed under `input`, read back from
// `output`, held in the array that `array` selects.
struct StateTensor {
  const char* input;
  const char* output;
  std::array<std::int64_t, 3> shape;
  std::span<float> (*array)(VadRecurrentState&);
};

struct Layout {
  std::span<const StateTensor> states;
};

constexpr StateTensor kV4States[] = {
    {"h", "hn", {2, 1, 64}, [](VadRecurrentState& s) { return std::span<float>(s.h); }},
    {"c", "cn", {2, 1, 64}, [](VadRecurrentState& s) { return std::span<float>(s.c); }},
};
constexpr StateTensor kV5States[] = {
    {"state", "stateN", {2, 1, 128}, [](VadRecurrentState& s) { return std::span<float>(s.state); }},
};
constexpr std::size_t kMaxStateTensors = 2;

// Every layout feeds the frame and the sample rate first, and reads the
// probability first.
constexpr const char* kFrameInput = "input";
constexpr const char* kRateInput = "sr";
constexpr const char* kProbabilityOutput = "output";

Layout layout_of(VadVersion version) {
  if (version == VadVersion::V5) return {kV5States};
  return {kV4States};
}

std::vector<std::string> expected_inputs(const Layout& layout) {
  std::vector<std::string> names{kFrameInput, kRateInput};
  for (const auto& s : layout.states) names.emplace_back(s.input);
  return names;
}

std::vector<std::string> expected_outputs(const Layout& layout) {
  std::vector<std::string> names{kProbabilityOutput};
  for (const auto& s : layout.states) names.emplace_back(s.output);
  return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The model must take exactly the layout's inputs (in any order) and offer
// at least its outputs; otherwise every frame would fail. Throws the reason.
void check_layout(VadVersion version, const std::vector<std::string>& inputs,
                  const std::vector<std::string>& outputs) {
  const Layout layout = layout_of(version);
  const auto want_in = expected_inputs(layout);
  const auto want_out = expected_outputs(layout);
  bool fits = inputs.size() == want_in.size();
  for (const auto& name : want_in) fits = fits && contains(inputs, name);
  for (const auto& name : want_out) fits = fits && contains(outputs, name);
  if (fits) return;
  throw Error("model does not fit the " + std::string(vad_version_name(version)) +
              " layout: expected inputs " + quoted_list(want_in) + " and outputs " + quoted_list(want_out) +
              "; found inputs " + quoted_list(inputs) + " and outputs " + quoted_list(outputs));
}

}  // namespace

// ---- model --------------------------------------------------------------------

VadModel::VadModel(std::unique_ptr<ModelSession> session, VadVersion version)
    : session_(std::move(session)), version_(version) {}

VadModel::~VadModel() = default;

std::shared_ptr<VadModel> VadModel::stub(VadVersion version) {
  return std::shared_ptr<VadModel>(new VadModel(nullptr, version));
}

std::shared_ptr<VadModel> VadModel::load(const std::string& path, VadVersion version) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    log::warn(kTargetVad, "VAD model not found — running in stub mode", {{"path", path}});
    return stub(version);
  }

  // Option failures are reported as they are; only the session creation
  // and the layout check get the load context.
  const Ort::SessionOptions options = model_session_options(kVadIntraOpThreads);

  std::unique_ptr<ModelSession> session;
  try {
    session = std::make_unique<ModelSession>(path, options);
    check_layout(version, session->input_names(), session->output_names());
  } catch (const std::exception& e) {
    throw Error::with_context("load silero_vad from " + path, e);
  }

  log::info(kTargetVad, "Silero VAD loaded (ort)", {{"path", path}, {"version", vad_version_name(version)}});
  return std::shared_ptr<VadModel>(new VadModel(std::move(session), version));
}

float VadModel::stub_probability(std::span<const float> frame) {
  float sum = 0.0f;
  for (const float x : frame) {
    const float square = x * x;  // rounded on its own: no fused multiply-add
    sum += square;
  }
  const float mean = sum * 0.001953125f;
  const float rms = std::sqrt(mean);
  const float p = rms / 0.02f;
  return std::min(p, 1.0f);
}

VadResult VadModel::speech_probability(std::span<const float> frame, VadRecurrentState& state) {
  if (!session_) return stub_probability(frame);
  try {
    return run(frame, state);
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

namespace {

// One output of a finished run, found by name and checked to be a float
// tensor; its elements are viewed in row-major order.
std::span<const float> float_output(std::vector<Ort::Value>& values, const std::vector<std::string>& names,
                                    std::string_view name) {
  const auto it = std::find(names.begin(), names.end(), name);
  const auto index = static_cast<std::size_t>(it - names.begin());
  if (it == names.end() || index >= values.size() || !values[index]) {
    throw Error("VAD model output `" + std::string(name) + "` is missing");
  }
  Ort::Value& value = values[index];
  if (!value.IsTensor()) {
    throw Error("VAD model output `" + std::string(name) + "` is not a tensor of 32-bit floats");
  }
  const auto info = value.GetTensorTypeAndShapeInfo();
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    throw Error("VAD model output `" + std::string(name) + "` is not a tensor of 32-bit floats");
  }
  const std::size_t count = info.GetElementCount();
  return {value.GetTensorData<float>(), count};
}

}  // namespace

// One run in the model's layout: the frame, the rate and fresh copies of the
// layout's state arrays go in; the probability and the new state arrays come
// out. Nothing is written back unless the run and every output read succeed.
VadResult VadModel::run(std::span<const float> frame, VadRecurrentState& state) {
  const Layout layout = layout_of(version_);
  const std::size_t n_states = layout.states.size();

  std::vector<float> input(frame.begin(), frame.end());
  std::int64_t sr = sample_rate_;
  std::array<std::array<float, kVadStateSize>, kMaxStateTensors> snapshots{};

  const std::array<std::int64_t, 2> input_shape{1, static_cast<std::int64_t>(input.size())};
  std::vector<Ort::Value> inputs;
  std::vector<const char*> names;
  inputs.reserve(2 + n_states);
  names.reserve(2 + n_states);
  inputs.push_back(session_->tensor(input.data(), input.size(), input_shape));
  names.push_back(kFrameInput);
  inputs.push_back(session_->tensor(&sr, 1, {}));
  names.push_back(kRateInput);
  for (std::size_t i = 0; i < n_states; ++i) {
    const StateTensor& tensor = layout.states[i];
    const std::span<float> values = tensor.array(state);
    std::copy(values.begin(), values.end(), snapshots[i].begin());
    inputs.push_back(session_->tensor(snapshots[i].data(), values.size(), tensor.shape));
    names.push_back(tensor.input);
  }

  std::vector<Ort::Value> outputs = session_->run(names, inputs);
  const std::vector<std::string>& output_names = session_->output_names();
  const auto probability = float_output(outputs, output_names, kProbabilityOutput);
  if (probability.empty()) throw Error("VAD model output `output` holds no element");
  const float p = probability[0];
  std::array<std::vector<float>, kMaxStateTensors> new_states;
  for (std::size_t i = 0; i < n_states; ++i) {
    const auto values = float_output(outputs, output_names, layout.states[i].output);
    new_states[i].assign(values.begin(), values.end());
  }
  // A state output longer than its array fills it; a shorter one replaces
  // only its own length.
  for (std::size_t i = 0; i < n_states; ++i) {
    const std::span<float> target = layout.states[i].array(state);
    std::copy_n(new_states[i].begin(), std::min(new_states[i].size(), target.size()), target.begin());
  }
  return p;
}

}  // namespace tarnwell
