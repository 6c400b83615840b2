#include "Platform.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace velmora {

double Platform::wallClockSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void Platform::pauseMicroseconds(std::uint32_t microseconds) { ::usleep(microseconds); }

float nearestFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    // Halfway between the largest float and the next power of two: from
    // here on, rounding to nearest gives infinity.
    constexpr double kOverflow = kMax + 0x1p103;
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    if (value >= kOverflow) return std::numeric_limits<float>::infinity();
    if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
    if (value > kMax) return std::numeric_limits<float>::max();
    if (value < -kMax) return std::numeric_limits<float>::lowest();
    return static_cast<float>(value);
}

}  // namespace velmora
