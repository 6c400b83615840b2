// JSON line logger: one compact JSON object per event on standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwell::log {

enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

std::string_view level_name(Level level);  // "TRACE" ... "ERROR"

// A field value: text is written as a JSON string, integers as JSON numbers.
using Value = std::variant<std::string, std::int64_t, std::uint64_t>;

struct Field {
  std::string key;
  Value value;
  Field(std::string_view k, std::string_view v) : key(k), value(std::string(v)) {}
  Field(std::string_view k, const char* v) : key(k), value(std::string(v)) {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  Field(std::string_view k, std::int64_t v) : key(k), value(v) {}
  Field(std::string_view k, std::uint64_t v) : key(k), value(v) {}
  Field(std::string_view k, int v) : key(k), value(std::int64_t{v}) {}
  Field(std::string_view k, unsigned v) : key(k), value(std::uint64_t{v}) {}
};

using Fields = std::vector<Field>;

// A span that an event is emitted inside (only the ONNX Runtime forwarding
// opens one). `name` is written as the "name" member after the fields.
struct Span {
  std::string name;
  Fields fields;
};

// ---- filter -------------------------------------------------------------

struct Directive {
  std::optional<std::string> target;  // none: matches every target
  std::optional<Level> level;         // none: "off"
};

class Filter {
 public:
  using Report = std::function<void(const std::string& line)>;
  // Builds the filter from the raw variable value (nullptr when unset or not
  // UTF-8). Each piece that does not parse is handed to `report` as the whole
  // "ignoring `piece`: reason" line without its newline; by default the line
  // goes to standard error.
  static Filter from_env_value(const char* value, const Report& report = {});

  bool enabled(Level level, std::string_view target) const;

 private:
  std::vector<Directive> directives_;
};

// ---- the process-wide logger ----------------------------------------------

// Installs the logger (filter + output descriptor, normally 1). Call once at
// start-up before other threads log; later calls replace the settings.
void install(Filter filter, int fd = 1);

bool enabled(Level level, std::string_view target);

// Formats and writes one event if the filter allows it. Safe from any thread.
void event(Level level, std::string_view target, std::string_view message, const Fields& fields = {},
           const Span* span = nullptr);

inline void info(std::string_view target, std::string_view message, const Fields& fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, const Fields& fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, const Fields& fields = {}) {
  event(Level::Error, target, message, fields);
}

// The pure formatter behind `event` (without the trailing newline), exposed
// for tests. `unix_ns` is the event time in nanoseconds since the epoch.
std::string format_line(std::int64_t unix_ns, Level level, std::string_view target, std::string_view message,
                        const Fields& fields, const Span* span);

}  // namespace tarnwell::log

namespace tarnwell {
// Log targets of the program's own events.
inline constexpr std::string_view kTargetMain = "tarnwell";
inline constexpr std::string_view kTargetVad = "tarnwell::vad";
inline constexpr std::string_view kTargetEot = "tarnwell::eot";
inline constexpr std::string_view kTargetDenoise = "tarnwell::denoise";
}  // namespace tarnwell
