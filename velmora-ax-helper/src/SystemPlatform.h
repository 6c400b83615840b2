// The platform backend of the shipped program.
#pragma once

#include "Platform.h"

#include <memory>

namespace velmora {

// On macOS the accessibility services of the system; elsewhere a platform
// that refuses every query, which answers like a Mac that has not granted
// accessibility access: no element anywhere.
std::unique_ptr<Platform> makeSystemPlatform();

}  // namespace velmora
