#include "audio/ort_env.h"

#include "base/log.h"
#include "base/text.h"

#include <string>

namespace tarnwell {

namespace {

// Target of the forwarded ONNX Runtime records (the binding's own, outside
// the program's targets).
constexpr std::string_view kOrtTarget = "ort";

std::string checked_text(const char* text) {
  std::string_view view = text ? std::string_view(text) : std::string_view();
  return text::is_valid_utf8(view) ? std::string(view) : std::string("<decode error>");
}

void forward_record(void* /*param*/, OrtLoggingLevel severity, const char* /*category*/, const char* logid,
                    const char* code_location, const char* message) {
  log::Level level;
  std::string text = checked_text(message);
  switch (severity) {
    case ORT_LOGGING_LEVEL_VERBOSE: level = log::Level::Trace; break;
    case ORT_LOGGING_LEVEL_INFO: level = log::Level::Info; break;
    case ORT_LOGGING_LEVEL_WARNING: level = log::Level::Warn; break;
    case ORT_LOGGING_LEVEL_ERROR: level = log::Level::Error; break;
    default: level = log::Level::Error; text = "(FATAL): " + text;
  }
  if (!log::enabled(level, kOrtTarget)) return;
  log::Span span{"ort_log", {{"id", checked_text(logid)}, {"location", checked_text(code_location)}}};
  log::event(level, kOrtTarget, text, {}, &span);
}

}  // namespace

// The most detailed ONNX Runtime severity that the installed log filter lets
// through for the forwarded records. ONNX Runtime does work of its own for
// every record it is asked for (its verbose records cost a model with
// subgraphs about a third more per run), so it is asked only for those that
// would be written.
OrtLoggingLevel forwarded_severity() {
  if (log::enabled(log::Level::Trace, kOrtTarget)) return ORT_LOGGING_LEVEL_VERBOSE;
  if (log::enabled(log::Level::Info, kOrtTarget)) return ORT_LOGGING_LEVEL_INFO;
  if (log::enabled(log::Level::Warn, kOrtTarget)) return ORT_LOGGING_LEVEL_WARNING;
  return ORT_LOGGING_LEVEL_ERROR;
}

Ort::Env& ort_env() {
  // Created at the first model load, after the logger is installed. Never
  // destroyed: sessions may still be in use while the process exits.
  static Ort::Env* env = new Ort::Env(forwarded_severity(), "default", forward_record, nullptr);
  return *env;
}

}  // namespace tarnwell
