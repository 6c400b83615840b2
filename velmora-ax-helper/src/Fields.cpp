#include "Fields.h"

#include "Accessibility.h"
#include "Commands.h"
#include "Selectors.h"
#include "TextEquivalence.h"
#include "UnicodeText.h"

#include <algorithm>
#include <utility>

namespace velmora {

namespace {

// Whether two extents along one axis share a stretch of positive length,
// with the platform's min and max in this argument order: like std::min and
// std::max they return their first argument when the second is not a number,
// so a candidate (b) with such an edge overlaps through the field's (a) own
// edge, while a field with such an edge overlaps nothing along that axis.
bool overlapsWithPositiveLength(double aMin, double aMax, double bMin, double bMax) {
    return std::min(aMax, bMax) > std::max(aMin, bMin);
}

// The trimmed text when it is not blank.
std::optional<std::string> nonBlank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trimWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Json fieldEntry(Platform& ax, const Element& field, const std::optional<Rect>& frame,
                const std::vector<LabelCandidate>& candidates) {
    Json entry = Json::object();
    setIfPresent(entry, "role", axString(ax, field, "AXRole"));
    const auto subrole = axString(ax, field, "AXSubrole");
    setIfPresent(entry, "subrole", subrole);
    const bool secure = isSecureSubrole(subrole);
    if (!secure) setIfPresent(entry, "value", axString(ax, field, "AXValue"));
    if (frame) entry["frame"] = frameJson(*frame);
    entry["enabled"] = axBool(ax, field, "AXEnabled").value_or(true);
    entry["secure"] = secure;
    if (auto label = fieldLabel(ax, field, candidates, frame)) {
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
        candidates.push_back(LabelCandidate{std::string(trimmed), *frame});
    }
    return candidates;
}

std::optional<FieldLabel> fieldLabel(Platform& ax, const Element& field, const std::vector<LabelCandidate>& candidates,
                                     const std::optional<Rect>& rect) {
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

std::optional<std::string> nearestLabel(const Rect& r, const std::vector<LabelCandidate>& among) {
    const LabelCandidate* best = nullptr;
    double bestDistance = 0;
    for (const auto& candidate : among) {
        const Rect& c = candidate.rect;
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
        if (frame && (frame->width() < kMinFieldExtent || frame->height() < kMinFieldExtent)) continue;
        entries.push_back(fieldEntry(ax, fields[i], frame, candidates));
    }

    const std::size_t listed = entries.size();
    Json reply = {{"found", listed > 0}, {"source", "ax"}, {"fieldCount", listed}, {"fields", std::move(entries)}};
    setIfPresent(reply, "windowTitle", frontmost.title);
    setIfPresent(reply, "appBundleId", frontmost.bundleId);
    if (const auto frame = axFrame(ax, window)) reply["windowFrame"] = frameJson(*frame);
    return reply;
}

}  // namespace velmora
