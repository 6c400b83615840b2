// Dispatch of one parsed request to its command.
#pragma once

#include "Json.h"
#include "Platform.h"

#include <cstdint>

namespace velmora {

// Validates the command and its arguments, runs the command and answers the
// reply without "id": a handled command always with "ok": true, a request
// that cannot be handled with "ok": false and an "error" text.
Json handle(Platform& ax, const Json& request);

// The "timeoutMs" of "find": the default when `number` (Json.h) finds none,
// else truncated toward zero and clamped to the signed 64-bit range, since a
// double beyond that range has no defined conversion to it.
std::int64_t findTimeoutMs(const Json& request);

}  // namespace velmora
