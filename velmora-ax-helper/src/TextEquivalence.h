// Text comparison as the user interface means it: canonically equivalent
// Unicode sequences are the same text ("é" precomposed equals "e" followed
// by a combining acute accent), letter case matters, and a character is what
// a user perceives as one (an extended grapheme cluster).
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

// Whether two UTF-8 texts are canonically equivalent. Case-sensitive.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Whether part occurs in text, up to canonical equivalence, starting and
// ending on character (grapheme cluster) boundaries of text, so that "e"
// is not found inside "é". An empty part is found nowhere. Case-sensitive.
bool canonicallyContains(std::string_view text, std::string_view part);

// The number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);

// Whether the text has at most limit user-perceived characters; cheaper than
// counting them all for long texts.
bool hasAtMostGraphemes(std::string_view text, std::size_t limit);

}  // namespace velmora
