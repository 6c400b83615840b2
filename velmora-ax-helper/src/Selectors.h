// Selector recording: the step record that describes one element, its index
// among same-role siblings, and "selector-at" (handler in Commands.h).
//
// A selector is {"path", "windowTitle"?, "appName"?, "appBundleId"?}: the
// step records of the element and its ancestors, leaf first, with the
// frontmost window's title and application. "find" (Find.h) reads it back.
#pragma once

#include "Json.h"
#include "Platform.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// A selector path holds at most this many step records.
inline constexpr int kMaxSelectorSteps = 12;

// The step record of an element: "role", "subrole", "identifier", "title",
// "description", "roleDescription" when reported; "value" only when
// includeValue is set and the element is not a secure text field; "index"
// always.
Json elementDescriptor(Platform& ax, const Element& element, bool includeValue);

// The element's 0-based position among those children of its parent that
// have the same role (see sameRole); 0 without a parent or when the parent
// does not list the element.
std::int64_t siblingIndex(Platform& ax, const Element& element);

// Roles as optional texts: both absent, or both present and equal byte for
// byte (case-sensitive, no Unicode normalisation).
bool sameRole(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace velmora
