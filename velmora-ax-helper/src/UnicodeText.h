// UTF-8 decoding and white-space trimming shared by the request loop and the
// accessibility commands.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Decodes bytes as UTF-8: valid sequences are kept, every maximal ill-formed
// subsequence becomes U+FFFD. The result is always valid UTF-8.
std::string decodeUtf8Lossy(std::string_view bytes);

// Whether a code point is white space or a line break for trimming: tab,
// U+000A to U+000D, U+0085 and the general categories Zs, Zl and Zp.
bool isTrimmedCodePoint(char32_t codePoint);

// The text without leading and trailing trimmed code points. Ill-formed
// bytes are never trimmed.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// Whether the text is empty after trimming.
bool isBlank(std::string_view text);

}  // namespace velmora
