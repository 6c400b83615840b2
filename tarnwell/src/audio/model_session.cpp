/*
 * Sets up session options and wraps one `Ort::Session` loaded into the shared environment. The
 * input and output names are read once, at construction. `run` holds the mutex for each call and
 * always asks for all outputs, through pointers into the stored output names.
 */
#include "audio/model_session.h"

#include "base/error.h"
#include "audio/ort_env.h"

#include <utility>

namespace tarnwell {

namespace {

// The names of the model's inputs, or of its outputs.
std::vector<std::string> names_of(const Ort::Session& session, bool inputs) {
  // Each allocated name is freed when its temporary handle dies, so it is copied into a
  // `std::string` right away.
  Ort::AllocatorWithDefaultOptions allocator;
  const std::size_t count = inputs ? session.GetInputCount() : session.GetOutputCount();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    names.emplace_back(
        (inputs ? session.GetInputNameAllocated(i, allocator) : session.GetOutputNameAllocated(i, allocator))
            .get());
  }
  return names;
}

}  // namespace

Ort::SessionOptions model_session_options(int intra_op_threads) {
  try {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.SetIntraOpNumThreads(intra_op_threads);
    return options;
  } catch (const Ort::Exception& e) {
    throw Error(e.what());
  }
}

// `session_` is declared first, so it is built before `names_of` reads from it.
ModelSession::ModelSession(const std::string& path, const Ort::SessionOptions& options)
    : session_(ort_env(), path.c_str(), options), input_names_(names_of(session_, true)),
      output_names_(names_of(session_, false)),
      memory_(Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault)) {
  output_name_ptrs_.reserve(output_names_.size());
  // `output_names_` is not changed after this, so these pointers stay valid for every `run`.
  for (const auto& name : output_names_) output_name_ptrs_.push_back(name.c_str());
}

std::vector<Ort::Value> ModelSession::run(std::span<const char* const> names, std::span<Ort::Value> inputs) {
  std::lock_guard lock(mutex_);
  // An empty `RunOptions` handle asks for a run with default options.
  return session_.Run(Ort::RunOptions{nullptr}, names.data(), inputs.data(), inputs.size(),
                      output_name_ptrs_.data(), output_name_ptrs_.size());
}

std::string quoted_list(const std::vector<std::string>& names) {
  // Example: {"a", "b"} gives "a", "b", each in double quotes and separated by a comma and a
  // space.
  if (names.empty()) return "none";
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += "\"" + name + "\"";
  }
  return out;
}

}  // namespace tarnwell
