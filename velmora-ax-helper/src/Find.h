// Selector resolution: "find" (handler in Commands.h) locates again the
// element a selector describes (Selectors.h), by scoring the elements of the
// leaf's role that the bounded collection under the selector's window reaches
// against the recorded leaf.
#pragma once

#include "Json.h"
#include "Platform.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// Pause between two attempts of "find".
inline constexpr std::uint32_t kFindPauseMicroseconds = 150000;
// Limits of the candidate collection under the window.
inline constexpr std::int64_t kFindCandidateMaxDepth = 35;
inline constexpr std::int64_t kFindCandidateBudget = 9000;

// Score of an element against a recorded leaf: -1 when it is excluded (its
// role differs, or a recorded identifier does); otherwise a base, higher when
// the leaf records an identifier (which the element then matches), plus the
// points of each of title, description, role description and value that the
// leaf records and the element matches.
std::int64_t scoreAgainstTarget(Platform& ax, const Element& element, const Json& target);

// The window to search: the frontmost window, unless the selector names
// another window of the frontmost application by its title (exact title
// first, then a title containing the wanted one or contained in it).
std::optional<Element> windowForSelector(Platform& ax, const Json& selector);

// The element one attempt chose, as the reply describes it.
struct FindMatch {
    std::int64_t score = 0;
    Rect frame;
    bool enabled = true;  // true when the element does not say
    std::optional<std::string> role;
    std::optional<std::string> value;  // never for a secure text field
};

// One attempt: the best-scoring element, nearest to the recorded index among
// equal scores; nothing when there is none or when that element has no frame
// (the runner-up does not step in).
std::optional<FindMatch> resolveSelectorOnce(Platform& ax, const Json& selector);

// The reply of "find" for an attempt's outcome: {"found": false}, or
// {"found": true, "score", "frame", "enabled", "role"?, "value"?}.
Json findReply(const std::optional<FindMatch>& match);

// The recorded sibling index: "index" when it is an integral number within
// the signed 64-bit range, otherwise 0.
std::int64_t wantedIndex(const Json& target);

// |position - wanted|, saturated at the largest signed 64-bit value.
std::int64_t indexDistance(std::int64_t position, std::int64_t wanted);

}  // namespace velmora
