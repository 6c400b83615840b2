// The control-message reader (texts and positions of every error), the
// message writer and its float layout.
#include "messages/reader.h"
#include "messages/scanner.h"
#include "messages/clock.h"
#include "messages/render.h"
#include "messages/writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

namespace tarnwell {

// gtest finds PrintTo by argument-dependent lookup, which ignores the unnamed namespace. These
// overloads therefore sit directly in tarnwell, the namespace of the message types, so failed
// EXPECT_EQ checks print readable messages.
void PrintTo(const SessionStart& m, std::ostream* os) {
  *os << "SessionStart{" << m.session_id << ", " << m.sample_rate << "}";
}
void PrintTo(const SessionEnd& m, std::ostream* os) { *os << "SessionEnd{" << m.session_id << "}"; }

namespace {

// A case with msg set must parse to that message and leaves error empty. A case without msg must
// fail with display text equal to error.
struct ReadCase {
  std::string input;
  // Either the expected display text of the error, or the expected message.
  std::string error;
  std::optional<InboundMsg> msg = std::nullopt;
};

// ok() and err() each fill one side. SessionEnd{"\0"s} needs the s suffix to keep its NUL byte,
// since a plain literal would end at it.
ReadCase ok(std::string input, InboundMsg msg) { return {std::move(input), "", std::move(msg)}; }
ReadCase err(std::string input, std::string display) { return {std::move(input), std::move(display)}; }

// For example, nested(3, "x") gives "[[[x]]]". With the enclosing object, 127 open containers pass
// and the 128th fails. So with_ignored(nested(127)) fails at column 170, the 127th bracket after
// the 43-character prefix.
std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

// An ignored member's value starts at column 43.
std::string ignored_open(const std::string& value) {
  // The prefix is 43 characters, so an error on the value's first character, as for +1 or .5,
  // reports column 44. For tru, input ends after the u at column 46, and EOF is reported there.
  return R"({"type":"session_end","session_id":"a","x":)" + value;
}
// The closing brace completes the object, so only the value's own errors show. ignored_open leaves
// the input cut off after the value to test EOF handling.
std::string with_ignored(const std::string& value) { return ignored_open(value) + "}"; }

// The value starts at column 56. In 1e99999999999999999999 the exponent digits start at column 58,
// and the tenth digit, at column 67, is where the exponent passes the 32-bit range, so 67 is
// reported. 1e214748364799 only passes that range at its eleventh digit, column 68.
std::string rate(const std::string& value) {
  // Integers that fit i64 or u64 are reported as integers, with invalid value when outside u32. A
  // fraction, an exponent, -0 or a value beyond those ranges is reported as floating point with
  // invalid type. So 18446744073709551616, one past the u64 maximum, shows as
  // 1.8446744073709552e+19. Floats print in plain decimal from 1e-5 to 1e15 and in exponent form
  // outside that: 0.00001 but 1e-6, 1000000000000000.0 but 1e+16.
  return R"({"type":"session_start","session_id":"a","sample_rate":)" + value + "}";
}

// Appended when the whole input is a scalar rather than an object or array. Scalars report the
// column of their last character: -12 at column 3, true at 4.
const std::string kEnum = ", expected internally tagged enum InboundMsg";
// Appended when the tag is not a string. A scalar tag reports the column of its last character, as
// null ending at 12. An array or object tag reports the column just before its opening bracket, as
// 8 for [1], because the bracket is only peeked.
const std::string kVariant = ", expected variant identifier";

std::vector<ReadCase> read_cases() {
  using namespace std::string_literals;
  // Missing, duplicate and mistyped fields carry no position, while syntax and tag errors do.
  // Members read before the tag are checked in text order once the tag is known. So the first bad
  // value wins over a later duplicate, and a duplicate is reported before its own wrong type. In
  // the array form the tag comes first, and reported lengths count only the fields after it, so
  // ["session_end"] has length 0.
  return {
      // --- messages ------------------------------------------------------
      ok(R"({"type":"session_start","session_id":"abc","sample_rate":16000})", SessionStart{"abc", 16000}),
      ok(R"({"type":"session_end","session_id":"abc"})", SessionEnd{"abc"}),
      ok(R"({"session_id":"a","sample_rate":16000,"type":"session_start"})", SessionStart{"a", 16000}),
      ok(R"({"type":"session_end","session_id":"a","x":[1,{"y":null}],"x":2})", SessionEnd{"a"}),
      ok(R"({"type":"session_end","session_id":"","sample_rate":"x","sample_rate":1})", SessionEnd{""}),
      ok(" \t\r\n{ \"type\" : \"session_end\" , \"session_id\" : \"a\" } \n\t\r ", SessionEnd{"a"}),
      ok(rate("0"), SessionStart{"a", 0}),
      ok(rate("4294967295"), SessionStart{"a", 4294967295u}),
      ok(R"({"typ\u0065":"session_\u0065nd","session_id":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
         SessionEnd{"a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80"}),
      ok(R"({"type":"session_end","session_id":"\u0000"})", SessionEnd{"\0"s}),
      ok(R"({"Type":1,"type":"session_end","session_id":"x"})", SessionEnd{"x"}),
      ok(R"(["session_start","a",16000])", SessionStart{"a", 16000}),
      ok(R"(["session_end","a"])", SessionEnd{"a"}),
      ok(R"( [ "session_end" , "a" ] )", SessionEnd{"a"}),
      ok(with_ignored(nested(126)), SessionEnd{"a"}),
      ok(with_ignored(R"([1.5e3,-0,-12,true,false,null,"s",{},{"k":[]}])"), SessionEnd{"a"}),

      // --- top-level shape -----------------------------------------------
      err("", "EOF while parsing a value at line 1 column 0"),
      err("  \n ", "EOF while parsing a value at line 2 column 1"),
      err("true", "invalid type: boolean `true`" + kEnum + " at line 1 column 4"),
      err("false", "invalid type: boolean `false`" + kEnum + " at line 1 column 5"),
      err("null", "invalid type: null" + kEnum + " at line 1 column 4"),
      err("5", "invalid type: integer `5`" + kEnum + " at line 1 column 1"),
      err("5 x", "invalid type: integer `5`" + kEnum + " at line 1 column 1"),
      err("-12", "invalid type: integer `-12`" + kEnum + " at line 1 column 3"),
      err("2.5", "invalid type: floating point `2.5`" + kEnum + " at line 1 column 3"),
      err(R"("abc")", R"(invalid type: string "abc")" + kEnum + " at line 1 column 5"),
      err("x", "expected value at line 1 column 1"),
      err("1e99999999999999999999", "number out of range at line 1 column 12"),
      err("-1e-99999999999999999999", "invalid type: floating point `-0.0`" + kEnum + " at line 1 column 24"),
      err("\xef\xbb\xbf{}", "expected value at line 1 column 1"),

      // --- the tag ---------------------------------------------------------
      err("{}", "missing field `type` at line 1 column 2"),
      err("{\n}", "missing field `type` at line 2 column 1"),
      err(R"({"session_id":"a"} )", "missing field `type` at line 1 column 18"),
      err("[]", "missing field `type` at line 1 column 2"),
      err("[ \n ]", "missing field `type` at line 2 column 2"),
      err(R"({"type":"speech_start"})",
          "unknown variant `speech_start`, expected `session_start` or `session_end` at line 1 "
          "column 22"),
      err(R"({"type":"a\"b\u0001"})",
          "unknown variant `a\"b\x01`, expected `session_start` or `session_end` at line 1 "
          "column 20"),
      err(R"({"type":"Session_End"})",
          "unknown variant `Session_End`, expected `session_start` or `session_end` at line 1 "
          "column 21"),
      err(R"({"type":5})", "invalid type: integer `5`" + kVariant + " at line 1 column 9"),
      err(R"({"type":[1]})", "invalid type: sequence" + kVariant + " at line 1 column 8"),
      err(R"({"type":  {"a" )", "invalid type: map" + kVariant + " at line 1 column 10"),
      err(R"({"type":null})", "invalid type: null" + kVariant + " at line 1 column 12"),
      err(R"({"type":-1.5e1})", "invalid type: floating point `-15.0`" + kVariant + " at line 1 column 14"),
      err(R"({"type":x})", "expected value at line 1 column 9"),
      err(R"({"type":})", "expected value at line 1 column 9"),
      err(R"({"type":)", "EOF while parsing a value at line 1 column 8"),
      err(R"({"type")", "EOF while parsing an object at line 1 column 7"),
      err(R"([5])", "invalid type: integer `5`" + kVariant + " at line 1 column 2"),
      err(R"([{}])", "invalid type: map" + kVariant + " at line 1 column 1"),
      err(R"(["x"])", "unknown variant `x`, expected `session_start` or `session_end` at line 1 column 4"),
      err(R"({"type":"session_end","session_id":"a","type":"session_end"})",
          "duplicate field `type` at line 1 column 45"),
      err("{\"type\":\"session_end\",\"type\"  \n :", "duplicate field `type` at line 2 column 1"),
      err(R"({"type":"session_end","type")", "duplicate field `type` at line 1 column 28"),
      err(R"({"type":"bogus","type":1})",
          "unknown variant `bogus`, expected `session_start` or `session_end` at line 1 column 15"),
      // The tag is checked as soon as it is read: later syntax errors are never seen.
      err(R"({"type":"nope",,,)",
          "unknown variant `nope`, expected `session_start` or `session_end` at line 1 column 14"),

