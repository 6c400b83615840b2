// Screen text recognition: the shared pipeline of runOCR and ocrScreenLines
// (region check, frame conversions, joining, failures) and "ocr-region".
#include "Commands.h"
#include "Dispatch.h"
#include "Json.h"
#include "RequestLoop.h"
#include "VisionOCR.h"
#include "support/Fixtures.h"
#include "support/HelperProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace velmora::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Frames are compared through frameJson's x, y, w, h object, so a mismatch shows all four fields.
json frame(const Rect& f) { return frameJson(f); }

// Keeps only capture and recognize entries, in log order, so other logged calls do not disturb the
// sequence checks.
std::vector<std::string> platformCalls(const SimulatedDesktop& desktop) {
    std::vector<std::string> calls;
    for (const auto& call : desktop.calls())
        if (call.rfind("capture", 0) == 0 || call.rfind("recognize", 0) == 0) calls.push_back(call);
    return calls;
}

// runOCR gives line frames in captured-image pixels, while ocrScreenLines places the same box
// inside the region in screen points, so one line gets two different frames.
TEST(Ocr, ConvertsTheBoxToImagePixelsAndToScreenPoints) {
    auto desktop = loadDesktop("screen.json");
    const Rect region{100, 200, 400, 300};

    const OCRResult result = runOCR(desktop, region);
    ASSERT_EQ(result.lines.size(), 1U);
    EXPECT_EQ(frame(result.lines[0].frame), json::parse(R"({"x":50,"y":25,"w":100,"h":25})"));
    EXPECT_EQ(result.text, "Quarterly report");

    const auto lines = ocrScreenLines(desktop, region);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(frame(lines[0].frame), json::parse(R"({"x":200,"y":275,"w":200,"h":75})"));
    EXPECT_EQ(lines[0].text, "Quarterly report");
    EXPECT_EQ(lines[0].confidence, 0.5);

    // One capture and one accurate, language-corrected request per call,
    // with the region exactly as given.
    EXPECT_THAT(platformCalls(desktop),
                ElementsAre("capture 100 200 400 300", "recognize accurate languageCorrection",
                            "capture 100 200 400 300", "recognize accurate languageCorrection"));
}

