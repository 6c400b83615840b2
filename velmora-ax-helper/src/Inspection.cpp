/*
 * Answers "element-at" and "focused". Each finds an element, by hit test or through the
 * focused-element lookup, fills the same role, subrole, title, description and value fields, and
 * adds a frame when one can be read. A hit-tested element is first replaced by its nearest named
 * enclosing element when there is one.
 */
#include "Inspection.h"

#include "Accessibility.h"
#include "Commands.h"
#include "UnicodeText.h"

#include <string>

namespace velmora {

namespace {

constexpr int kNamedAncestorLevels = 4;

// Fills the element's descriptive fields, reading its attributes in this
// order; a secure text field's value is left out. Answers whether the element
// is a secure text field.
bool describeElement(Platform& ax, const Element& element, Json& reply) {
    setIfPresent(reply, "role", axString(ax, element, "AXRole"));
    const auto subrole = axString(ax, element, "AXSubrole");
    setIfPresent(reply, "subrole", subrole);
    setIfPresent(reply, "title", axString(ax, element, "AXTitle"));
    setIfPresent(reply, "description", axString(ax, element, "AXDescription"));
    // For a secure text field the value is never read, not only left out of the reply.
    const bool secure = isSecureSubrole(subrole);
    if (!secure) setIfPresent(reply, "value", axString(ax, element, "AXValue"));
    return secure;
}

}  // namespace

Element enclosingNamed(Platform& ax, const Element& element, std::int64_t maxLevels) {
    if (maxLevels < 0) return element;
    Element current = element;
    for (std::int64_t level = 0;; ++level) {
        const std::string role = axString(ax, current, "AXRole").value_or("");
        // Checked only above the starting element; a stop role ends the climb with the starting
        // element even if ancestors farther up are named.
        if (level > 0 && containerStopRoles().contains(role)) return element;
        auto name = axString(ax, current, "AXDescription");
        if (!name) name = axString(ax, current, "AXTitle");
        // A description that is present but blank still counts as the name, so the title is not
        // tried and the climb goes on.
        if (name && !isBlank(*name)) return current;
        auto parent = axElementAttr(ax, current, "AXParent");
        // With maxLevels 4, levels 0 (the element) to 4 are examined; at level 4 the parent is
        // read but not visited.
        if (!parent || level + 1 > maxLevels) return element;
        current = std::move(*parent);
    }
}

Json cmdElementAt(Platform& ax, double x, double y) {
    const Element systemWide = ax.systemWideElement();
    const HitTestResult hit = ax.elementAtPosition(systemWide, nearestFloat(x), nearestFloat(y));
    if (hit.status != AXStatus::success || !hit.element) return {{"found", false}};

    const Element target = enclosingNamed(ax, *hit.element, kNamedAncestorLevels);
    Json reply = {{"found", true}};
    describeElement(ax, target, reply);
    // False when the attribute is missing.
    reply["enabled"] = axBool(ax, target, "AXEnabled").value_or(false);
    if (const auto frame = axFrame(ax, target)) reply["frame"] = frameJson(*frame);
    return reply;
}

Json cmdFocused(Platform& ax) {
    const auto focused = resolveFocusedElement(ax);
    if (!focused) return {{"found", false}};

    Json reply = {{"found", true}};
    const bool secure = describeElement(ax, *focused, reply);
    // Selected text is held back for a secure field, like its value.
    if (!secure) setIfPresent(reply, "selectedText", axString(ax, *focused, "AXSelectedText"));
    if (const auto frame = axFrame(ax, *focused)) reply["frame"] = frameJson(*frame);
    return reply;
}

}  // namespace velmora
