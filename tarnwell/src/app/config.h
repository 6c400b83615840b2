// Reading the configuration from the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::config {

inline constexpr const char* kPortVar = "TARNWELL_PORT";
inline constexpr const char* kVadModelPathVar = "VAD_MODEL_PATH";
inline constexpr const char* kVadModelVersionVar = "VAD_MODEL_VERSION";
inline constexpr const char* kEotModelPathVar = "EOT_MODEL_PATH";
inline constexpr const char* kDenoiseModelDirVar = "DENOISE_MODEL_DIR";
inline constexpr const char* kLogFilterVar = "TARNWELL_LOG";
inline constexpr const char* kWorkerThreadsVar = "TARNWELL_WORKER_THREADS";

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// The variable's value, or `fallback` when unset or not UTF-8.
std::string env_text_or(const char* name, std::string_view fallback);

// Parses an unsigned 16-bit decimal ("+" allowed in front of the digits);
// throws tarnwell::Error with the parse error's text.
std::uint16_t parse_port(std::string_view text);

// Whether the layout variable selects the V5 tensor layout ("v5" or "V5").
bool selects_v5(const std::optional<std::string>& value);

// The number of worker threads: the worker-count variable when set, else the
// online processors (1 when unknown). Throws tarnwell::Error with the
// diagnostic when the variable is zero, not a whole number or not UTF-8.
std::size_t worker_threads();

}  // namespace tarnwell::config
