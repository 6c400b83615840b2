// The screen of the simulated desktop: captures of screen rectangles and the
// text observations a recogniser finds in them, as the fixture's "screen"
// entry describes them (tests/fixtures/README.md).
#include "SimulatedDesktop.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora {

using nlohmann::json;

namespace {

// Tags a capture with the serial of the desktop that made it and the index of the fixture region
// it matched. recognizeText rejects refs whose serial differs from its own.
struct SimulatedImageRef final : ImageRef {
    SimulatedImageRef(std::uint64_t desktop, std::optional<std::size_t> region) : desktop(desktop), region(region) {}
    std::uint64_t desktop;
    std::optional<std::size_t> region;  // none: a part of the screen without text
};

// Every fixture error carries the "fixture: screen: " prefix, followed by the context path of the
// offending entry.
[[noreturn]] void fail(const std::string& message) { throw FixtureError("fixture: screen: " + message); }

// Rejects infinities and not-a-number in any of the four fields.
bool isFinite(const Rect& rect) {
    return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.w) && std::isfinite(rect.h);
}

// No simulated image is larger than this many pixels on a side.
constexpr double kMaxPixels = 1 << 20;

// Rounds to the nearest pixel and caps each side at 2^20. For example, 100.4 points at scale 2
// gives 200.8, which rounds to 201 pixels.
std::size_t pixelsFor(double points, double scale) {
    const double pixels = std::round(points * scale);
    return static_cast<std::size_t>(pixels >= kMaxPixels ? kMaxPixels : pixels);
}

// Accepts integers or floating-point numbers in each of the four places; any other shape fails
// with the same message.
Rect rectFrom(const json& value, const std::string& context) {
    if (!value.is_array() || value.size() != 4) fail(context + " must be a list of 4 numbers [x, y, w, h]");
    std::array<double, 4> v{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!value[i].is_number()) fail(context + " must be a list of 4 numbers [x, y, w, h]");
        v[i] = value[i].get<double>();
    }
    return Rect{v[0], v[1], v[2], v[3]};
}

// A "comment" key is allowed in every object in addition to the listed keys; a value that is not
// an object fails before any key is checked.
void checkKeys(const json& object, std::initializer_list<std::string_view> allowed, const std::string& context) {
    if (!object.is_object()) fail(context + " must be an object");
    for (const auto& [key, value] : object.items()) {
        bool known = key == "comment";
        for (const auto name : allowed) known = known || key == name;
        if (!known) fail(context + ": unknown key \"" + key + "\"");
    }
}

// "box" is required, while "text" is optional. Without text the observation has no top candidate.
// With text, the confidence is 1.0 unless given, and a confidence without text is rejected.
TextObservation observationFrom(const json& described, const std::string& context) {
    checkKeys(described, {"box", "text", "confidence"}, context);
    if (!described.contains("box")) fail(context + " needs a \"box\"");
    TextObservation observation;
    observation.boundingBox = rectFrom(described["box"], context + ".box");
    if (described.contains("text")) {
        if (!described["text"].is_string()) fail(context + ".text must be text");
        RecognizedText candidate{described["text"].get<std::string>(), 1.0F};
        if (described.contains("confidence")) {
            if (!described["confidence"].is_number()) fail(context + ".confidence must be a number");
            candidate.confidence = nearestFloat(described["confidence"].get<double>());
        }
        observation.topCandidate = std::move(candidate);
    } else if (described.contains("confidence")) {
        fail(context + ": an observation without \"text\" has no candidate and no confidence");
    }
    return observation;
}

}  // namespace

