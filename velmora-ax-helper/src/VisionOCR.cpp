#include "VisionOCR.h"

#include "Rect.h"

#include <optional>
#include <utility>

namespace velmora {

namespace {

enum class FrameUnit { imagePixels, screenPoints };

// The pipeline both recognisers share; nothing when it fails.
std::optional<std::vector<OCRLine>> recognise(Platform& ax, const ScreenRegion& region, FrameUnit unit) {
    const Rect area{region.x, region.y, region.w, region.h};
    // Not-a-number sizes fail these tests too.
    if (!(area.width() > 0) || !(area.height() > 0)) return std::nullopt;

    // The region goes to the capture exactly as received.
    const auto image = ax.captureScreen(AXRect{AXPoint{region.x, region.y}, AXSize{region.w, region.h}});
    if (!image) return std::nullopt;
    const auto imageWidth = static_cast<double>(image->pixelWidth);
    const auto imageHeight = static_cast<double>(image->pixelHeight);

    const TextRecognitionRequest request{RecognitionLevel::accurate, true};
    const TextRecognitionResult result = ax.recognizeText(*image, request);
    if (!result.performed || !result.observations) return std::nullopt;

    std::vector<OCRLine> lines;
    for (const auto& observation : *result.observations) {
        if (!observation.topCandidate) continue;
        const auto& box = observation.boundingBox;
        const Rect b{box.origin.x, box.origin.y, box.size.width, box.size.height};
        OCRLine line;
        line.text = observation.topCandidate->text;
        line.confidence = static_cast<double>(observation.topCandidate->confidence);
        // The box has its origin at the bottom left; 1 - maxY turns it to
        // the top left.
        if (unit == FrameUnit::imagePixels) {
            line.frame = ElementFrame{b.minX() * imageWidth, (1 - b.maxY()) * imageHeight, b.width() * imageWidth,
                                      b.height() * imageHeight};
        } else {
            line.frame = ElementFrame{area.minX() + area.width() * b.minX(), area.minY() + area.height() * (1 - b.maxY()),
                                      area.width() * b.width(), area.height() * b.height()};
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

OCRResult runOCR(Platform& ax, const ScreenRegion& region) {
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

std::vector<OCRLine> ocrScreenLines(Platform& ax, const ScreenRegion& region) {
    return recognise(ax, region, FrameUnit::screenPoints).value_or(std::vector<OCRLine>{});
}

Json ocrLineJson(const OCRLine& line) {
    return {{"text", line.text}, {"confidence", line.confidence}, {"frame", frameJson(line.frame)}};
}

Json cmdOcrRegion(Platform& ax, double x, double y, double w, double h) {
    const OCRResult result = runOCR(ax, ScreenRegion{x, y, w, h});
    Json lines = Json::array();
    for (const auto& line : result.lines) lines.push_back(ocrLineJson(line));
    return {{"text", result.text}, {"lines", std::move(lines)}};
}

}  // namespace velmora