      // --- fields ----------------------------------------------------------
      err(R"({"type":"session_start","session_id":"a"})", "missing field `sample_rate`"),
      err(R"({"type":"session_start"})", "missing field `session_id`"),
      err(R"({"type":"session_start","sample_rate":1})", "missing field `session_id`"),
      err(R"({"type":"session_end"})", "missing field `session_id`"),
      err(R"({"type":"session_end","session_id":"a","session_id":"a"})", "duplicate field `session_id`"),
      err(R"({"type":"session_start","session_id":"a","session_id":"b","sample_rate":1})",
          "duplicate field `session_id`"),
      err(R"({"type":"session_start","session_id":"a","sample_rate":1,"sample_rate":2})",
          "duplicate field `sample_rate`"),
      // Errors in text order: the first value's error before the duplicate.
      err(R"({"sample_rate":"x","sample_rate":1,"type":"session_start","session_id":"a"})",
          R"(invalid type: string "x", expected u32)"),
      err(R"({"session_id":"a","session_id":5,"type":"session_end","session_id":true})",
          "duplicate field `session_id`"),
      err(R"({"session_id":5,"type":"session_start","sample_rate":-1})",
          "invalid type: integer `5`, expected a string"),
      err(R"({"type":"session_end","session_id":null})", "invalid type: null, expected a string"),
      err(R"({"type":"session_end","session_id":[]})", "invalid type: sequence, expected a string"),
      err(R"({"type":"session_end","session_id":{"a":1}})", "invalid type: map, expected a string"),
      err(R"({"type":"session_end","session_id":false})", "invalid type: boolean `false`, expected a string"),
      err(R"({"type":"session_end","session_id":1e2})",
          "invalid type: floating point `100.0`, expected a string"),
      err(rate("-1"), "invalid value: integer `-1`, expected u32"),
      err(rate("4294967296"), "invalid value: integer `4294967296`, expected u32"),
      err(rate("18446744073709551615"), "invalid value: integer `18446744073709551615`, expected u32"),
      err(rate("-9223372036854775808"), "invalid value: integer `-9223372036854775808`, expected u32"),
      err(rate("-9223372036854775809"),
          "invalid type: floating point `-9.223372036854776e+18`, expected u32"),
      err(rate("18446744073709551616"),
          "invalid type: floating point `1.8446744073709552e+19`, expected u32"),
      err(rate("16000.0"), "invalid type: floating point `16000.0`, expected u32"),
      err(rate("1.6e4"), "invalid type: floating point `16000.0`, expected u32"),
      err(rate("-0"), "invalid type: floating point `-0.0`, expected u32"),
      err(rate("0.0"), "invalid type: floating point `0.0`, expected u32"),
      err(rate("1e15"), "invalid type: floating point `1000000000000000.0`, expected u32"),
      err(rate("1e16"), "invalid type: floating point `1e+16`, expected u32"),
      err(rate("12345678901234567890123"),
          "invalid type: floating point `1.2345678901234568e+22`, expected u32"),
      err(rate("0.00001"), "invalid type: floating point `0.00001`, expected u32"),
      err(rate("0.000001"), "invalid type: floating point `1e-6`, expected u32"),
      err(rate("1.5e-7"), "invalid type: floating point `1.5e-7`, expected u32"),
      err(rate("1e308"), "invalid type: floating point `1e+308`, expected u32"),
      err(rate("1e-400"), "invalid type: floating point `0.0`, expected u32"),
      err(rate("-5e-324"), "invalid type: floating point `-5e-324`, expected u32"),
      // An exponent that overflows 32 bits ends at the digit that overflows it:
      // out of range there for a non-zero value growing, else zero, with the
      // rest of the digits taken.
      err(rate("0.1e999999999999999999"), "number out of range at line 1 column 69"),
      err(rate("1e99999999999999999999"), "number out of range at line 1 column 67"),
      err(rate("0.0001e99999999999"), "number out of range at line 1 column 72"),
      err(rate("1e2147483647"), "number out of range at line 1 column 67"),
      err(rate("1e21474836480"), "number out of range at line 1 column 67"),
      err(rate("1e214748364799"), "number out of range at line 1 column 68"),
      err(rate("1e000000000000000000001"), "invalid type: floating point `10.0`, expected u32"),
      err(rate("1e-2147483647"), "invalid type: floating point `0.0`, expected u32"),
      err(rate("1e-21474836489"), "invalid type: floating point `0.0`, expected u32"),
      err(rate("-1e-2147483648"), "invalid type: floating point `-0.0`, expected u32"),
      err(rate("0e999999999999999999"), "invalid type: floating point `0.0`, expected u32"),
      err(rate("0e2147483648"), "invalid type: floating point `0.0`, expected u32"),
      err(rate("-0.000e99999999999999999999"), "invalid type: floating point `-0.0`, expected u32"),
      err(rate("-0.000e99999999999999999999 x"), "expected `,` or `}` at line 1 column 84"),
      err(rate("123.456"), "invalid type: floating point `123.456`, expected u32"),
      err(rate("null"), "invalid type: null, expected u32"),
      err(rate("true"), "invalid type: boolean `true`, expected u32"),
      err(rate(R"("16000")"), R"(invalid type: string "16000", expected u32)"),
      err(rate("[16000]"), "invalid type: sequence, expected u32"),
      err(rate("{}"), "invalid type: map, expected u32"),

