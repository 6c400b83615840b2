// Canonical equivalence and user-perceived characters.
#include "TextEquivalence.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(TextEquivalence, EqualityUpToCanonicalEquivalence) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Report", "Report", true},
        {"Report", "report", false},
        {"Caf\u00e9", "Cafe\u0301", true},
        {"\u212b", "\u00c5", true},                // ANGSTROM SIGN
        {"\u212a", "K", true},                     // KELVIN SIGN is canonically K
        {"q\u0307\u0323", "q\u0323\u0307", true},  // marks in either order
        {"\ufb01", "fi", false},                   // a compatibility ligature is not canonical
        {"Cafe", "Caf\u00e9", false},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(TextEquivalence, ContainmentOnCharacterBoundaries) {
    const struct {
        const char* text;
        const char* part;
        bool contained;
    } cases[] = {
        {"Weekly Report", "Report", true},
        {"Weekly Report", "report", false},
        {"Cafe\u0301 menu", "Caf\u00e9", true},
        {"Caf\u00e9 menu", "Cafe\u0301", true},
        {"Caf\u00e9", "Cafe", false},  // "e" is only part of a character
        {"Cafe\u0301", "e", false},
        {"a\r\nb", "\r", false},  // CR LF is one character
        {"a\r\nb", "\r\n", true},
        {"Report", "", false},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonicallyContains(c.text, c.part), c.contained) << c.text << " / " << c.part;
}

TEST(TextEquivalence, CountsUserPerceivedCharacters) {
    EXPECT_EQ(graphemeCount(""), 0U);
    EXPECT_EQ(graphemeCount("abc"), 3U);
    EXPECT_EQ(graphemeCount("e\u0301"), 1U);
    EXPECT_EQ(graphemeCount("\r\n"), 1U);
    EXPECT_EQ(graphemeCount("\U0001F1F3\U0001F1F4"), 1U);        // a flag
    EXPECT_EQ(graphemeCount("\U0001F469\u200D\U0001F4BB"), 1U);  // a joined emoji
    EXPECT_EQ(graphemeCount("\xff\xfe"), 2U);                    // ill-formed bytes count as U+FFFD each
    EXPECT_TRUE(hasAtMostGraphemes(std::string(80, 'x'), 80));
    EXPECT_FALSE(hasAtMostGraphemes(std::string(81, 'x'), 80));
}

}  // namespace
}  // namespace velmora
