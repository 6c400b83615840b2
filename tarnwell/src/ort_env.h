// The one ONNX Runtime environment of the process, and the names of a model's
// inputs and outputs as the models check them at load.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <string>
#include <vector>

namespace tarnwell {

// Created on first use with a custom logger that forwards every ONNX Runtime
// record into the JSON log (minimum severity: verbose).
Ort::Env& ort_env();

std::vector<std::string> model_input_names(const Ort::Session& session);
std::vector<std::string> model_output_names(const Ort::Session& session);

// Names for an error text: each quoted, comma-separated; "none" when empty.
std::string quoted_list(const std::vector<std::string>& names);

}  // namespace tarnwell