      // --- array form --------------------------------------------------------
      err(R"(["session_end"])",
          "invalid length 0, expected struct variant InboundMsg::SessionEnd with 1 element"),
      err(R"(["session_end","a","b"])", "invalid length 2, expected 1 element in sequence"),
      err(R"(["session_start"])",
          "invalid length 0, expected struct variant InboundMsg::SessionStart with 2 elements"),
      err(R"(["session_start","a"])",
          "invalid length 1, expected struct variant InboundMsg::SessionStart with 2 elements"),
      err(R"(["session_start","a",1,2,3])", "invalid length 4, expected 2 elements in sequence"),
      err(R"(["session_start",5])", "invalid type: integer `5`, expected a string"),
      err(R"(["session_start","a","x",1])", R"(invalid type: string "x", expected u32)"),
      err(R"(["session_end"] x)",
          "invalid length 0, expected struct variant InboundMsg::SessionEnd with 1 element"),
      err(R"(["session_end","a",])", "trailing comma at line 1 column 20"),
      err(R"(["session_end","a")", "EOF while parsing a list at line 1 column 18"),
      err(R"(["session_end","a",)", "EOF while parsing a value at line 1 column 19"),
      err(R"(["session_end" "a"])", "expected `,` or `]` at line 1 column 16"),
      err("[", "EOF while parsing a list at line 1 column 1"),
      err("[,", "expected value at line 1 column 2"),

