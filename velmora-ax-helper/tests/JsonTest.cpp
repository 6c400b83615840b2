// Reply writing, numeric arguments and the "find" timeout rule.
#include "Dispatch.h"
#include "Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {

using nlohmann::json;

TEST(ReplyWriter, EscapesTextAsTheProtocolWantsIt) {
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"a/b", R"("a\/b")"},
        {"quote \" backslash \\", R"("quote \" backslash \\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80\""},
        {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(writeCompactJson(json(c.text)), c.written);
        // Object keys follow the same escaping, checked by using the text as a key.
        EXPECT_EQ(writeCompactJson(json::object({{c.text, 1}})), "{" + c.written + ":1}");
    }
}

// Doubles are written in the shortest form that reads back the same. Integral values drop the
// fraction, negative zero keeps its sign, large magnitudes use exponent form, and 64-bit integer
// extremes stay exact.
TEST(ReplyWriter, WritesNumbersThatReadBackExactly) {
    const struct {
        json value;
        std::string written;
    } cases[] = {
        {json(1.0), "1"},
        {json(0.1), "0.1"},
        {json(-0.0), "-0"},
        {json(24.5), "24.5"},
        {json(1e21), "1e+21"},
        {json(100.0999984741211), "100.0999984741211"},
        {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writeCompactJson(c.value), c.written);
        // The round trip catches a form that would read back as a different number.
        EXPECT_EQ(json::parse(c.written), c.value);
    }
}

// Keys come out sorted whatever the input order, with no white space; replyLine is this text plus
// one line feed.
TEST(ReplyWriter, WritesCompactNestedValues) {
    const json reply = json::parse(R"({"id":[1,{"a":null}],"ok":true,"frame":{"x":1.5}})");
    EXPECT_EQ(writeCompactJson(reply), R"({"frame":{"x":1.5},"id":[1,{"a":null}],"ok":true})");
    EXPECT_EQ(replyLine(reply), writeCompactJson(reply) + "\n");
}

// A NaN or infinity anywhere, even two arrays deep, replaces the whole reply with the fixed line,
// which carries id 0, not the request's id. A binary value takes the same path.
TEST(ReplyWriter, AnyNonFiniteNumberGivesTheFixedLine) {
    for (const double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(replyLine({{"id", 5}, {"ok", true}, {"frame", {{"x", bad}}}}), kSerializeFailedLine);
        EXPECT_EQ(replyLine({{"id", 5}, {"deep", json::array({1, json::array({bad})})}}), kSerializeFailedLine);
    }
    EXPECT_EQ(kSerializeFailedLine, "{\"id\":0,\"ok\":false,\"error\":\"serialize failed\"}\n");
    EXPECT_EQ(kSerializeFailedLine.size(), 47u);
    EXPECT_EQ(replyLine(json::binary({1, 2})), kSerializeFailedLine);
}

// Integers, fractions, exponents and booleans (as 1 or 0) become doubles; the largest unsigned
// 64-bit value becomes its nearest double. Text, null, lists, objects and absent keys give
// nullopt, and key lookup is case-sensitive.
TEST(RequestParsing, NumericArgumentsAreNumbersAndBooleansOnly) {
    const json request = json::parse(
        R"({"int":12,"neg":-3,"frac":2.5,"exp":1e3,"big":18446744073709551615,"yes":true,"no":false,
            "text":"12","null":null,"list":[1],"object":{"x":1}})");
    EXPECT_EQ(number(request, "int"), 12.0);
    EXPECT_EQ(number(request, "neg"), -3.0);
    EXPECT_EQ(number(request, "frac"), 2.5);
    EXPECT_EQ(number(request, "exp"), 1000.0);
    EXPECT_EQ(number(request, "big"), 18446744073709551615.0);
    EXPECT_EQ(number(request, "yes"), 1.0);
    EXPECT_EQ(number(request, "no"), 0.0);
    for (const char* absent : {"text", "null", "list", "object", "missing", "INT"})
        EXPECT_EQ(number(request, absent), std::nullopt) << absent;
}

// Absent or non-numeric values fall back to 1500. Fractions truncate toward zero, so -20.7 gives
// -20, and negatives are kept. true counts as 1, and values outside the signed 64-bit range clamp
// to its ends.
TEST(RequestParsing, FindTimeoutDefaultsTruncatesAndClamps) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const struct {
        const char* request;
        std::int64_t timeout;
    } cases[] = {
        {R"({})", 1500},
        {R"({"timeoutMs":"300"})", 1500},
        {R"({"timeoutMs":null})", 1500},
        {R"({"timeoutMs":250.9})", 250},
        {R"({"timeoutMs":-20})", -20},
        {R"({"timeoutMs":-20.7})", -20},
        {R"({"timeoutMs":0})", 0},
        {R"({"timeoutMs":true})", 1},
        {R"({"timeoutMs":1e30})", kMax},
        {R"({"timeoutMs":-1e30})", kMin},
        {R"({"timeoutMs":9223372036854775807})", kMax},  // rounds up to 2^63 as a double
        {R"({"timeoutMs":-9223372036854775808})", kMin},
        {R"({"timeoutMs":18446744073709551615})", kMax},
    };
    for (const auto& c : cases) EXPECT_EQ(findTimeoutMs(json::parse(c.request)), c.timeout) << c.request;
}

// A request must be exactly one JSON object with nothing after it. Depth counts the object itself:
// with N = kMaxRequestNesting, an object holding N - 1 nested arrays is accepted and one holding N
// is refused.
TEST(RequestParsing, OnlyObjectsWithinTheNestingLimitAreRequests) {
    EXPECT_TRUE(parseRequestObject(R"({"cmd":"ping"})"));
    for (const char* text : {"[]", "1", "\"s\"", "null", "{", "{\"a\":1}x", ""})
        EXPECT_FALSE(parseRequestObject(text)) << text;
    // Wraps an empty object in levels - 1 arrays, giving levels levels in all, with an array at
    // the top.
    const auto nested = [](std::size_t levels) {
        return std::string(levels - 1, '[') + "{}" + std::string(levels - 1, ']');
    };
    EXPECT_FALSE(parseRequestObject(nested(kMaxRequestNesting)));  // top level is an array
    EXPECT_TRUE(parseRequestObject("{\"a\":" + std::string(kMaxRequestNesting - 1, '[') +
                                   std::string(kMaxRequestNesting - 1, ']') + "}"));
    EXPECT_FALSE(parseRequestObject("{\"a\":" + std::string(kMaxRequestNesting, '[') +
                                    std::string(kMaxRequestNesting, ']') + "}"));
    // Brackets inside strings do not count.
    EXPECT_TRUE(parseRequestObject("{\"a\":\"" + std::string(2000, '[') + "\\\"\"}"));
}

}  // namespace
}  // namespace velmora
