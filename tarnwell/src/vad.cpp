/*
 * Implements per-session recurrent state, model loading and one-frame inference. load checks the
 * path with stat and falls back to the stub, otherwise it builds an ONNX Runtime session with one
 * intra-op thread and caches its output names. speech_probability either applies the energy rule
 * or calls run_v5 or run_v4. Each copies the state out, wraps local buffers as input tensors, runs
 * and reads outputs under the session mutex, then writes the new state after the lock is released.
 * Any exception becomes a failed VadResult.
 */
#include "vad.h"

#include "error.h"
#include "log.h"
#include "ort_env.h"

#include <onnxruntime_cxx_api.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace tarnwell {

std::string_view vad_version_name(VadVersion version) {
  return version == VadVersion::V5 ? "V5" : "V4";
}

// ---- recurrent state --------------------------------------------------------

namespace {

// E.g. 64 values into a 128-element array replace elements 0 to 63 and keep 64 to 127; a span
// longer than N is cut at N.
template <std::size_t N>
void write_front(std::array<float, N>& target, std::span<const float> values) {
  const std::size_t n = std::min(values.size(), N);
  std::copy_n(values.begin(), n, target.begin());
}

}  // namespace

// Each lock is released before the next is taken, so a concurrent reader can see h zeroed while c
// still holds old values.
void VadRecurrentState::reset() {
  {
    std::lock_guard lock(h_mutex_);
    h_.fill(0.0f);
  }
  {
    std::lock_guard lock(c_mutex_);
    c_.fill(0.0f);
  }
  {
    std::lock_guard lock(state_mutex_);
    state_.fill(0.0f);
  }
}

// Returns a copy taken under the lock, so the caller works on a snapshot that later writes cannot
// change.
VadRecurrentState::Hidden VadRecurrentState::h() const {
  std::lock_guard lock(h_mutex_);
  return h_;
}

VadRecurrentState::Hidden VadRecurrentState::c() const {
  std::lock_guard lock(c_mutex_);
  return c_;
}

VadRecurrentState::State VadRecurrentState::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void VadRecurrentState::write_h(std::span<const float> values) {
  std::lock_guard lock(h_mutex_);
  write_front(h_, values);
}

void VadRecurrentState::write_c(std::span<const float> values) {
  std::lock_guard lock(c_mutex_);
  write_front(c_, values);
}

void VadRecurrentState::write_state(std::span<const float> values) {
  std::lock_guard lock(state_mutex_);
  write_front(state_, values);
}

// ---- model --------------------------------------------------------------------

struct VadModel::Session {
  Ort::Session session;
  std::mutex mutex;  // one run at a time
  std::vector<std::string> output_names;
  std::vector<const char*> output_name_ptrs;
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);

  explicit Session(Ort::Session s) : session(std::move(s)) {
    Ort::AllocatorWithDefaultOptions allocator;
    const std::size_t count = session.GetOutputCount();
    output_names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      // The returned name is freed by its allocator at the end of this statement, so it is copied
      // into a std::string first.
      output_names.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
    }
    // The pointers are taken only after every name is in place, so no later growth of output_names
    // moves the strings they point to.
    for (const auto& name : output_names) output_name_ptrs.push_back(name.c_str());
  }
};

VadModel::VadModel(std::unique_ptr<Session> session, VadVersion version)
    : session_(std::move(session)), version_(version) {}

VadModel::~VadModel() = default;

std::shared_ptr<VadModel> VadModel::stub(VadVersion version) {
  // The constructor is private, so the pointer is built with new rather than make_shared.
  return std::shared_ptr<VadModel>(new VadModel(nullptr, version));
}

std::shared_ptr<VadModel> VadModel::load(const std::string& path, VadVersion version) {
  // Only the file's status is checked here; a file that exists but cannot be read fails in session
  // creation and throws.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    log::warn(kTargetVad, "VAD model not found — running in stub mode", {{"path", path}});
    return stub(version);
  }

  // Option failures are reported as they are; only the session creation
  // gets the load context.
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  options.SetIntraOpNumThreads(1);

  std::unique_ptr<Session> session;
  try {
    session = std::make_unique<Session>(Ort::Session(ort_env(), path.c_str(), options));
  } catch (const std::exception& e) {
    throw Error::with_context("load silero_vad from " + path, e);
  }

  log::info(kTargetVad, "Silero VAD loaded (ort)",
            {{"path", path}, {"version", vad_version_name(version)}});
  return std::shared_ptr<VadModel>(new VadModel(std::move(session), version));
}

float VadModel::stub_probability(std::span<const float> frame) {
  float sum = 0.0f;
  for (const float x : frame) {
    const float square = x * x;  // rounded on its own: no fused multiply-add
    sum += square;
  }
  // The factor is 1/512, one frame's length. E.g. a frame of 512 samples all 0.01: mean 0.0001,
  // rms 0.01, p 0.5.
  const float mean = sum * 0.001953125f;
  const float rms = std::sqrt(mean);
  const float p = rms / 0.02f;
  return std::min(p, 1.0f);
}

