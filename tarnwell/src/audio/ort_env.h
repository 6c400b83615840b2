// The one ONNX Runtime environment of the process.
#pragma once

#include <onnxruntime_cxx_api.h>

namespace tarnwell {

// Created on first use with a custom logger that forwards every ONNX Runtime
// record into the JSON log (minimum severity: verbose).
Ort::Env& ort_env();

}  // namespace tarnwell
