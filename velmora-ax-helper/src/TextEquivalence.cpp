#include "TextEquivalence.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace velmora {

namespace {

// ASCII text without a carriage return: each byte is a character of its own
// (a CR LF pair is one character), and the text is in every normal form.
bool isSimpleAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
}

icu::UnicodeString utf16(std::string_view text) {
    // Ill-formed UTF-8 becomes U+FFFD.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The canonical decomposition (NFD), or the text unchanged when ICU has no
// normaliser to offer.
icu::UnicodeString decomposed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString source = utf16(text);
    if (U_FAILURE(status) || nfd == nullptr) return source;
    icu::UnicodeString result = nfd->normalize(source, status);
    return U_FAILURE(status) ? source : result;
}

// A character break iterator over text, or nothing when ICU cannot build
// one. One prototype per thread, cloned cheaply for each use.
std::unique_ptr<icu::BreakIterator> characterBreaks(const icu::UnicodeString& text) {
    thread_local std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    if (!prototype) return nullptr;
    std::unique_ptr<icu::BreakIterator> breaks(prototype->clone());
    if (breaks) breaks->setText(text);
    return breaks;
}

}  // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isSimpleAscii(a) && isSimpleAscii(b)) return false;
    return decomposed(a) == decomposed(b);
}

bool canonicallyContains(std::string_view text, std::string_view part) {
    if (part.empty()) return false;
    if (isSimpleAscii(text) && isSimpleAscii(part)) return text.find(part) != std::string_view::npos;
    const icu::UnicodeString haystack = decomposed(text);
    const icu::UnicodeString needle = decomposed(part);
    if (needle.isEmpty()) return false;
    const auto breaks = characterBreaks(haystack);
    for (int32_t at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
        if (!breaks) return true;
        if (breaks->isBoundary(at) && breaks->isBoundary(at + needle.length())) return true;
    }
    return false;
}

std::size_t graphemeCount(std::string_view text) {
    if (isSimpleAscii(text)) return text.size();
    const icu::UnicodeString units = utf16(text);
    const auto breaks = characterBreaks(units);
    if (!breaks) return static_cast<std::size_t>(units.countChar32());
    std::size_t count = 0;
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

bool hasAtMostGraphemes(std::string_view text, std::size_t limit) {
    // Every character takes at least one byte.
    if (text.size() <= limit) return true;
    return graphemeCount(text) <= limit;
}

}  // namespace velmora
