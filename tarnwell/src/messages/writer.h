// The message writer: an OutboundMsg as the compact JSON text of one text
// frame.
#pragma once

#include "messages/types.h"

#include <string>

namespace tarnwell {

// Compact JSON text of one message, "type" first.
std::string write_outbound(const OutboundMsg& msg);

// A 32-bit float as the writer lays it out: null for NaN and infinities,
// 0.0 / -0.0, shortest round-trip digits, exponent form when the decimal
// exponent is below -6 or above 12 (1e-7, 1e+13).
std::string write_f32(float value);

}  // namespace tarnwell
