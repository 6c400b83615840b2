/*
 * Builds the selector of the element under a screen point. cmdSelectorAt hit-tests through the
 * system-wide element, then walks AXParent links upward and turns each element into a step record
 * with elementDescriptor. Each record's "index" comes from siblingIndex, which matches roles with
 * sameRole. The reply adds the title of the frontmost window and the frontmost application's name
 * and bundle id.
 */
#include "Selectors.h"

#include "Accessibility.h"
#include "Commands.h"

#include <utility>

namespace velmora {

bool sameRole(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Code unit for code unit: a role written in another normal form is
    // another role here, unlike the canonical comparisons of "find".
    return a == b;
}

// Counts only the same-role siblings that come before the element. With parent children [AXButton,
// AXTextField, AXButton] and the element being the second button, the text field is skipped and
// the result is 1. An element missing from the list also yields 0, the same as the first of its
// role.
std::int64_t siblingIndex(Platform& ax, const Element& element) {
    const auto parent = axElementAttr(ax, element, "AXParent");
    if (!parent) return 0;
    const auto role = axString(ax, element, "AXRole");
    std::int64_t position = 0;
    for (const auto& child : axChildren(ax, *parent, "AXChildren")) {
        if (!sameRole(axString(ax, child, "AXRole"), role)) continue;
        if (ax.elementsEqual(child, element)) return position;
        ++position;
    }
    return 0;
}

Json elementDescriptor(Platform& ax, const Element& element, bool includeValue) {
    Json record = Json::object();
    setIfPresent(record, "role", axString(ax, element, "AXRole"));
    const auto subrole = axString(ax, element, "AXSubrole");
    setIfPresent(record, "subrole", subrole);
    setIfPresent(record, "identifier", axString(ax, element, "AXIdentifier"));
    setIfPresent(record, "title", axString(ax, element, "AXTitle"));
    setIfPresent(record, "description", axString(ax, element, "AXDescription"));
    setIfPresent(record, "roleDescription", axString(ax, element, "AXRoleDescription"));
    if (includeValue && !isSecureSubrole(subrole)) setIfPresent(record, "value", axString(ax, element, "AXValue"));
    record["index"] = siblingIndex(ax, element);
    return record;
}

Json cmdSelectorAt(Platform& ax, double x, double y) {
    // Set on the system-wide element, the timeout holds for every later
    // query of the process.
    const Element systemWide = ax.systemWideElement();
    ax.setMessagingTimeout(systemWide, kMessagingTimeoutSeconds);
    const HitTestResult hit = ax.elementAtPosition(systemWide, nearestFloat(x), nearestFloat(y));
    // A failed hit test, or one without an element, gives only {"found": false}, with no window or
    // application fields.
    if (hit.status != AXStatus::success || !hit.element) return {{"found", false}};

    Json path = Json::array();
    Element current = *hit.element;
    for (int step = 1; step <= kMaxSelectorSteps; ++step) {
        // Only the leaf, step 1, may carry "value"; ancestor records never do.
        Json record = elementDescriptor(ax, current, step == 1);
        const auto role = record.find("role");
        // The walk stops after recording the first AXWindow or AXApplication, so the top step is
        // included. Without either, it ends at kMaxSelectorSteps (12) records or at the first
        // element without a parent.
        const bool top = role != record.end() && (*role == "AXWindow" || *role == "AXApplication");
        path.push_back(std::move(record));
        if (top || step == kMaxSelectorSteps) break;
        auto parent = axElementAttr(ax, current, "AXParent");
        if (!parent) break;
        current = std::move(*parent);
    }

    Json reply = {{"found", true}, {"path", std::move(path)}};
    const FrontmostWindow frontmost = frontmostWindow(ax);
    if (frontmost.window) setIfPresent(reply, "windowTitle", axString(ax, *frontmost.window, "AXTitle"));
    setIfPresent(reply, "appName", frontmost.title);
    setIfPresent(reply, "appBundleId", frontmost.bundleId);
    return reply;
}

}  // namespace velmora
