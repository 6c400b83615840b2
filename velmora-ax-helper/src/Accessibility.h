// The accessibility element layer: typed attribute readers, the frontmost
// window, the focused element, a budgeted collection by role and the two
// process-wide role sets. No function here reports an error: a missing,
// refused or unexpected value is simply absent.
#pragma once

#include "Platform.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// {"x", "y", "w", "h"} of a rectangle, as reported (not standardised): the
// element frame of the replies.
nlohmann::json frameJson(const Rect& frame);

struct FrontmostWindow {
    std::optional<Element> window;
    std::optional<std::string> title;     // the window's "AXTitle"
    std::optional<std::string> bundleId;  // the frontmost application's
};

// An immutable set of roles, tested by exact string equality.
class RoleSet {
public:
    RoleSet(std::initializer_list<std::string_view> roles);
    bool contains(std::string_view role) const { return roles_.find(role) != roles_.end(); }
    std::size_t size() const { return roles_.size(); }

private:
    std::set<std::string, std::less<>> roles_;
};

// Decimal text of a number: integral values without fraction.
std::string numberText(const AXNumber& number);

// Text attribute: a text as it is, a number as its decimal text; anything
// else is absent.
std::optional<std::string> axString(Platform& ax, const Element& element, std::string_view attribute);
// Boolean attribute: only a boolean value counts.
std::optional<bool> axBool(Platform& ax, const Element& element, std::string_view attribute);
// The element frame: "AXFrame" as a rectangle, else "AXPosition" with
// "AXSize"; in global screen points with a top-left origin, as reported.
std::optional<Rect> axFrame(Platform& ax, const Element& element);
// The elements of a list attribute, in order; other items are skipped.
std::vector<Element> axChildren(Platform& ax, const Element& element, std::string_view attribute);
// Element attribute: only an element value counts.
std::optional<Element> axElementAttr(Platform& ax, const Element& element, std::string_view attribute);

// System-wide focus, else the focused application's, else the frontmost
// application's.
std::optional<Element> resolveFocusedElement(Platform& ax);
// Window, title and bundle identifier of the frontmost application.
FrontmostWindow frontmostWindow(Platform& ax);

// Pre-order walk collecting elements whose "AXRole" is in roles. Visits an
// element only while budget >= 1 and depth <= maxDepth; each visit costs
// one unit of the shared budget, which the caller sees decreased.
void collectByRole(Platform& ax, const Element& element, const RoleSet& roles, std::int64_t depth,
                   std::int64_t maxDepth, std::int64_t& budget, std::vector<Element>& into);

// Whether the subrole marks a secure text field, whose value (and selected
// text) is never reported or recorded.
bool isSecureSubrole(const std::optional<std::string>& subrole);

// Roles where the climb to a named ancestor stops.
const RoleSet& containerStopRoles();
// Roles of form fields.
const RoleSet& formFieldRoles();

// The messaging timeout that commands set on the elements they query, in
// seconds.
inline constexpr float kMessagingTimeoutSeconds = 2.0F;

}  // namespace velmora