// Image frames double with the backing scale, while screen-point frames stay equal because they
// are placed from the region, not the image.
TEST(Ocr, BackingScaleTwoDoublesOnlyImageFrames) {
    const Rect region{0, 0, 100, 50};
    auto normal = loadDesktop("screen.json");
    auto retina = loadDesktop("screen.json", {{"screen", {{"scale", 2}}}});

    const OCRResult one = runOCR(normal, region);
    const OCRResult two = runOCR(retina, region);
    ASSERT_EQ(one.lines.size(), 2U);
    ASSERT_EQ(two.lines.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& a = one.lines[i].frame;
        const auto& b = two.lines[i].frame;
        EXPECT_EQ(frame(b), frame(Rect{2 * a.x, 2 * a.y, 2 * a.w, 2 * a.h}));
    }
    // First listed line: box (0.125, 0.125, 0.5, 0.25) in a 100 x 50 image.
    EXPECT_EQ(frame(one.lines[0].frame), frame(Rect{12.5, 31.25, 50, 12.5}));

    // The box's y is measured from the bottom: y = 0 + 50 × (1 − 0.125 − 0.25) = 31.25. At scale 1
    // the 100 × 50 image coincides with the region, so this equals the image frame.
    const auto points = ocrScreenLines(normal, region);
    const auto retinaPoints = ocrScreenLines(retina, region);
    ASSERT_EQ(points.size(), 2U);
    ASSERT_EQ(retinaPoints.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(frame(points[i].frame), frame(retinaPoints[i].frame));
}

// runOCR joins line texts with "\n" in the order recognition returned them.
TEST(Ocr, JoinsLinesInRecognitionOrderAndSkipsObservationsWithoutCandidate) {
    auto desktop = loadDesktop("screen.json");
    const OCRResult result = runOCR(desktop, Rect{0, 0, 100, 50});
    // Not sorted by position, not trimmed, no separator for the skipped one.
    EXPECT_EQ(result.text, "  second line \nfirst line");
    ASSERT_EQ(result.lines.size(), 2U);
    EXPECT_EQ(result.lines[0].text, "  second line ");
    EXPECT_EQ(result.lines[1].text, "first line");
    // The 32-bit confidence widened exactly.
    EXPECT_EQ(result.lines[0].confidence, 0.30000001192092896);
    EXPECT_EQ(result.lines[1].confidence, 1.0);

    // A region with no text still logs a capture and a recognition, as the four calls below show,
    // but gives empty text and no lines.
    const OCRResult empty = runOCR(desktop, Rect{500, 500, 10, 10});
    EXPECT_EQ(empty.text, "");
    EXPECT_THAT(empty.lines, IsEmpty());
    EXPECT_THAT(platformCalls(desktop), ElementsAre(StartsWith("capture"), StartsWith("recognize"),
                                                    StartsWith("capture"), StartsWith("recognize")));
}

// The capture receives the region exactly as given. Frames are placed from the standardised
// rectangle (0, 0, 100, 50), with the smallest corner and positive sizes.
TEST(Ocr, NegativeSizesAreCapturedUnchangedAndAnchoredAtTheStandardisedCorner) {
    auto desktop = loadDesktop("screen.json");
    // The same area as (0, 0, 100, 50), measured from the other corner.
    const Rect region{100, 50, -100, -50};
    const auto lines = ocrScreenLines(desktop, region);
    ASSERT_EQ(lines.size(), 2U);
    // Box (0.125, 0.125, 0.5, 0.25): x = 0 + 100 * 0.125, y = 0 + 50 * (1 - 0.375).
    EXPECT_EQ(frame(lines[0].frame), frame(Rect{12.5, 31.25, 50, 12.5}));
    // Worked back, the second box is (0.125, 0.75, 0.5, 0.125): y = 50 × (1 − 0.875) = 6.25 and h
    // = 50 × 0.125 = 6.25.
    EXPECT_EQ(frame(lines[1].frame), frame(Rect{12.5, 6.25, 50, 6.25}));
    const OCRResult result = runOCR(desktop, region);
    EXPECT_EQ(result.text, "  second line \nfirst line");
    EXPECT_THAT(platformCalls(desktop), ElementsAre("capture 100 50 -100 -50", StartsWith("recognize"),
                                                    "capture 100 50 -100 -50", StartsWith("recognize")));
}

// A zero, negative-zero or NaN width or height makes both functions return empty before any
// capture. Negative sizes, by contrast, are captured, as the previous test shows.
TEST(Ocr, EmptyOrNotANumberSizesGiveNothingWithoutCapture) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Rect regions[] = {
        {100, 200, 0, 300},    {100, 200, 400, 0},   {100, 200, 0, 0},
        {100, 200, -0.0, 300}, {100, 200, nan, 300}, {100, 200, 400, nan},
    };
    for (const auto& region : regions) {
        SCOPED_TRACE(::testing::Message() << region.w << " x " << region.h);
        auto desktop = loadDesktop("screen.json");
        const OCRResult result = runOCR(desktop, region);
        EXPECT_EQ(result.text, "");
        EXPECT_THAT(result.lines, IsEmpty());
        EXPECT_THAT(ocrScreenLines(desktop, region), IsEmpty());
        EXPECT_THAT(platformCalls(desktop), IsEmpty());
    }
}

