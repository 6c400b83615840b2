// The shared text rules: well-formed UTF-8 and the JSON string layout.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwell::text {
namespace {

struct Utf8Case {
  std::string bytes;
  bool valid;
  std::size_t bad = 0;  // for an invalid first sequence: bytes up to the fault
};

// Each case is one sequence at the start of the text, so that the sequence
// reader and the validator must agree on it.
TEST(TextUtf8, SequenceBoundaries) {
  const Utf8Case cases[] = {
      {"\xC2\x80", true},
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},  // U+D7FF
      {"\xEE\x80\x80", true},
      {"\xEF\xBF\xBF", true},
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\x80", false, 1},
      {"\xBF", false, 1},  // lone continuation
      {"\xC0\x80", false, 1},
      {"\xC1\xBF", false, 1},  // overlong 2-byte
      {"\xE0\x9F\xBF", false, 2},
      {"\xF0\x8F\xBF\xBF", false, 2},  // overlong 3, 4
      {"\xED\xA0\x80", false, 2},
      {"\xED\xBF\xBF", false, 2},  // surrogates
      {"\xF4\x90\x80\x80", false, 2},
      {"\xF5\x80\x80\x80", false, 1},  // above U+10FFFF
      {"\xFF", false, 1},
      {"\xC3", false, 1},  // cut at the end
      {"\xE2\x82", false, 2},
      {"\xE2\x28\xA1", false, 2},      // bad second byte
      {"\xF0\x9F\x98\x28", false, 4},  // bad fourth byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(is_valid_utf8("ok " + c.bytes + " ok"), c.valid);
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(c.bytes, bad);
    EXPECT_EQ(len, c.valid ? c.bytes.size() : 0u);
    if (!c.valid) {
      EXPECT_EQ(bad, c.bad);
    }
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
}

TEST(TextUtf8, EndsMidSequence) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},    {"abc", false},      {"\xC3\xA9", false},    {"a\xF0\x9F\x98\x80", false},
      {"\xC3", true}, {"a\xE2\x82", true}, {"\xF0\x9F\x98", true}, {"\xE2\x82\xAC\xF0", true},
  };
  for (const auto& [bytes, mid] : cases) {
    EXPECT_EQ(ends_mid_sequence(bytes), mid) << testing::PrintToString(bytes);
  }
}

TEST(TextJson, StringEscapes) {
  std::string out;
  append_json_string(out, std::string("q\"b\\/\x7f\xc3\xa9\x00\x01\x08\x09\x0a\x0b\x0c\x0d\x1f", 17));
  EXPECT_EQ(out, "\"q\\\"b\\\\/\x7f\xc3\xa9\\u0000\\u0001\\b\\t\\n\\u000b\\f\\r\\u001f\"");
  out = "x";
  append_json_string(out, "");
  EXPECT_EQ(out, "x\"\"");
}

TEST(TextUtf8, AppendsEachLength) {
  std::string out;
  for (char32_t cp : {U'\x41', U'\xE9', U'\x20AC', U'\x1F600', U'\x10FFFF'}) append_utf8(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
}

// Decoding undoes encoding at both ends of every sequence length.
TEST(TextUtf8, DecodesEachLength) {
  for (char32_t cp : {U'\x0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    std::string bytes;
    append_utf8(bytes, cp);
    EXPECT_EQ(decode_utf8(bytes), cp) << testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace tarnwell::text
