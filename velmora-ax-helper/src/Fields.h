// Form fields and labels: "fields" (handler in Commands.h) lists the form
// fields of the frontmost window that the bounded collections below reach,
// large enough to use, with their state, step record and a label,
// taken from the field's own attributes or from the nearest short static
// text to its left or above it.
#pragma once

#include "Json.h"
#include "Platform.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// A static text that may label a field: its text (trimmed, never empty, at
// most kMaxLabelCharacters characters) and its frame in global screen points
// (top-left origin), as reported; the geometry reads its standardised edges.
struct LabelCandidate {
    std::string text;
    Rect rect;
};

// A field's label and where it came from: "title", "description",
// "placeholder", "titleElement" or "nearby".
struct FieldLabel {
    std::string label;
    std::string source;
};

inline constexpr std::int64_t kFieldMaxDepth = 35;
inline constexpr std::int64_t kFieldBudget = 9000;
inline constexpr std::int64_t kStaticTextBudget = 6000;
inline constexpr std::size_t kMaxFieldsExamined = 120;
inline constexpr std::size_t kMaxStaticTextsExamined = 400;
inline constexpr std::size_t kMaxLabelCharacters = 80;
inline constexpr double kMinFieldExtent = 2.0;
inline constexpr double kLabelEdgeTolerance = 4.0;
inline constexpr double kMaxLeftLabelGap = 320.0;
inline constexpr double kMaxAboveLabelGap = 60.0;

// The label candidates among the first kMaxStaticTextsExamined texts, in
// order: each text's "AXValue" (its "AXTitle" only when it has no value),
// trimmed, with a frame.
std::vector<LabelCandidate> labelCandidates(Platform& ax, const std::vector<Element>& staticTexts);

// The first non-blank of the field's title, description, placeholder and
// title element (its value, else its title), trimmed; else the nearest
// candidate when the field has a rectangle.
std::optional<FieldLabel> fieldLabel(Platform& ax, const Element& field, const std::vector<LabelCandidate>& candidates,
                                     const std::optional<Rect>& rect);

// The text of the candidate nearest to the field on its left (sharing part
// of its height, at most kMaxLeftLabelGap away) or above it (sharing part of
// its width, at most kMaxAboveLabelGap away). A label drawn slightly over the
// field's edge still counts: a candidate may reach kLabelEdgeTolerance over
// it, which makes its distance negative. Ties go to the earlier candidate.
std::optional<std::string> nearestLabel(const Rect& field, const std::vector<LabelCandidate>& among);

}  // namespace velmora
