// The ONNX Runtime plumbing that both models share: how a session is set up,
// and one loaded model run one call at a time.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tarnwell {

// Options of a model's session: every graph optimisation, `intra_op_threads`
// threads inside one run, and no execution provider added, so the model runs
// on ONNX Runtime's own CPU provider. Throws tarnwell::Error with ONNX
// Runtime's message when an option is rejected.
Ort::SessionOptions model_session_options(int intra_op_threads);

// A model loaded into the process's one ONNX Runtime environment, with the
// names of its inputs and outputs read once at load.
class ModelSession {
 public:
  // Loads the model file at `path`. Throws ONNX Runtime's error when the
  // file does not load.
  ModelSession(const std::string& path, const Ort::SessionOptions& options);

  const std::vector<std::string>& input_names() const { return input_names_; }
  const std::vector<std::string>& output_names() const { return output_names_; }

  // A tensor over `count` elements at `data`, which stay the caller's and
  // must outlive every run the tensor is fed to.
  template <class T>
  Ort::Value tensor(T* data, std::size_t count, std::span<const std::int64_t> shape) const {
    return Ort::Value::CreateTensor<T>(memory_, data, count, shape.data(), shape.size());
  }

  // One run of `inputs`, fed under `names`, asking for every output of the
  // model in the model's order. One run at a time: concurrent callers wait
  // for the session. Throws ONNX Runtime's error.
  std::vector<Ort::Value> run(std::span<const char* const> names, std::span<Ort::Value> inputs);

 private:
  Ort::Session session_;
  std::mutex mutex_;  // held for the run only, never with another model lock
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
  std::vector<const char*> output_name_ptrs_;  // into output_names_, for Run
  // Where input tensors live. They wrap buffers of the caller, so no
  // allocator of ONNX Runtime is involved.
  Ort::MemoryInfo memory_;
};

// Names for an error text: each quoted, comma-separated; "none" when empty.
std::string quoted_list(const std::vector<std::string>& names);

}  // namespace tarnwell