      // --- trailing characters -------------------------------------------
      err(R"({"type":"session_end","session_id":"a"} x)", "trailing characters at line 1 column 41"),
      err("{\"type\":\"session_end\",\n\"session_id\":\"a\"}\n\n  x",
          "trailing characters at line 4 column 3"),
      err(R"(["session_end","a"]])", "trailing characters at line 1 column 20"),
      // Field errors come before the trailing check.
      err(R"({"type":"session_end"} x)", "missing field `session_id`"),

      // --- syntax ----------------------------------------------------------
      err("{", "EOF while parsing an object at line 1 column 1"),
      err(R"({"type":"session_end")", "EOF while parsing an object at line 1 column 21"),
      err(R"({"type":"session_end",)", "EOF while parsing a value at line 1 column 22"),
      err(R"({"type":"session_end",})", "trailing comma at line 1 column 23"),
      err(R"({"type":"session_end" "x")", "expected `,` or `}` at line 1 column 23"),
      err(R"({"type" "session_end"})", "expected `:` at line 1 column 9"),
      err(R"({type:1})", "key must be a string at line 1 column 2"),
      err(R"({,})", "key must be a string at line 1 column 2"),
      err(ignored_open("tru"), "EOF while parsing a value at line 1 column 46"),
      err(with_ignored("trux"), "expected ident at line 1 column 47"),
      err(ignored_open("nul"), "EOF while parsing a value at line 1 column 46"),
      err(ignored_open("fals"), "EOF while parsing a value at line 1 column 47"),
      err(with_ignored("nulL"), "expected ident at line 1 column 47"),
      err(with_ignored("+1"), "expected value at line 1 column 44"),
      err(with_ignored(".5"), "expected value at line 1 column 44"),
      err(with_ignored("01"), "invalid number at line 1 column 45"),
      err(with_ignored("-01"), "invalid number at line 1 column 46"),
      err(with_ignored("-a"), "invalid number at line 1 column 45"),
      err(with_ignored("1.x"), "invalid number at line 1 column 46"),
      err(with_ignored("1.e5"), "invalid number at line 1 column 46"),
      err(with_ignored("1ex"), "invalid number at line 1 column 46"),
      err(ignored_open("1e+}"), "invalid number at line 1 column 47"),
      err(ignored_open("-"), "EOF while parsing a value at line 1 column 44"),
      err(ignored_open("1."), "EOF while parsing a value at line 1 column 45"),
      err(ignored_open("1e"), "EOF while parsing a value at line 1 column 45"),
      err(ignored_open("1e-"), "EOF while parsing a value at line 1 column 46"),
      err(with_ignored(R"("\uGG")"), "invalid escape at line 1 column 50"),
      err(with_ignored("1e309"), "number out of range at line 1 column 48"),
      err(with_ignored("-1e400"), "number out of range at line 1 column 49"),
      err(with_ignored(std::string(400, '9')), "number out of range at line 1 column 443"),
      err(with_ignored(R"("a\x")"), "invalid escape at line 1 column 47"),
      err(ignored_open(R"("\uGG")"), "EOF while parsing a string at line 1 column 49"),
      err(R"("\uGG")", "EOF while parsing a string at line 1 column 6"),
      err(R"("\uGGGG")", "invalid escape at line 1 column 7"),
      err(R"("\u12)", "EOF while parsing a string at line 1 column 5"),
      err(R"("\)", "EOF while parsing a string at line 1 column 2"),
      err(R"("abc)", "EOF while parsing a string at line 1 column 4"),
      err("\"a\tb\"",
          "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
          "column 3"),
      err("{\"type\":\"sess\nion_end\"}",
          "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"),
      err(R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"),
      err(R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"),
      err(R"("\ud800\ud800")", "lone leading surrogate in hex escape at line 1 column 13"),
      err(R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"),
      err(R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"),
      err(R"("\ud800)", "EOF while parsing a string at line 1 column 7"),
      err(R"("\ud800\)", "EOF while parsing a string at line 1 column 8"),
      err(R"("\ud800\u12")", "EOF while parsing a string at line 1 column 12"),
      err("\"\xff\"", "invalid unicode code point at line 1 column 2"),
      err("\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"),
      err("\"\xe2\x82", "invalid unicode code point at line 1 column 3"),

      // --- nesting -----------------------------------------------------------
      err(with_ignored(nested(127)), "recursion limit exceeded at line 1 column 170"),
      err(with_ignored("{\"a\":" + nested(126) + "}"), "recursion limit exceeded at line 1 column 174"),
      err(R"(["session_end",)" + nested(127) + "]", "recursion limit exceeded at line 1 column 142"),
      err(R"(["session_end",)" + nested(126) + "]", "invalid type: sequence, expected a string"),
      err(nested(127), "invalid type: sequence" + kVariant + " at line 1 column 1"),
      err(rate(nested(126)), "invalid type: sequence, expected u32"),
  };
}

// ASSERT_* returns from the whole test, so the first case with the wrong outcome ends the loop,
// while EXPECT_* lets later cases run. On an unexpected failure, the reader's display text is
// printed.
TEST(MessagesRead, EveryCaseGivesItsMessageOrDisplayText) {
  for (const auto& c : read_cases()) {
    // Some inputs run to several hundred characters, so the trace shows only the first 200.
    SCOPED_TRACE("input: " + c.input.substr(0, 200));
    const ParseResult got = parse_inbound_msg(c.input);
    if (c.msg) {
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_EQ(*got, *c.msg);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().display(), c.error);
    }
  }
}

// The syntax check shares the reader's scanner: every text the reader accepts
// passes it, and it takes any JSON value, not only messages. (That a syntax
// error the reader reports is the check's own, at the same place, is checked
// by the fuzz target.)
TEST(MessagesRead, SyntaxCheckAgreesWithReader) {
  for (const auto& c : read_cases()) {
    SCOPED_TRACE("input: " + c.input.substr(0, 200));
    const ParseResult got = parse_inbound_msg(c.input);
    const auto syntax = json::check_syntax(c.input);
    // Only one direction is checked: text the reader accepts must pass check_syntax. A rejected
    // text may still be valid JSON, for example one with a missing field, so rejections are not
    // compared.
    if (got.has_value()) {
      EXPECT_FALSE(syntax.has_value()) << syntax->display();
    }
  }
  // check_syntax returns an empty optional on success, so EXPECT_FALSE means no error. Any JSON
  // value passes, even a bare number that the reader rejects.
  EXPECT_FALSE(json::check_syntax(R"( {"a":[1,2,{"b":null}]} )"));
  EXPECT_FALSE(json::check_syntax("5"));
  // The x in [1] x is the fifth character, so it is reported at column 5.
  EXPECT_EQ(json::check_syntax("[1] x")->display(), "trailing characters at line 1 column 5");
}

TEST(MessagesRead, ErrorWithoutPositionDisplaysMessageAlone) {
  EXPECT_EQ((ParseError{"missing field `type`", 0, 0}.display()), "missing field `type`");
  EXPECT_EQ((ParseError{"x", 3, 0}.display()), "x at line 3 column 0");
}

// A long string is rendered whole in the error.
TEST(MessagesRead, LongStringIsRepeatedWhole) {
  // 1 << 20 is 1,048,576 characters, and the message must hold all of them.
  const std::string body(1 << 20, 'q');
  const auto got = parse_inbound_msg("\"" + body + "\"");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "invalid type: string \"" + body + "\"" + kEnum);
}

struct RenderCase {
  std::string decoded;
  std::string rendered;
};

TEST(MessagesRead, RenderedStringsEscapeNonPrintableCharacters) {
  using namespace std::string_literals;
  const RenderCase cases[] = {
      {"plain 'text' ~", R"("plain 'text' ~")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\0\t\n\r"s, R"("\0\t\n\r")"},
      {"\x01\x1b\x1f\x7f", R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
      {"\xc2\x80\xc2\x9f", R"("\u{80}\u{9f}")"},  // C1 controls
      {"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", "\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\""},
      {"e\xcc\x81", R"("e\u{301}")"},                              // combining acute
      {"\xe0\xa4\x83", "\"\xe0\xa4\x83\""},                        // spacing mark stands
      {"\xe2\x80\x8c\xe2\x80\x8d", R"("\u{200c}\u{200d}")"},       // ZWNJ, ZWJ
      {"\xc2\xad\xef\xbb\xbf", R"("\u{ad}\u{feff}")"},             // format chars
      {"\xc2\xa0\xe3\x80\x80", R"("\u{a0}\u{3000}")"},             // non-ASCII spaces
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u{2028}\u{2029}")"},       // line/paragraph sep
      {"\xee\x80\x80\xf3\xb0\x80\x80", R"("\u{e000}\u{f0000}")"},  // private use
      {"\xcd\xb8\xf4\x8f\xbf\xbf", R"("\u{378}\u{10ffff}")"},      // unassigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_string(c.decoded), c.rendered);
  }
  // Through the reader, escapes decoded first.
  const auto got = parse_inbound_msg(R"({"type":"session_end","session_id":"\u0301\t\u00e9"})");
  ASSERT_TRUE(got.has_value());
  const auto bad = parse_inbound_msg(R"(["session_start","a","\u0301\t\u00e9\u0000"])");
  EXPECT_EQ(bad.error().display(), "invalid type: string \"\\u{301}\\t\xc3\xa9\\0\", expected u32");
}

// ---- writer -------------------------------------------------------------------

TEST(MessagesWrite, EachVariantIsCompactWithTypeFirst) {
  const std::pair<OutboundMsg, std::string> cases[] = {
      {Vad{"speech_start", 1700000000123},
       R"({"type":"vad","state":"speech_start","timestamp_ms":1700000000123})"},
      {Vad{"speech_end", 0}, R"({"type":"vad","state":"speech_end","timestamp_ms":0})"},
      {Eot{0.7f, 18446744073709551615u},
       R"({"type":"eot","probability":0.7,"timestamp_ms":18446744073709551615})"},
      {Eot{0.5f, 5}, R"({"type":"eot","probability":0.5,"timestamp_ms":5})"},
      {Eot{std::numeric_limits<float>::quiet_NaN(), 5},
       R"({"type":"eot","probability":null,"timestamp_ms":5})"},
      {Eot{-std::numeric_limits<float>::infinity(), 5},
       R"({"type":"eot","probability":null,"timestamp_ms":5})"},
      {ErrorMsg{"bad control message: missing field `type` at line 1 column 2"},
       R"({"type":"error","message":"bad control message: missing field `type` at line 1 column 2"})"},
      {Ack{"s-1"}, R"({"type":"ack","session_id":"s-1"})"},
      {Ack{""}, R"({"type":"ack","session_id":""})"},
      {Ack{"q\"b\\s\x1f"}, R"({"type":"ack","session_id":"q\"b\\s\u001f"})"},
      {Ack{std::string("\x00\x01\x08\x09\x0a\x0b\x0c\x0d\x0e\x1a", 10)},
       R"({"type":"ack","session_id":"\u0000\u0001\b\t\n\u000b\f\r\u000e\u001a"})"},
      {Ack{"/\x7f\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9 \x20"},
       "{\"type\":\"ack\",\"session_id\":\"/\x7f\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9  \"}"},
  };
  for (const auto& [msg, text] : cases) EXPECT_EQ(write_outbound(msg), text);
}

// An error reply repeats the reader's text, itself holding escapes.
TEST(MessagesWrite, ErrorReplyOfRenderedStringEscapesAgain) {
  // The reader's text for "a\"b" already holds quotes and a backslash and ends at column 6, the
  // input's length. The writer escapes each of them again, giving \"a\\\"b\" inside the JSON.
  const auto err = parse_inbound_msg(R"("a\"b")").error();
  EXPECT_EQ(
      write_outbound(ErrorMsg{"bad control message: " + err.display()}),
      R"({"type":"error","message":"bad control message: invalid type: string \"a\\\"b\", expected internally tagged enum InboundMsg at line 1 column 6"})");
}

