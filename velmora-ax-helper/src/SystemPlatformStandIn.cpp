// The shipped program's backend on systems without macOS accessibility
// services: an empty simulated desktop.
#include "SimulatedDesktop.h"
#include "SystemPlatform.h"

namespace velmora {

std::unique_ptr<Platform> makeSystemPlatform() {
    return std::make_unique<SimulatedDesktop>(SimulatedDesktop::empty());
}

}  // namespace velmora
