// UTF-8 decoding of input lines and the white-space set of trimming.
#include "UnicodeText.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

const std::string kFFFD = "\xef\xbf\xbd";

TEST(Utf8Decoding, ReplacesEachMaximalIllFormedSubpart) {
    const struct {
        std::string bytes;
        std::string decoded;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"\xff", kFFFD},
        {"a\x80"
         "b",
         "a" + kFFFD + "b"},
        {"\xc0\x80", kFFFD + kFFFD},  // overlong: no valid lead byte
        {"\xe2\x82"
         "A",
         kFFFD + "A"},                                        // truncated three-byte sequence
        {"\xe2\x82", kFFFD},                                  // truncated at the end
        {"\xed\xa0\x80", kFFFD + kFFFD + kFFFD},              // surrogate
        {"\xf4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // beyond U+10FFFF
        {"\xf0\x9f\x98", kFFFD},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.decoded) << c.decoded;
}

TEST(Trimming, RemovesTabLineBreaksNextLineAndUnicodeSeparatorsAtBothEnds) {
    for (const char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U' ', U'\u00a0', U'\u1680', U'\u2000',
                             U'\u200a', U'\u202f', U'\u205f', U'\u3000', U'\u2028', U'\u2029'})
        EXPECT_TRUE(isTrimmedCodePoint(c)) << static_cast<unsigned>(c);
    for (const char32_t c : {U'\u200b', U'\ufeff', U'\u180e', U'\u0000', U'\u001f', U'x', U'\u00ad'})
        EXPECT_FALSE(isTrimmedCodePoint(c)) << static_cast<unsigned>(c);

    EXPECT_EQ(trimWhitespaceAndNewlines("\t\u00a0 a \u2028 b\u3000\r\n\u0085"), "a \u2028 b");
    EXPECT_EQ(trimWhitespaceAndNewlines(" \u2029 "), "");
    EXPECT_EQ(trimWhitespaceAndNewlines("\u200bx\u200b"), "\u200bx\u200b");
    // Ill-formed bytes are never trimmed, and never make trimming read past them.
    EXPECT_EQ(trimWhitespaceAndNewlines(" \x80 "), "\x80");
    EXPECT_EQ(trimWhitespaceAndNewlines("\xa0 x \xc2"), "\xa0 x \xc2");
    EXPECT_TRUE(isBlank(" \t\u3000"));
    EXPECT_FALSE(isBlank(" . "));
}

}  // namespace
}  // namespace velmora
