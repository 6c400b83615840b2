// The platform interface of the helper: every operation the program needs
// from the operating system's accessibility services, and nothing else.
//
// Two backends implement it: the macOS backend (ApplicationServices,
// CoreFoundation and AppKit underneath) and SimulatedDesktop, a stand-in
// desktop described by a JSON fixture that records every call it receives.
// The element layer (Accessibility.h) and the commands only ever talk to
// this interface.
//
// Next to the accessibility operations it offers the capture of a screen
// rectangle and text recognition over a captured image (the macOS backend
// uses CoreGraphics and Vision for them).
#pragma once

#include "Rect.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

// Status of an accessibility call, mirroring the platform's error codes.
enum class AXStatus {
    success,
    failure,
    illegalArgument,
    invalidElement,  // the element no longer exists
    cannotComplete,  // the application did not answer in time
    attributeUnsupported,
    noValue,
    apiDisabled,  // accessibility switched off or access not granted
    notImplemented,
};

// Backend-specific handle of one accessibility element. A backend derives
// from it (the macOS backend holds a retained AXUIElementRef).
class ElementRef {
public:
    virtual ~ElementRef() = default;
};

// A shared reference to one accessibility element. Two references may
// denote the same element without being the same reference: compare them
// with Platform::elementsEqual, never by address.
class Element {
public:
    explicit Element(std::shared_ptr<const ElementRef> ref) : ref_(std::move(ref)) {}
    const ElementRef& ref() const { return *ref_; }

private:
    std::shared_ptr<const ElementRef> ref_;
};

struct AXPoint {
    double x = 0;
    double y = 0;
};
struct AXSize {
    double width = 0;
    double height = 0;
};
// A geometry value holds exactly one of the three kinds: a point, a size or
// a rectangle.
using AXGeometry = std::variant<AXPoint, AXSize, Rect>;

// A numeric attribute value: integer or floating-point as the platform
// stored it.
using AXNumber = std::variant<std::int64_t, double>;

// A value of a kind the helper does not interpret (a date, a URL, ...).
struct AXOtherValue {
    std::string description;
};

struct AXValue;
using AXValueList = std::vector<AXValue>;

// A typed attribute value.
struct AXValue {
    std::variant<std::string, AXNumber, bool, AXValueList, Element, AXGeometry, AXOtherValue> kind;
};

// Result of an attribute read: a status and, on success, possibly a value.
struct AttributeRead {
    AXStatus status = AXStatus::failure;
    std::optional<AXValue> value;
};

// Result of a hit test: a status and, on success, possibly an element.
struct HitTestResult {
    AXStatus status = AXStatus::failure;
    std::optional<Element> element;
};

struct FrontmostApplication {
    std::int32_t pid = 0;
    std::optional<std::string> bundleId;
};

// Backend-specific handle of one captured screen image (the macOS backend
// holds a retained CGImageRef). Released with the last reference.
class ImageRef {
public:
    virtual ~ImageRef() = default;
};

// An image captured from the screen and its size in pixels. On a display
// with a backing scale above 1 it holds more pixels than its region has
// points.
struct CapturedImage {
    std::shared_ptr<const ImageRef> ref;
    std::size_t pixelWidth = 0;
    std::size_t pixelHeight = 0;
};

enum class RecognitionLevel { accurate, fast };

// The settings of one text-recognition request; everything not named here
// (languages, custom words, minimum text height, revision) keeps the
// recogniser's defaults.
struct TextRecognitionRequest {
    RecognitionLevel level = RecognitionLevel::accurate;
    bool usesLanguageCorrection = true;
};

// The best candidate of one observation.
struct RecognizedText {
    std::string text;
    float confidence = 0;  // 0 to 1, as the recogniser reports it
};

// One text observation of the recogniser.
struct TextObservation {
    std::optional<RecognizedText> topCandidate;  // absent: no candidate
    Rect boundingBox;                            // normalised to the image (0 to 1), bottom-left origin
};

// Outcome of a recognition request.
struct TextRecognitionResult {
    bool performed = false;                                    // false: the request failed
    std::optional<std::vector<TextObservation>> observations;  // absent: no results
};

class Platform {
public:
    virtual ~Platform() = default;

    // The system-wide element: root of hit-testing and of system-wide focus.
    virtual Element systemWideElement() = 0;
    // The element of the application with the given process identifier.
    virtual Element applicationElement(std::int32_t pid) = 0;
    // Reads one attribute of an element.
    virtual AttributeRead copyAttributeValue(const Element& element, std::string_view attribute) = 0;
    // Hit-tests a point in global screen points (top-left origin) through
    // the system-wide element.
    virtual HitTestResult elementAtPosition(const Element& systemWide, float x, float y) = 0;
    // How long a query to this element may wait for its application. Set on
    // the system-wide element it applies to every later query of the process.
    virtual AXStatus setMessagingTimeout(const Element& element, float seconds) = 0;
    // Whether two references denote the same element.
    virtual bool elementsEqual(const Element& a, const Element& b) = 0;
    // The frontmost application, if any, with its pid and bundle identifier.
    virtual std::optional<FrontmostApplication> frontmostApplication() = 0;

    // Captures what is on screen in a rectangle of global screen points,
    // passed exactly as given (on-screen windows composited as displayed, no
    // reference window, the display's full backing resolution). Nothing when
    // no image can be made.
    virtual std::optional<CapturedImage> captureScreen(const Rect& region) = 0;
    // Runs one text-recognition request synchronously over a captured image,
    // taken as upright. The observations come in the recogniser's order.
    virtual TextRecognitionResult recognizeText(const CapturedImage& image, const TextRecognitionRequest& request) = 0;

    // Wall-clock time in seconds since 1970, for the deadline of "find".
    // The default reads the system clock.
    virtual double wallClockSeconds();
    // The pause between two attempts of "find". The default sleeps.
    virtual void pauseMicroseconds(std::uint32_t microseconds);
};

// The nearest 32-bit float to a double, as the platform's point coordinates
// take it: round to nearest, infinite beyond the float range.
float nearestFloat(double value);

}  // namespace velmora