// Keys that are absent leave the defaults of a freshly constructed Screen. Each key that is
// present is checked strictly, and the first bad value throws FixtureError.
SimulatedDesktop::Screen SimulatedDesktop::parseScreen(const json& described) {
    checkKeys(described, {"scale", "captureFails", "recognition", "regions"}, "\"screen\"");
    Screen screen;
    if (described.contains("scale")) {
        const json& scale = described["scale"];
        // !(x > 0) rejects zero and negatives; isfinite rejects infinity.
        if (!scale.is_number() || !(scale.get<double>() > 0) || !std::isfinite(scale.get<double>()))
            fail("\"scale\" must be a positive number");
        screen.scale = scale.get<double>();
    }
    if (described.contains("captureFails")) {
        if (!described["captureFails"].is_boolean()) fail("\"captureFails\" must be true or false");
        screen.captureFails = described["captureFails"].get<bool>();
    }
    if (described.contains("recognition")) {
        const json& recognition = described["recognition"];
        // Comparing the JSON value with a string literal is false for any value that is not a
        // string, so such values reach the failure branch.
        if (recognition == "ok") {
            screen.recognition = Screen::Recognition::ok;
        } else if (recognition == "fails") {
            screen.recognition = Screen::Recognition::fails;
        } else if (recognition == "noResults") {
            screen.recognition = Screen::Recognition::noResults;
        } else {
            fail("\"recognition\" must be \"ok\", \"fails\" or \"noResults\"");
        }
    }
    // A missing "regions" key means no regions. The earlier checkKeys call guarantees an object
    // here, so value() can read it.
    const json regions = described.value("regions", json::array());
    if (!regions.is_array()) fail("\"regions\" must be a list");
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const std::string context = "regions[" + std::to_string(i) + "]";
        const json& entry = regions[i];
        checkKeys(entry, {"rect", "image", "observations"}, context);
        if (!entry.contains("rect")) fail(context + " needs a \"rect\"");
        ScreenText text;
        // The stored rect is standardised, as is the requested rect in captureScreen, so that the
        // exact comparison there works on both sides the same way.
        text.rect = rectFrom(entry["rect"], context + ".rect").standardised();
        if (!isFinite(text.rect)) fail(context + ".rect must be finite");
        if (entry.contains("image")) {
            const json& image = entry["image"];
            // Both sides must be non-negative integers of at most 2^20 pixels, the same cap that
            // pixelsFor applies. For example, [0, 0] is accepted.
            if (!image.is_array() || image.size() != 2 || !image[0].is_number_unsigned() ||
                !image[1].is_number_unsigned() || image[0].get<double>() > kMaxPixels ||
                image[1].get<double>() > kMaxPixels)
                fail(context + ".image must be [width, height] in pixels");
            text.pixelWidth = image[0].get<std::size_t>();
            text.pixelHeight = image[1].get<std::size_t>();
        }
        const json observations = entry.value("observations", json::array());
        if (!observations.is_array()) fail(context + ".observations must be a list");
        for (std::size_t j = 0; j < observations.size(); ++j)
            text.observations.push_back(
                observationFrom(observations[j], context + ".observations[" + std::to_string(j) + "]"));
        screen.regions.push_back(std::move(text));
    }
    return screen;
}

// The call is logged before any check, so failed captures appear in calls_ as well.
std::optional<CapturedImage> SimulatedDesktop::captureScreen(const Rect& region) {
    calls_.push_back("capture " + shortest(region.x) + " " + shortest(region.y) + " " + shortest(region.w) + " " +
                     shortest(region.h));
    if (!screen_ || screen_->captureFails || !isFinite(region)) return std::nullopt;
    const Rect area = region.standardised();
    std::optional<std::size_t> found;
    // When two regions have equal rects, the first one wins.
    for (std::size_t i = 0; i < screen_->regions.size() && !found; ++i)
        if (screen_->regions[i].rect == area) found = i;

    CapturedImage image;
    image.ref = std::make_shared<SimulatedImageRef>(serial_, found);
    // The pixel size is the point size times the scale, for example 100 points at scale 2 gives
    // 200 pixels. A matched region's "image" can override either side on its own.
    image.pixelWidth = pixelsFor(area.w, screen_->scale);
    image.pixelHeight = pixelsFor(area.h, screen_->scale);
    if (found) {
        const ScreenText& text = screen_->regions[*found];
        if (text.pixelWidth) image.pixelWidth = *text.pixelWidth;
        if (text.pixelHeight) image.pixelHeight = *text.pixelHeight;
    }
    return image;
}

// The call is logged first, with its level and its language-correction flag. Any capture not made
// by this desktop's current serial is a failed recognition.
TextRecognitionResult SimulatedDesktop::recognizeText(const CapturedImage& image,
                                                      const TextRecognitionRequest& request) {
    calls_.push_back(std::string("recognize ") + (request.level == RecognitionLevel::accurate ? "accurate " : "fast ") +
                     (request.usesLanguageCorrection ? "languageCorrection" : "noLanguageCorrection"));
    const auto* ref = dynamic_cast<const SimulatedImageRef*>(image.ref.get());
    if (!screen_ || !ref || ref->desktop != serial_) return {false, std::nullopt};
    switch (screen_->recognition) {
        case Screen::Recognition::fails: return {false, std::nullopt};
        case Screen::Recognition::noResults: return {true, std::nullopt};
        case Screen::Recognition::ok: break;
    }
    // A capture that matched no region succeeds with an empty list, whereas noResults succeeds
    // with no list at all.
    if (!ref->region) return {true, std::vector<TextObservation>{}};
    return {true, screen_->regions[*ref->region].observations};
}

}  // namespace velmora
