/*
 * Validates UTF-8 by hand against the ranges of well-formed byte sequences. sequenceLength's
 * signed result, a positive length or a negated count of bad bytes, drives both lossy decoding and
 * trimming. decodeAt may only be given a length that sequenceLength reported as positive. ICU is
 * used only for the general category of a code point.
 */
#include "UnicodeText.h"

#include <unicode/uchar.h>

#include <cstddef>

namespace velmora {

namespace {

// The three-byte UTF-8 encoding of U+FFFD.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of s, or the length
// of its maximal ill-formed subpart negated (at least 1 byte is consumed).
int sequenceLength(std::string_view s) {
    // s must not be empty, since its first byte is read unchecked.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return 1;
    int need = 0;
    // Narrowing the second byte's range rejects overlong forms, surrogates and code points above
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 == 0xE0) {
        need = 2, lo = 0xA0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
        need = 2;
    } else if (b0 == 0xED) {
        need = 2, hi = 0x9F;
    } else if (b0 == 0xF0) {
        need = 3, lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
        need = 3;
    } else if (b0 == 0xF4) {
        need = 3, hi = 0x8F;
    } else {
        // C0, C1, F5 to FF and stray continuation bytes cannot start a sequence, so one byte is
        // replaced.
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        // A sequence cut off by the end of s is one ill-formed subpart. For example, a trailing E2
        // 82 gives -2, and both bytes become a single U+FFFD.
        if (static_cast<std::size_t>(i) >= s.size()) return -i;
        const unsigned char b = byte(static_cast<std::size_t>(i));
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        // The offending byte is not consumed; it is read again as the start of the next sequence.
        // E2 41 gives -1, so E2 becomes U+FFFD and 41 stays "A".
        if (b < min || b > max) return -i;
    }
    return need + 1;
}

// The code point of the well-formed sequence of n bytes at position i.
char32_t decodeAt(std::string_view s, std::size_t i, int n) {
    // For example, C3 A9 gives ((0x03) << 6) | 0x29, which is U+00E9.
    const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (n) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

}  // namespace

// Reserving the input size is only a starting point; each replaced byte grows to three in the
// output.
std::string decodeUtf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int n = sequenceLength(bytes.substr(i));
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(kReplacement);
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

// Values above U+10FFFF are refused before u_charType sees them.
bool isTrimmedCodePoint(char32_t c) {
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    if (c > 0x10FFFF) return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR: return true;
        default: return false;
    }
}

// Trimming stops at the first ill-formed sequence from either side. The backward scan finds the
// sequence ending at end by stepping back to its lead byte.
std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const int n = sequenceLength(text.substr(start));
        if (n < 0 || !isTrimmedCodePoint(decodeAt(text, start, n))) break;
        start += static_cast<std::size_t>(n);
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back over at most three continuation bytes to the lead byte.
        std::size_t lead = end - 1;
        while (lead > start && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        const int n = sequenceLength(text.substr(lead, end - lead));
        // The sequence must end exactly at end. For "a\x80", lead steps back to "a", whose length
        // of 1 stops short, so nothing is trimmed. "a\xC2\xA0" decodes U+00A0, of category Zs,
        // which is trimmed, leaving "a".
        if (n < 0 || lead + static_cast<std::size_t>(n) != end || !isTrimmedCodePoint(decodeAt(text, lead, n))) break;
        end = lead;
    }
    return text.substr(start, end - start);
}

// A text of only ill-formed bytes is not blank.
bool isBlank(std::string_view text) { return trimWhitespaceAndNewlines(text).empty(); }

}  // namespace velmora