struct FloatCase {
  float value;
  const char* text;
};

// write_f32 prints the shortest digits that read back as the same float and adds .0 to whole
// numbers. It writes plain decimal for magnitudes from 1e-6 up to below 1e13, and exponent form
// outside that, with a + on positive exponents. 1/3 needs eight digits, 0.33333334, to round-trip.
TEST(MessagesWrite, F32Layout) {
  const float inf = std::numeric_limits<float>::infinity();
  const FloatCase cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {inf, "null"},
      {-inf, "null"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.5f, "0.5"},
      {0.7f, "0.7"},
      {1.0f, "1.0"},
      {-1.0f, "-1.0"},
      {16000.0f, "16000.0"},
      {12.5f, "12.5"},
      {0.0123f, "0.0123"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {265156.375f, "265156.38"},                // tie: even last digit
      {std::ldexp(1.0f, -12), "0.00024414062"},  // tie: even last digit
      {16777216.0f, "16777216.0"},
      // E = -6 and -7
      {0.000001f, "0.000001"},
      {0.0000015f, "0.0000015"},
      {9.99999e-7f, "9.99999e-7"},
      {1e-7f, "1e-7"},
      {2.5e-8f, "2.5e-8"},
      {-1e-7f, "-1e-7"},
      // E = 12 and 13
      {1e12f, "1000000000000.0"},
      {1.5e12f, "1500000000000.0"},
      {9.999999e12f, "9999999000000.0"},
      {1e13f, "1e+13"},
      {1.5e13f, "1.5e+13"},
      {-2.5e20f, "-2.5e+20"},
      {3.4028235e38f, "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_f32(c.value), c.text) << "value " << c.value;
    // Non-finite values print as null, which strtof cannot read back, so only finite values take
    // the round-trip check.
    if (std::isfinite(c.value)) {
      // The text reads back as the same float.
      EXPECT_EQ(std::strtof(c.text, nullptr), c.value) << c.text;
    }
  }
  // Inside Eot the same text appears unquoted in the JSON.
  EXPECT_EQ(write_outbound(Eot{1e-7f, 1}), R"({"type":"eot","probability":1e-7,"timestamp_ms":1})");
}

// Both bounds are truncated to whole milliseconds since the system_clock epoch. now_unix_ms must
// fall between them, so it has to use that epoch and not round up past after.
TEST(MessagesWrite, TimestampIsWallClockMilliseconds) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::uint64_t t = now_unix_ms();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_GE(t, static_cast<std::uint64_t>(before));
  EXPECT_LE(t, static_cast<std::uint64_t>(after));
}

}  // namespace
}  // namespace tarnwell
