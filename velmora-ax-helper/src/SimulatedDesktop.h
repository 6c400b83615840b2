// A stand-in desktop for the platform interface, described by a JSON
// fixture, that records every platform call it receives.
//
// The fixture format is documented in tests/fixtures/README.md. In short:
//
//   {
//     "accessDenied": false,
//     "frontmostApplication": "notes",
//     "applications": {"notes": {"pid": 501, "bundleId": "com.example.notes",
//                                "element": "notesApp"}},
//     "systemWide": {"AXFocusedUIElement": {"element": "titleField"}},
//     "elements": {
//       "notesApp": {"AXRole": "AXApplication", "children": ["mainWindow"]},
//       "mainWindow": {"AXRole": "AXWindow", "AXTitle": "Notes",
//                      "AXFrame": {"rect": [0, 0, 800, 600]}}
//     },
//     "hitTests": [{"x": 120, "y": 45, "element": "mainWindow"}]
//   }
//
// The empty desktop (no applications, no elements, accessibility refused)
// answers like a Mac on which the helper has no accessibility access.
#pragma once

#include "Platform.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

class FixtureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SimulatedDesktop final : public Platform {
public:
    // Throws FixtureError with a message naming the offending entry.
    static SimulatedDesktop fromJson(const nlohmann::json& fixture);
    static SimulatedDesktop fromFile(const std::string& path);
    static SimulatedDesktop empty();

    Element systemWideElement() override;
    Element applicationElement(std::int32_t pid) override;
    AttributeRead copyAttributeValue(const Element& element, std::string_view attribute) override;
    HitTestResult elementAtPosition(const Element& systemWide, float x, float y) override;
    AXStatus setMessagingTimeout(const Element& element, float seconds) override;
    bool elementsEqual(const Element& a, const Element& b) override;
    std::optional<FrontmostApplication> frontmostApplication() override;
    // The screen (fixture key "screen", SimulatedScreen.cpp).
    std::optional<CapturedImage> captureScreen(const Rect& region) override;
    TextRecognitionResult recognizeText(const CapturedImage& image, const TextRecognitionRequest& request) override;
    // The clock of "find": the system's, unless a simulated clock is in use
    // (fixture key "clock"). Under the simulated clock a pause returns at
    // once and is recorded as "pause <microseconds>".
    double wallClockSeconds() override;
    void pauseMicroseconds(std::uint32_t microseconds) override;

    // Switches to a simulated clock that starts at startSeconds and moves
    // only by pauses, by readSeconds per attribute read, and by the messaging
    // timeout in force at every read of an unresponsive element.
    void useSimulatedClock(double startSeconds, double readSeconds = 0);
    // The messaging timeout that applies to a query through this reference:
    // its own, else the one set on the system-wide element, else the
    // platform's default.
    float messagingTimeout(const Element& element) const;
    static constexpr float kDefaultMessagingTimeoutSeconds = 6.0F;

    // Every platform call so far, one line each, in order:
    //   "systemWide", "application <pid>", "read <id> <attribute>",
    //   "hitTest <x> <y>", "setTimeout <id> <seconds>", "equal <id> <id>",
    //   "frontmost", "capture <x> <y> <w> <h>",
    //   "recognize <accurate|fast> <languageCorrection|noLanguageCorrection>",
    //   "pause <microseconds>" (simulated clock only).
    //   Ids are the fixture's element ids, "systemWide" for the
    //   system-wide element and "app:<pid>" for an application element that
    //   the fixture does not describe; numbers in their shortest exact form.
    const std::vector<std::string>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

    // A fresh reference to a fixture element (not recorded), for tests.
    Element element(const std::string& id) const;
    // The fixture id of an element of this desktop.
    std::string idOf(const Element& element) const;

private:
    struct Attribute {
        AXStatus status = AXStatus::success;
        std::optional<nlohmann::json> value;  // fixture encoding of the value
    };
    struct Node {
        std::string id;
        std::map<std::string, Attribute, std::less<>> attributes;
        bool ghost = false;         // an application element without a fixture entry
        bool unresponsive = false;  // every read fails after the messaging timeout
    };
    struct Application {
        std::int32_t pid = 0;
        std::optional<std::string> bundleId;
        std::optional<std::size_t> node;
    };
    struct HitTest {
        float x = 0;
        float y = 0;
        AXStatus status = AXStatus::success;
        std::optional<std::size_t> node;
    };

    SimulatedDesktop();
    // A number of the call log: the shortest text that reads back exactly.
    static std::string shortest(double value);
    std::size_t nodeIndex(const std::string& id, const std::string& context) const;
    std::optional<std::size_t> nodeOf(const Element& element) const;
    Element makeElement(std::size_t node) const;
    AXValue decodeValue(const nlohmann::json& encoded) const;

    std::uint64_t serial_;  // tells this desktop's elements from others'
    bool accessDenied_ = false;
    std::vector<Node> nodes_;  // node 0 is the system-wide element
    std::map<std::string, std::size_t, std::less<>> nodeById_;
    std::vector<Application> applications_;
    std::optional<std::size_t> frontmost_;
    std::vector<HitTest> hitTests_;
    std::vector<std::string> calls_;

    // Text on screen in one rectangle (standardised), and what a capture of
    // exactly that rectangle recognises.
    struct ScreenText {
        Rect rect;
        std::optional<std::size_t> pixelWidth;  // else from the scale
        std::optional<std::size_t> pixelHeight;
        std::vector<TextObservation> observations;
    };
    struct Screen {
        enum class Recognition { ok, fails, noResults };
        double scale = 1;
        bool captureFails = false;
        Recognition recognition = Recognition::ok;
        std::vector<ScreenText> regions;
    };
    static Screen parseScreen(const nlohmann::json& described);

    // Timing: the simulated clock (none: the system clock) and the
    // messaging timeout set on the system-wide element.
    struct SimulatedClock {
        double now = 0;
        double readSeconds = 0;
    };
    std::optional<SimulatedClock> clock_;
    std::optional<float> processTimeout_;
    // Lets the clock run for one attribute read through element; answers
    // whether the read times out.
    bool readTimesOut(const Element& element, std::size_t node);
    std::optional<Screen> screen_;  // none: every capture fails
};

}  // namespace velmora
