/*
 * Captures a screen region and recognises its text through the Platform, at the accurate level
 * with language correction. Each line's normalised bounding box is mapped either into pixels of
 * the captured image or into screen points of the region. runOCR joins the lines with newlines,
 * ocrScreenLines gives an empty list on any failure, and cmdOcrRegion turns runOCR's result into
 * JSON.
 */
#include "VisionOCR.h"

#include <optional>
#include <utility>

namespace velmora {

namespace {

// Selects which space recognised boxes are mapped into.
enum class FrameUnit { imagePixels, screenPoints };

// The pipeline both recognisers share; nothing when it fails.
std::optional<std::vector<OCRLine>> recognise(Platform& ax, const Rect& region, FrameUnit unit) {
    // The standardised size is tested (not-a-number sizes fail too).
    if (!(region.width() > 0) || !(region.height() > 0)) return std::nullopt;

    // The region goes to the capture exactly as received.
    const auto image = ax.captureScreen(region);
    // A refused or failed capture ends recognition before any request is made.
    if (!image) return std::nullopt;
    const auto imageWidth = static_cast<double>(image->pixelWidth);
    const auto imageHeight = static_cast<double>(image->pixelHeight);

    const TextRecognitionRequest request{RecognitionLevel::accurate, true};
    const TextRecognitionResult result = ax.recognizeText(*image, request);
    // A result with no observation list fails like an unperformed one, while an empty list gives
    // zero lines.
    if (!result.performed || !result.observations) return std::nullopt;

    std::vector<OCRLine> lines;
    for (const auto& observation : *result.observations) {
        // Observations without a candidate text are dropped, so line indices can differ from
        // observation indices.
        if (!observation.topCandidate) continue;
        const Rect& b = observation.boundingBox;
        OCRLine line;
        line.text = observation.topCandidate->text;
        line.confidence = static_cast<double>(observation.topCandidate->confidence);
        // The box has its origin at the bottom left; 1 - maxY turns it to
        // the top left.
        if (unit == FrameUnit::imagePixels) {
            // For a box of (0.1, 0.2, 0.5, 0.1) in a 200 by 100 image, the line's frame is x 20, y
            // (1 - 0.3) times 100, which is 70, w 100 and h 10.
            line.frame = Rect{b.minX() * imageWidth, (1 - b.maxY()) * imageHeight, b.width() * imageWidth,
                              b.height() * imageHeight};
        } else {
            const Rect& r = region;
            // For a region of (100, 50, 400, 200) and a box with minX 0.25 and maxY 0.5, the line
            // starts at x 200 and y 150.
            line.frame = Rect{r.minX() + r.width() * b.minX(), r.minY() + r.height() * (1 - b.maxY()),
                              r.width() * b.width(), r.height() * b.height()};
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

// On failure the result stays empty: no lines and empty text.
OCRResult runOCR(Platform& ax, const Rect& region) {
    OCRResult result;
    auto lines = recognise(ax, region, FrameUnit::imagePixels);
    if (!lines) return result;
    result.lines = std::move(*lines);
    for (std::size_t i = 0; i < result.lines.size(); ++i) {
        if (i > 0) result.text += '\n';
        result.text += result.lines[i].text;
    }
    return result;
}

std::vector<OCRLine> ocrScreenLines(Platform& ax, const Rect& region) {
    // Failure and no recognised lines look the same to the caller.
    return recognise(ax, region, FrameUnit::screenPoints).value_or(std::vector<OCRLine>{});
}

// Always answers with "text" and "lines", both empty when recognition fails.
Json cmdOcrRegion(Platform& ax, const Rect& region) {
    const OCRResult result = runOCR(ax, region);
    Json lines = Json::array();
    for (const auto& line : result.lines)
        lines.push_back({{"text", line.text}, {"confidence", line.confidence}, {"frame", frameJson(line.frame)}});
    return {{"text", result.text}, {"lines", std::move(lines)}};
}

}  // namespace velmora
