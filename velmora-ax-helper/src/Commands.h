// The command handlers behind the request loop. Each answers a reply
// dictionary and never fails; the request loop has already read and checked
// the arguments, and adds "ok" and "id" to what a handler returns.
//
// Handlers live in their own source files: Inspection.cpp ("element-at",
// "focused"), VisionOCR.cpp ("ocr-region"), Fingerprint.cpp, Structure.cpp,
// Selectors.cpp ("selector-at"), Find.cpp and Fields.cpp.
#pragma once

#include "Json.h"
#include "Platform.h"

#include <cstdint>
#include <optional>

namespace velmora {

Json cmdElementAt(Platform& ax, double x, double y);
Json cmdFocused(Platform& ax);
// Regions are rectangles in global screen points, passed on as received.
Json cmdOcrRegion(Platform& ax, const Rect& region);
Json cmdFingerprint(Platform& ax, const std::optional<Rect>& region);
Json cmdStructure(Platform& ax);
Json cmdFields(Platform& ax);
Json cmdSelectorAt(Platform& ax, double x, double y);
Json cmdFind(Platform& ax, const Json& selector, std::int64_t timeoutMs);

}  // namespace velmora