// Each case calls runOCR and ocrScreenLines once, so the log holds twice the per-call count. A
// desktop without screen still logs its capture attempt.
TEST(Ocr, EveryPlatformFailureGivesTheEmptyResult) {
    const struct {
        const char* name;
        json patch;
        std::size_t calls;  // capture, then recognition when an image came
    } cases[] = {
        {"no image", {{"screen", {{"captureFails", true}}}}, 1},
        {"the request fails", {{"screen", {{"recognition", "fails"}}}}, 2},
        {"the request has no results", {{"screen", {{"recognition", "noResults"}}}}, 2},
        {"a desktop without screen", {{"screen", nullptr}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop = loadDesktop("screen.json", c.patch);
        const OCRResult result = runOCR(desktop, Rect{100, 200, 400, 300});
        EXPECT_EQ(result.text, "");
        EXPECT_THAT(result.lines, IsEmpty());
        EXPECT_THAT(ocrScreenLines(desktop, Rect{100, 200, 400, 300}), IsEmpty());
        EXPECT_EQ(platformCalls(desktop).size(), 2 * c.calls);
    }
}

// The reply lists each line's text, confidence and frame. A zero-width region still answers ok
// with empty text and lines, while an absent h gives the error reply.
TEST(OcrRegion, RepliesWithTextAndLines) {
    auto desktop = loadDesktop("screen.json");
    EXPECT_EQ(handle(desktop, {{"cmd", "ocr-region"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 50}}),
              json::parse(R"({"ok":true,"text":"  second line \nfirst line","lines":[
                  {"text":"  second line ","confidence":0.30000001192092896,"frame":{"x":12.5,"y":31.25,"w":50,"h":12.5}},
                  {"text":"first line","confidence":1,"frame":{"x":12.5,"y":6.25,"w":50,"h":6.25}}]})"));
    EXPECT_EQ(handle(desktop, {{"cmd", "ocr-region"}, {"x", 0}, {"y", 0}, {"w", 0}, {"h", 50}}),
              json::parse(R"({"ok":true,"text":"","lines":[]})"));
    EXPECT_EQ(handle(desktop, {{"cmd", "ocr-region"}, {"x", 0}, {"y", 0}, {"w", 100}}),
              json::parse(R"({"ok":false,"error":"ocr-region requires numeric x,y,w,h"})"));
}

// Each reply through the simulated helper echoes its id. The line frame equals runOCR's
// image-pixel frame for this region, not the screen-point one. A negative-zero height answers
// empty, and end of input makes the process exit with kExitEndOfInput.
TEST(OcrRegion, WireRepliesThroughTheHelperProgram) {
    const auto result = runProcess({VELMORA_AX_SIMULATED_BINARY, fixturePath("screen.json")},
                                   "{\"cmd\":\"ocr-region\",\"id\":1,\"x\":100,\"y\":200,\"w\":400,\"h\":300}\n"
                                   "{\"cmd\":\"ocr-region\",\"id\":2,\"x\":100,\"y\":200,\"w\":400,\"h\":-0.0}\n");
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, kExitEndOfInput);
    const auto lines = outputLines(result.output);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(json::parse(lines[0]), json::parse(R"({"id":1,"ok":true,"text":"Quarterly report","lines":[
                  {"text":"Quarterly report","confidence":0.5,"frame":{"x":50,"y":25,"w":100,"h":25}}]})"));
    EXPECT_EQ(json::parse(lines[1]), json::parse(R"({"id":2,"ok":true,"text":"","lines":[]})"));
}

// Loading must throw FixtureError for each malformed screen description: a bad scale, an unknown
// recognition mode, a non-boolean captureFails, an unknown key, a short rect, a negative image
// size or an incomplete observation.
TEST(SimulatedScreen, RejectsMalformedScreens) {
    const json bad[] = {
        {{"screen", {{"scale", 0}}}},
        {{"screen", {{"scale", "2"}}}},
        {{"screen", {{"recognition", "sometimes"}}}},
        {{"screen", {{"captureFails", 1}}}},
        {{"screen", {{"unknown", 1}}}},
        {{"screen", {{"regions", {{{"rect", {0, 0, 1}}}}}}}},
        {{"screen", {{"regions", {{{"rect", {0, 0, 1, 1}}, {"image", {-1, 2}}}}}}}},
        {{"screen", {{"regions", {{{"rect", {0, 0, 1, 1}}, {"observations", {{{"text", "x"}}}}}}}}}},
        {{"screen",
          {{"regions", {{{"rect", {0, 0, 1, 1}}, {"observations", {{{"box", {0, 0, 1, 1}}, {"confidence", 1}}}}}}}}}},
    };
    for (const auto& patch : bad) {
        SCOPED_TRACE(patch.dump());
        EXPECT_THROW(loadDesktop("screen.json", patch), FixtureError);
    }
}

}  // namespace
}  // namespace velmora::testing
