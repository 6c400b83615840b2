/*
 * Writes log records as single-line JSON objects. install sets a process-wide filter and file
 * descriptor; enabled and event read them under a shared lock, and nothing is enabled before
 * install. event formats the line outside any lock, then writes it whole under a separate write
 * lock. A failed write is reported on descriptor 2 and the line is dropped.
 */
#include "base/log.h"

#include "base/text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>

namespace tarnwell::log {

namespace {

// Settings sit behind a reader-writer lock so concurrent events only share it; write_mutex keeps
// lines written from this process from interleaving on fd.
struct Logger {
  std::shared_mutex settings_mutex;
  std::optional<Filter> filter;
  int fd = 1;
  std::mutex write_mutex;
};

Logger& logger() {
  static Logger* instance = new Logger();  // never destroyed: threads may log at exit
  return *instance;
}

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
  out.append(buf, static_cast<std::size_t>(n));
}

void append_value(std::string& out, const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    text::append_json_string(out, *s);
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    // Negating in unsigned arithmetic also covers the most negative int64, whose magnitude
    // 9223372036854775808 does not fit in a signed value.
    if (*i < 0) {
      out.push_back('-');
      append_u64(out, static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(*i));
    } else {
      append_u64(out, static_cast<std::uint64_t>(*i));
    }
  } else {
    append_u64(out, std::get<std::uint64_t>(value));
  }
}

void append_fields(std::string& out, const Fields& fields, bool leading_comma) {
  for (const auto& field : fields) {
    if (leading_comma) out.push_back(',');
    leading_comma = true;
    text::append_json_string(out, field.key);
    out.push_back(':');
    append_value(out, field.value);
  }
}

void append_span(std::string& out, const Span& span) {
  out.push_back('{');
  append_fields(out, span.fields, false);
  // The name comes last, after a comma only when other fields precede it:
  // {"id":"x","name":"ort_log"}, or {"name":"s"} with no fields.
  if (!span.fields.empty()) out.push_back(',');
  out += "\"name\":";
  text::append_json_string(out, span.name);
  out.push_back('}');
}

// Writes the whole buffer; returns 0 or the errno of the failed write.
int write_all(int fd, const char* data, std::size_t size) {
  // Short writes continue from where they stopped, and a write interrupted by a signal is retried.
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only for a value outside the enumerators, which is then written as ERROR.
  return "ERROR";
}

std::string format_line(std::int64_t unix_ns, Level level, std::string_view target, std::string_view message,
                        const Fields& fields, const Span* span) {
  std::int64_t secs = unix_ns / 1'000'000'000;
  std::int64_t nanos = unix_ns % 1'000'000'000;
  // Division truncates toward zero, so a time before the epoch is rebased: -1 ns gives secs 0 and
  // nanos -1, then secs -1 and nanos 999999999, the last microsecond of the second before the
  // epoch.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[48];
  // The fraction is microseconds, truncated: 123456789 ns prints as .123456.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(nanos / 1000));

  std::string out;
  out.reserve(160 + message.size());
  out += "{\"timestamp\":\"";
  out += stamp;
  out += "\",\"level\":\"";
  out += level_name(level);
  out += "\",\"fields\":{\"message\":";
  text::append_json_string(out, message);
  append_fields(out, fields, true);
  out += "},\"target\":";
  text::append_json_string(out, target);
  // The same span is written twice, once under span and once as the only element of spans.
  if (span != nullptr) {
    out += ",\"span\":";
    append_span(out, *span);
    out += ",\"spans\":[";
    append_span(out, *span);
    out += "]";
  }
  out += "}";
  return out;
}

void install(Filter filter, int fd) {
  auto& l = logger();
  std::unique_lock lock(l.settings_mutex);
  l.filter = std::move(filter);
  l.fd = fd;
}

bool enabled(Level level, std::string_view target) {
  auto& l = logger();
  std::shared_lock lock(l.settings_mutex);
  return l.filter && l.filter->enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, const Fields& fields,
           const Span* span) {
  auto& l = logger();
  int fd;
  bool show_span;
  {
    std::shared_lock lock(l.settings_mutex);
    if (!l.filter || !l.filter->enabled(level, target)) return;
    fd = l.fd;
    // A span shows only where the filter lets its own (TRACE) level through.
    show_span = span != nullptr && l.filter->enabled(Level::Trace, target);
  }
  // The clock is read only after the filter check, so a disabled record costs no time lookup or
  // formatting.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string line = format_line(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), level,
                                 target, message, fields, show_span ? span : nullptr);
  line.push_back('\n');
  int err;
  {
    std::lock_guard lock(l.write_mutex);
    err = write_all(fd, line.data(), line.size());
  }
  // The notice goes to standard error and its own failure is ignored, so a broken log descriptor
  // never stops the caller.
  if (err != 0) {
    std::string notice = "tarnwell: failed to write a log line: ";
    notice += std::strerror(err);
    notice += " (os error " + std::to_string(err) + ")\n";
    (void)write_all(2, notice.data(), notice.size());
  }
}

}  // namespace tarnwell::log
