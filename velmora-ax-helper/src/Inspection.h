// Element inspection: "element-at" and "focused" (handlers in Commands.h).
#pragma once

#include "Platform.h"

#include <cstdint>

namespace velmora {

// The nearest named element on the way up from element (itself included),
// examining at most maxLevels ancestors; the element itself when none is
// named, when the climb meets a container stop role above the element, or
// when a parent cannot be read. A name is a description, or a title when no
// description is present, that is not blank.
Element enclosingNamed(Platform& ax, const Element& element, std::int64_t maxLevels);

}  // namespace velmora
