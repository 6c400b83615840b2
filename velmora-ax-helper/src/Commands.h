// The handlers of the commands, one for each command but "ping", which
// `handle` (Dispatch.h) answers itself. `handle` reads and checks a command's
// arguments before it calls the handler and sets "ok": true on the reply
// dictionary the handler returns, so a handler has no error reply; the
// request loop adds "id".
//
// Each handler is defined in its command's source file: Inspection.cpp
// ("element-at", "focused"), VisionOCR.cpp ("ocr-region"), Fingerprint.cpp,
// Structure.cpp, Selectors.cpp ("selector-at"), Find.cpp and Fields.cpp.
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
