/*
 * Checks the JSON log layer end to end. format_line renders one record as a single-line JSON
 * object with a fixed key order. Filter::from_env_value parses a comma-separated directive string
 * into per-target levels and reports each directive it drops through a callback.
 * text::is_valid_utf8 accepts well-formed text and rejects broken sequences. Every expectation is
 * an exact string or boolean, so a change to key order, escaping or default levels fails here.
 */
#include "base/log.h"
#include "base/text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tarnwell::log {
namespace {

TEST(LogLine, ExactLayoutKeysAndEscaping) {
  // 2024-02-29T23:59:58.000123999Z
  const std::int64_t ns = 1709251198LL * 1'000'000'000 + 123'999;
  Fields fields{{"path", "a\"b\\c\n\t\x01/\xE2\x80\x94"},
                {"sample_rate", std::uint64_t{16000}},
                {"delta", std::int64_t{-5}}};
  EXPECT_EQ(format_line(ns, Level::Warn, "tarnwell::vad", "hello", fields, nullptr),
            "{\"timestamp\":\"2024-02-29T23:59:58.000123Z\",\"level\":\"WARN\",\"fields\":{"
            "\"message\":\"hello\",\"path\":\"a\\\"b\\\\c\\n\\t\\u0001/\xE2\x80\x94\","
            "\"sample_rate\":16000,\"delta\":-5},\"target\":\"tarnwell::vad\"}");
}

TEST(LogLine, SpanKeysFollowTarget) {
  Span span{"ort_log", {{"id", "x"}}};
  // Timestamp 0 renders as the epoch with six zero fraction digits. With a span, the span key
  // follows target and lists the span's own fields before name, and spans is a one-element list
  // repeating that object.
  auto line = format_line(0, Level::Trace, "ort", "m", {}, &span);
  EXPECT_EQ(line,
            "{\"timestamp\":\"1970-01-01T00:00:00.000000Z\",\"level\":\"TRACE\",\"fields\":{"
            "\"message\":\"m\"},\"target\":\"ort\",\"span\":{\"id\":\"x\",\"name\":\"ort_log\"},"
            "\"spans\":[{\"id\":\"x\",\"name\":\"ort_log\"}]}");
}

// Each case feeds value to the parser and expects exactly the messages in ignored, in the same
// order. It then checks enabled for every (level, target, expected) triple.
struct FilterCase {
  const char* value;  // nullptr: unset
  std::vector<std::string> ignored;
  // (level, target, expected)
  std::vector<std::tuple<Level, std::string, bool>> checks;
};

// The unset case shows the defaults: tarnwell passes Info but not Debug, tarnwell::vad passes
// Warn, http_server passes Error but not Warn, and ort is off at Trace.
TEST(LogFilter, DirectiveTable) {
  const std::vector<FilterCase> cases = {
      {nullptr,
       {},
       {{Level::Info, "tarnwell", true},
        {Level::Warn, "tarnwell::vad", true},
        {Level::Debug, "tarnwell", false},
        {Level::Error, "http_server", true},
        {Level::Warn, "http_server", false},
        {Level::Trace, "ort", false}}},
      {"", {}, {{Level::Error, "ort", true}, {Level::Info, "tarnwell::eot", true}}},
      {"debug",
       {},
       {{Level::Debug, "http_server", true},
        {Level::Trace, "http_server", false},
        {Level::Debug, "tarnwell", false},
        {Level::Info, "tarnwell::denoise", true}}},
      // The added tarnwell=info replaces the variable's own tarnwell directive,
      // and no ERROR default is added because the variable gave a directive.
      {"tarnwell=warn", {}, {{Level::Info, "tarnwell", true}, {Level::Error, "http_server", false}}},
      {"info,foo=loud",
       {"ignoring `foo=loud`: invalid level filter `loud`"},
       {{Level::Info, "http_server", true}, {Level::Debug, "http_server", false}}},
      // More specific targets keep their own level.
      {"tarnwell::vad=error,ort=trace",
       {},
       {{Level::Warn, "tarnwell::vad", false},
        {Level::Info, "tarnwell::eot", true},
        {Level::Trace, "ort", true},
        {Level::Error, "http_server", false}}},
      // A target alone enables everything for it; "off" and digits are levels.
      {"ort,http_server=off,5",
       {},
       {{Level::Trace, "ort", true}, {Level::Error, "http_server", false}, {Level::Trace, "other", true}}},
      {",,WARN,,", {}, {{Level::Warn, "x", true}, {Level::Info, "x", false}}},
      {"a b,x[span]=info,=info,bad!",
       {"ignoring `a b`: invalid filter directive",
        "ignoring `x[span]=info`: span and field conditions are not supported",
        "ignoring `=info`: invalid filter directive", "ignoring `bad!`: invalid filter directive"},
       {{Level::Error, "x", true}, {Level::Warn, "x", false}}},
  };
  for (const auto& c : cases) {
    // A null char pointer cannot be streamed into the trace, so it is labelled (unset) instead.
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    std::vector<std::string> reported;
    auto filter = Filter::from_env_value(c.value, [&](const std::string& l) { reported.push_back(l); });
    EXPECT_EQ(reported, c.ignored);
    for (const auto& [level, target, expected] : c.checks) {
      EXPECT_EQ(filter.enabled(level, target), expected) << level_name(level) << " " << target;
    }
  }
}

TEST(LogFilter, Utf8Check) {
  EXPECT_TRUE(text::is_valid_utf8("plain \xE2\x80\x94 \xF0\x9F\x98\x80"));
  for (std::string bad : {"\xC0\x80", "\xED\xA0\x80", "\xE2\x80", "\xFF", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(text::is_valid_utf8(bad));
  }
}

}  // namespace
}  // namespace tarnwell::log
