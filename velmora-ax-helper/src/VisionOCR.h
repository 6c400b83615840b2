// Screen text recognition: one capture-and-recognise pipeline behind two
// recognisers that differ only in the unit of their line frames, and the
// "ocr-region" command (cmdOcrRegion, declared in Commands.h).
#pragma once

#include "Accessibility.h"
#include "Commands.h"
#include "Platform.h"

#include <string>
#include <vector>

namespace velmora {

// One recognised line.
struct OCRLine {
    std::string text;       // the top candidate's text, untrimmed
    double confidence = 0;  // the candidate's 32-bit confidence, widened exactly
    Rect frame;             // top-left corner and size, y growing downward
};

// The recognised lines of a region and their texts joined by line feeds.
struct OCRResult {
    std::string text;
    std::vector<OCRLine> lines;
};

// Recognises the text in a region of global screen points. Line frames are
// in pixels of the captured image, origin at the region's top-left corner,
// so they grow with the display's backing scale. Every failure (an empty or
// not-a-number size, no image, a failed request, no results) gives the
// empty result.
OCRResult runOCR(Platform& ax, const Rect& region);

// The same recognition with line frames in global screen points.
std::vector<OCRLine> ocrScreenLines(Platform& ax, const Rect& region);

}  // namespace velmora