VadResult VadModel::speech_probability(std::span<const float> frame, VadRecurrentState& state) {
  if (!session_) return VadResult::probability(stub_probability(frame));
  // An exception from a run or an output check skips the state write-back, so the session keeps
  // its previous state.
  try {
    return version_ == VadVersion::V5 ? run_v5(frame, state) : run_v4(frame, state);
  } catch (const std::exception& e) {
    return VadResult::failure(e.what());
  }
}

namespace {

// One output of a finished run, found by name and checked to be a float
// tensor; its elements are viewed in row-major order.
std::span<const float> float_output(std::vector<Ort::Value>& values,
                                    const std::vector<std::string>& names, std::string_view name) {
  const auto it = std::find(names.begin(), names.end(), name);
  // For a missing name the index equals names.size(); the check below also rejects fewer values
  // than names and empty values.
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
  // The span views memory owned by `values`, so it is valid only while those outputs live.
  return {value.GetTensorData<float>(), count};
}

float first_probability(std::vector<Ort::Value>& values, const std::vector<std::string>& names) {
  const auto output = float_output(values, names, "output");
  if (output.empty()) throw Error("VAD model output `output` holds no element");
  return output[0];
}

std::vector<float> copy_output(std::vector<Ort::Value>& values,
                               const std::vector<std::string>& names, std::string_view name) {
  const auto data = float_output(values, names, name);
  return {data.begin(), data.end()};
}

}  // namespace

VadResult VadModel::run_v5(std::span<const float> frame, VadRecurrentState& state) {
  auto snapshot = state.state();
  // The input tensors wrap these local buffers without copying, so the frame, sr and snapshot must
  // outlive the run.
  std::vector<float> input(frame.begin(), frame.end());
  // A tensor with no dimensions holds this single value as a scalar.
  std::int64_t sr = sample_rate_;

  const std::array<std::int64_t, 2> input_shape{1, static_cast<std::int64_t>(input.size())};
  // 2 × 1 × 128 is 256 elements, the length of State.
  const std::array<std::int64_t, 3> state_shape{2, 1, 128};
  std::array<Ort::Value, 3> inputs{
      Ort::Value::CreateTensor<float>(session_->memory, input.data(), input.size(),
                                      input_shape.data(), input_shape.size()),
      Ort::Value::CreateTensor<std::int64_t>(session_->memory, &sr, 1, nullptr, 0),
      Ort::Value::CreateTensor<float>(session_->memory, snapshot.data(), snapshot.size(),
                                      state_shape.data(), state_shape.size())};
  static constexpr std::array<const char*, 3> kInputNames{"input", "sr", "state"};

  float p = 0.0f;
  std::vector<float> new_state;
  {
    // The mutex lets one run at a time use the shared session, and covers only the run and the
    // copying of its outputs.
    std::lock_guard lock(session_->mutex);
    auto outputs = session_->session.Run(Ort::RunOptions{nullptr}, kInputNames.data(),
                                         inputs.data(), inputs.size(),
                                         session_->output_name_ptrs.data(),
                                         session_->output_name_ptrs.size());
    p = first_probability(outputs, session_->output_names);
    // Copied here because the outputs and the memory they own are destroyed when this scope ends.
    new_state = copy_output(outputs, session_->output_names, "stateN");
  }
  state.write_state(new_state);
  return VadResult::probability(p);
}

VadResult VadModel::run_v4(std::span<const float> frame, VadRecurrentState& state) {
  auto h = state.h();
  auto c = state.c();
  std::vector<float> input(frame.begin(), frame.end());
  std::int64_t sr = sample_rate_;

  const std::array<std::int64_t, 2> input_shape{1, static_cast<std::int64_t>(input.size())};
  // 2 × 1 × 64 is 128 elements, the length of Hidden.
  const std::array<std::int64_t, 3> hidden_shape{2, 1, 64};
  std::array<Ort::Value, 4> inputs{
      Ort::Value::CreateTensor<float>(session_->memory, input.data(), input.size(),
                                      input_shape.data(), input_shape.size()),
      Ort::Value::CreateTensor<std::int64_t>(session_->memory, &sr, 1, nullptr, 0),
      Ort::Value::CreateTensor<float>(session_->memory, h.data(), h.size(), hidden_shape.data(),
                                      hidden_shape.size()),
      Ort::Value::CreateTensor<float>(session_->memory, c.data(), c.size(), hidden_shape.data(),
                                      hidden_shape.size())};
  static constexpr std::array<const char*, 4> kInputNames{"input", "sr", "h", "c"};

  float p = 0.0f;
  std::vector<float> new_h;
  std::vector<float> new_c;
  {
    std::lock_guard lock(session_->mutex);
    auto outputs = session_->session.Run(Ort::RunOptions{nullptr}, kInputNames.data(),
                                         inputs.data(), inputs.size(),
                                         session_->output_name_ptrs.data(),
                                         session_->output_name_ptrs.size());
    p = first_probability(outputs, session_->output_names);
    new_h = copy_output(outputs, session_->output_names, "hn");
    new_c = copy_output(outputs, session_->output_names, "cn");
  }
  // h and c are written under separate locks, so a concurrent reader can see the new h with the
  // old c.
  state.write_h(new_h);
  state.write_c(new_c);
  return VadResult::probability(p);
}

}  // namespace tarnwell
