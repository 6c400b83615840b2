#include "Fields.h"

#include "Accessibility.h"
#include "Commands.h"
#include "Rect.h"
#include "Selectors.h"
#include "TextEquivalence.h"
#include "UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora {

namespace {

Rect rectFrom(const AXRect& r) { return Rect{r.origin.x, r.origin.y, r.size.width, r.size.height}; }

// Whether two extents along one axis share a stretch of positive length:
// min(aMax, bMax) > max(aMin, bMin), written as the four comparisons it
// stands for, so that an edge that is not a number makes it false.
bool overlapsWithPositiveLength(double aMin, double aMax, double bMin, double bMax) {
    return aMax > aMin && aMax > bMin && bMax > aMin && bMax > bMin;
}

AXRect rectOf(const ElementFrame& frame) { return AXRect{AXPoint{frame.x, frame.y}, AXSize{frame.w, frame.h}}; }

// The trimmed text when it is not blank.
std::optional<std::string> nonBlank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trimWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Json fieldEntry(Platform& ax, const Element& field, const std::optional<ElementFrame>& frame,
                const std::vector<LabelCandidate>& candidates) {
    Json entry = Json::object();
    if (auto role = axString(ax, field, "AXRole")) entry["role"] = std::move(*role);
    const auto subrole = axString(ax, field, "AXSubrole");
    if (subrole) entry["subrole"] = *subrole;
    const bool secure = isSecureSubrole(subrole);
    if (!secure) {
        if (auto value = axString(ax, field, "AXValue")) entry["value"] = std::move(*value);
    }
    if (frame) entry["frame"] = frameJson(*frame);
    entry["enabled"] = axBool(ax, field, "AXEnabled").value_or(true);
    entry["secure"] = secure;
    const std::optional<AXRect> rect = frame ? std::optional<AXRect>(rectOf(*frame)) : std::nullopt;
    if (auto label = fieldLabel(ax, field, candidates, rect)) {
        entry["label"] = std::move(label->label);
        entry["labelSource"] = std::move(label->source);
    }
    entry["path"] = Json::array({elementDescriptor(ax, field, false)});
    return entry;
}

}  // namespace

std::vector<LabelCandidate> labelCandidates(Platform& ax, const std::vector<Element>& staticTexts) {
    std::vector<LabelCandidate> candidates;
    const std::size_t count = std::min(staticTexts.size(), kMaxStaticTextsExamined);
    for (std::size_t i = 0; i < count; ++i) {
        const Element& text = staticTexts[i];
        // A present value counts even when blank; the title stands in only
        // for a missing value.
        auto content = axString(ax, text, "AXValue");
        if (!content) content = axString(ax, text, "AXTitle");
        if (!content) continue;
        const auto frame = axFrame(ax, text);
        if (!frame) continue;
        const std::string_view trimmed = trimWhitespaceAndNewlines(*content);
        if (trimmed.empty() || !hasAtMostGraphemes(trimmed, kMaxLabelCharacters)) continue;
        candidates.push_back(LabelCandidate{std::string(trimmed), rectOf(*frame)});
    }
    return candidates;
}

std::optional<FieldLabel> fieldLabel(Platform& ax, const Element& field, const std::vector<LabelCandidate>& candidates,
                                     const std::optional<AXRect>& rect) {
    const struct {
        const char* attribute;
        const char* source;
    } ownAttributes[] = {
        {"AXTitle", "title"},
        {"AXDescription", "description"},
        {"AXPlaceholderValue", "placeholder"},
    };
    for (const auto& own : ownAttributes) {
        if (auto label = nonBlank(axString(ax, field, own.attribute))) return FieldLabel{std::move(*label), own.source};
    }
    if (const auto titleElement = axElementAttr(ax, field, "AXTitleUIElement")) {
        auto label = nonBlank(axString(ax, *titleElement, "AXValue"));
        if (!label) label = nonBlank(axString(ax, *titleElement, "AXTitle"));
        if (label) return FieldLabel{std::move(*label), "titleElement"};
    }
    if (!rect) return std::nullopt;
    if (auto label = nearestLabel(*rect, candidates)) return FieldLabel{std::move(*label), "nearby"};
    return std::nullopt;
}

std::optional<std::string> nearestLabel(const AXRect& field, const std::vector<LabelCandidate>& among) {
    const Rect r = rectFrom(field);
    const LabelCandidate* best = nullptr;
    double bestDistance = 0;
    for (const auto& candidate : among) {
        const Rect c = rectFrom(candidate.rect);
        const double leftGap = r.minX() - c.maxX();
        const bool left = overlapsWithPositiveLength(r.minY(), r.maxY(), c.minY(), c.maxY()) &&
                          c.maxX() <= r.minX() + kLabelEdgeTolerance && leftGap <= kMaxLeftLabelGap;
        const double aboveGap = r.minY() - c.maxY();
        const bool above = overlapsWithPositiveLength(r.minX(), r.maxX(), c.minX(), c.maxX()) &&
                           c.maxY() <= r.minY() + kLabelEdgeTolerance && aboveGap <= kMaxAboveLabelGap;
        if (!left && !above) continue;
        const double distance = left && above ? std::min(leftGap, aboveGap) : left ? leftGap : aboveGap;
        if (!best || distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    if (!best) return std::nullopt;
    return best->text;
}

Json cmdFields(Platform& ax) {
    const FrontmostWindow frontmost = frontmostWindow(ax);
    if (!frontmost.window) return {{"found", false}};
    const Element& window = *frontmost.window;
    ax.setMessagingTimeout(window, kMessagingTimeoutSeconds);

    std::vector<Element> fields;
    std::int64_t fieldBudget = kFieldBudget;
    collectByRole(ax, window, formFieldRoles(), 0, kFieldMaxDepth, fieldBudget, fields);
    static const RoleSet staticTextRoles{"AXStaticText"};
    std::vector<Element> texts;
    std::int64_t textBudget = kStaticTextBudget;
    collectByRole(ax, window, staticTextRoles, 0, kFieldMaxDepth, textBudget, texts);

    const std::vector<LabelCandidate> candidates = labelCandidates(ax, texts);
    Json entries = Json::array();
    const std::size_t count = std::min(fields.size(), kMaxFieldsExamined);
    for (std::size_t i = 0; i < count; ++i) {
        const auto frame = axFrame(ax, fields[i]);
        // Too small to be a usable field (measured as standardised); a
        // field without a frame is listed all the same.
        if (frame && (Rect{frame->x, frame->y, frame->w, frame->h}.width() < kMinFieldExtent ||
                      Rect{frame->x, frame->y, frame->w, frame->h}.height() < kMinFieldExtent))
            continue;
        entries.push_back(fieldEntry(ax, fields[i], frame, candidates));
    }

    const std::size_t listed = entries.size();
    Json reply = {{"found", listed > 0}, {"source", "ax"}, {"fieldCount", listed}, {"fields", std::move(entries)}};
    if (frontmost.title) reply["windowTitle"] = *frontmost.title;
    if (frontmost.bundleId) reply["appBundleId"] = *frontmost.bundleId;
    if (const auto frame = axFrame(ax, window)) reply["windowFrame"] = frameJson(*frame);
    return reply;
}

}  // namespace velmora
