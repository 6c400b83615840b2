/*
 * Reads process settings from environment variables and parses the numeric ones. env_text treats a
 * value that is not valid UTF-8 as unset, so env_text_or then returns its fallback. parse_port and
 * worker_threads share one unsigned decimal parser and throw Error carrying its message text.
 */
#include "app/config.h"

#include "base/error.h"
#include "base/text.h"

#include <cstdlib>
#include <limits>
#include <unistd.h>

namespace tarnwell::config {

namespace {

constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";

// Unsigned decimal with an optional single leading "+"; returns the error
// text or nullptr.
const char* parse_unsigned(std::string_view text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty()) return kEmpty;
  // A lone "+" is kept, so it fails as an invalid digit instead of reading as empty; "++5" also
  // fails.
  if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
  value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return kInvalidDigit;
    // Once over max, digits are still checked but no longer accumulated, so value cannot wrap.
    // "99999x" reports an invalid digit, and the port "65536" reports too large.
    if (!overflow) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > max) overflow = true;
    }
  }
  return overflow ? kTooLarge : nullptr;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string env_text_or(const char* name, std::string_view fallback) {
  auto value = env_text(name);
  return value ? *value : std::string(fallback);
}

std::uint16_t parse_port(std::string_view text) {
  std::uint64_t value = 0;
  if (const char* err = parse_unsigned(text, std::numeric_limits<std::uint16_t>::max(), value)) {
    throw Error(err);
  }
  return static_cast<std::uint16_t>(value);
}

bool selects_v5(const std::optional<std::string>& value) {
  return value && (*value == "v5" || *value == "V5");
}

std::size_t worker_threads() {
  const char* raw = std::getenv(kWorkerThreadsVar);
  if (raw == nullptr) {
    // sysconf gives -1 on failure, so the count falls back to one worker.
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::size_t>(n) : 1;
  }
  std::string name = kWorkerThreadsVar;
  if (!text::is_valid_utf8(raw)) throw Error(name + " must be valid unicode");
  std::uint64_t value = 0;
  if (const char* err = parse_unsigned(raw, std::numeric_limits<std::uint32_t>::max(), value)) {
    throw Error(name + " must be a positive whole number, error: " + err + ", value: " + raw);
  }
  // "0" parses without error, so it is rejected here.
  if (value == 0) throw Error(name + " cannot be set to 0");
  return static_cast<std::size_t>(value);
}

}  // namespace tarnwell::config
