// The shipped program's backend on macOS: the platform interface over the
// system's own services. ApplicationServices for accessibility elements,
// AppKit for the frontmost application, CoreGraphics for screen capture and
// Vision for text recognition.
//
// Every operation is a few platform calls and a translation of their result
// into the interface's types. What the results mean is decided by the shared
// code above Platform.h, never here.
//
// Memory: compiled with automatic reference counting (-fobjc-arc, set by
// CMakeLists.txt), so Objective-C objects need no manual release. Core
// Foundation objects are not covered by ARC. Each one this file owns (from
// a Create or Copy call) is held by a CFRef from the moment it is returned,
// so it is released on every path. Objects obtained under the Get rule
// (items of an array) are retained by CFRef::retain before they are kept.
//
// Threads: the helper calls its platform from its one thread, the main
// thread. The frontmost application is read after letting the main run loop
// handle what is pending (see frontmostApplication).

#if !__has_feature(objc_arc)
#error "SystemPlatformMac.mm must be compiled with -fobjc-arc"
#endif

// The helper's own headers come first, so that no macro of the system headers
// reaches them.
#include "Platform.h"
#include "SystemPlatform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Keep the short assertion macros (check, verify, require) of the system
// headers out of this file.
#ifndef __ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES
#define __ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES 0
#endif

#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <CoreFoundation/CoreFoundation.h>
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>
#import <Vision/Vision.h>

// The screen capture below is unavailable to programs whose minimum macOS
// version is 15 or later.
#if defined(__ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__) && __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__ >= 150000
#error "velmora-ax-helper needs a deployment target below macOS 15 (CMAKE_OSX_DEPLOYMENT_TARGET)"
#endif

namespace velmora {
namespace {

// Owner of one Core Foundation reference: releases it when it goes.
template <typename T>
class CFRef {
public:
    CFRef() = default;
    // Takes over a reference the caller owns (returned by a Create or Copy
    // function).
    static CFRef adopt(T ref) {
        CFRef owner;
        owner.ref_ = ref;
        return owner;
    }
    // Takes a reference of its own to an object the caller does not own
    // (Get rule).
    static CFRef retain(T ref) {
        if (ref != nullptr) CFRetain(ref);
        return adopt(ref);
    }

    CFRef(const CFRef&) = delete;
    CFRef& operator=(const CFRef&) = delete;
    CFRef(CFRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CFRef& operator=(CFRef&& other) noexcept {
        if (this != &other) {
            reset();
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    ~CFRef() { reset(); }

    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // The slot for an output parameter of a Copy function: whatever the
    // function stores there is owned from then on.
    T* out() {
        reset();
        return &ref_;
    }

private:
    void reset() {
        if (ref_ != nullptr) CFRelease(ref_);
        ref_ = nullptr;
    }

    T ref_ = nullptr;
};

// One retained AXUIElementRef.
class MacElementRef final : public ElementRef {
public:
    explicit MacElementRef(CFRef<AXUIElementRef> ref) : ref_(std::move(ref)) {}
    AXUIElementRef get() const { return ref_.get(); }

private:
    CFRef<AXUIElementRef> ref_;
};

// One retained CGImageRef.
class MacImageRef final : public ImageRef {
public:
    explicit MacImageRef(CFRef<CGImageRef> ref) : ref_(std::move(ref)) {}
    CGImageRef get() const { return ref_.get(); }

private:
    CFRef<CGImageRef> ref_;
};

Element wrapElement(CFRef<AXUIElementRef> ref) {
    return Element(std::make_shared<const MacElementRef>(std::move(ref)));
}

// The AXUIElementRef behind an element of this backend; null for anything
// else.
AXUIElementRef axElementOf(const Element& element) {
    const auto* ref = dynamic_cast<const MacElementRef*>(&element.ref());
    return ref != nullptr ? ref->get() : nullptr;
}

AXStatus statusOf(AXError error) {
    switch (error) {
        case kAXErrorSuccess: return AXStatus::success;
        case kAXErrorFailure: return AXStatus::failure;
        case kAXErrorIllegalArgument: return AXStatus::illegalArgument;
        case kAXErrorInvalidUIElement: return AXStatus::invalidElement;
        case kAXErrorCannotComplete: return AXStatus::cannotComplete;
        case kAXErrorAttributeUnsupported: return AXStatus::attributeUnsupported;
        case kAXErrorNoValue: return AXStatus::noValue;
        case kAXErrorAPIDisabled: return AXStatus::apiDisabled;
        case kAXErrorNotImplemented: return AXStatus::notImplemented;
        default: return AXStatus::failure;
    }
}

// UTF-8 bytes of a string; a character without a UTF-8 form (an unpaired
// surrogate) becomes "?".
std::string utf8(CFStringRef text) {
    if (text == nullptr) return {};
    const CFRange all = CFRangeMake(0, CFStringGetLength(text));
    CFIndex needed = 0;
    CFStringGetBytes(text, all, kCFStringEncodingUTF8, '?', false, nullptr, 0, &needed);
    if (needed <= 0) return {};
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    CFIndex used = 0;
    CFStringGetBytes(text, all, kCFStringEncodingUTF8, '?', false, reinterpret_cast<UInt8*>(bytes.data()), needed,
                     &used);
    bytes.resize(static_cast<std::size_t>(used > 0 ? used : 0));
    return bytes;
}

std::string utf8(NSString* text) { return utf8((__bridge CFStringRef)text); }

// A new string from UTF-8 bytes; null when they are not UTF-8.
CFRef<CFStringRef> makeString(std::string_view text) {
    return CFRef<CFStringRef>::adopt(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

AXNumber numberOf(CFNumberRef number) {
    if (CFNumberIsFloatType(number)) {
        double value = 0;
        CFNumberGetValue(number, kCFNumberDoubleType, &value);
        return value;
    }
    SInt64 integer = 0;
    if (CFNumberGetValue(number, kCFNumberSInt64Type, &integer)) return static_cast<std::int64_t>(integer);
    // An integer beyond the 64-bit signed range: its nearest double.
    double value = 0;
    CFNumberGetValue(number, kCFNumberDoubleType, &value);
    return value;
}

AXValue otherValue(CFTypeRef value) {
    const auto description = CFRef<CFStringRef>::adopt(CFCopyDescription(value));
    return AXValue{AXOtherValue{utf8(description.get())}};
}

std::optional<AXGeometry> geometryOf(AXValueRef value) {
    switch (AXValueGetType(value)) {
        case kAXValueTypeCGPoint: {
            CGPoint point = CGPointZero;
            if (!AXValueGetValue(value, kAXValueTypeCGPoint, &point)) return std::nullopt;
            return AXGeometry{AXPoint{point.x, point.y}};
        }
        case kAXValueTypeCGSize: {
            CGSize size = CGSizeZero;
            if (!AXValueGetValue(value, kAXValueTypeCGSize, &size)) return std::nullopt;
            return AXGeometry{AXSize{size.width, size.height}};
        }
        case kAXValueTypeCGRect: {
            CGRect rect = CGRectZero;
            if (!AXValueGetValue(value, kAXValueTypeCGRect, &rect)) return std::nullopt;
            return AXGeometry{Rect{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height}};
        }
        default: return std::nullopt;
    }
}

// Lists inside lists deeper than this are not looked into.
constexpr int kMaxListNesting = 16;

// The interface's value for an attribute value the caller keeps owning.
AXValue convertValue(CFTypeRef value, int nesting) {
    if (value == nullptr) return AXValue{AXOtherValue{}};
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) return AXValue{utf8(static_cast<CFStringRef>(value))};
    if (type == CFNumberGetTypeID()) return AXValue{numberOf(static_cast<CFNumberRef>(value))};
    if (type == CFBooleanGetTypeID()) return AXValue{CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != false};
    if (type == AXUIElementGetTypeID()) {
        return AXValue{wrapElement(CFRef<AXUIElementRef>::retain(static_cast<AXUIElementRef>(value)))};
    }
    if (type == AXValueGetTypeID()) {
        if (auto geometry = geometryOf(static_cast<AXValueRef>(value))) return AXValue{*geometry};
        return otherValue(value);
    }
    if (type == CFArrayGetTypeID() && nesting < kMaxListNesting) {
        const auto array = static_cast<CFArrayRef>(value);
        const CFIndex count = CFArrayGetCount(array);
        AXValueList items;
        items.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
        for (CFIndex i = 0; i < count; ++i)
            items.push_back(convertValue(CFArrayGetValueAtIndex(array, i), nesting + 1));
        return AXValue{std::move(items)};
    }
    return otherValue(value);
}

// Lets the main run loop handle what is pending. AppKit updates what it
// knows about running applications (which one is frontmost) only while the
// main run loop runs, and this program never runs it otherwise.
void refreshRunningApplications() {
    if (![NSThread isMainThread]) return;
    for (int handled = 0; handled < 64; ++handled) {
        if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) != kCFRunLoopRunHandledSource) break;
    }
}

class MacPlatform final : public Platform {
public:
    Element systemWideElement() override {
        @autoreleasepool {
            return wrapElement(CFRef<AXUIElementRef>::adopt(AXUIElementCreateSystemWide()));
        }
    }

    Element applicationElement(std::int32_t pid) override {
        @autoreleasepool {
            return wrapElement(CFRef<AXUIElementRef>::adopt(AXUIElementCreateApplication(static_cast<pid_t>(pid))));
        }
    }

    AttributeRead copyAttributeValue(const Element& element, std::string_view attribute) override {
        @autoreleasepool {
            const AXUIElementRef ref = axElementOf(element);
            const CFRef<CFStringRef> name = makeString(attribute);
            if (ref == nullptr || !name) return AttributeRead{AXStatus::illegalArgument, std::nullopt};
            CFRef<CFTypeRef> value;
            const AXError error = AXUIElementCopyAttributeValue(ref, name.get(), value.out());
            if (error != kAXErrorSuccess) return AttributeRead{statusOf(error), std::nullopt};
            AttributeRead read{AXStatus::success, std::nullopt};
            if (value) read.value = convertValue(value.get(), 0);
            return read;
        }
    }

    HitTestResult elementAtPosition(const Element& systemWide, float x, float y) override {
        @autoreleasepool {
            const AXUIElementRef ref = axElementOf(systemWide);
            if (ref == nullptr) return HitTestResult{AXStatus::illegalArgument, std::nullopt};
            CFRef<AXUIElementRef> hit;
            const AXError error = AXUIElementCopyElementAtPosition(ref, x, y, hit.out());
            if (error != kAXErrorSuccess) return HitTestResult{statusOf(error), std::nullopt};
            HitTestResult result{AXStatus::success, std::nullopt};
            if (hit) result.element = wrapElement(std::move(hit));
            return result;
        }
    }

    AXStatus setMessagingTimeout(const Element& element, float seconds) override {
        @autoreleasepool {
            const AXUIElementRef ref = axElementOf(element);
            if (ref == nullptr) return AXStatus::illegalArgument;
            return statusOf(AXUIElementSetMessagingTimeout(ref, seconds));
        }
    }

    bool elementsEqual(const Element& a, const Element& b) override {
        @autoreleasepool {
            const AXUIElementRef first = axElementOf(a);
            const AXUIElementRef second = axElementOf(b);
            if (first == nullptr || second == nullptr) return first == second;
            return CFEqual(first, second) != false;
        }
    }

    std::optional<FrontmostApplication> frontmostApplication() override {
        @autoreleasepool {
            refreshRunningApplications();
            NSRunningApplication* application = [[NSWorkspace sharedWorkspace] frontmostApplication];
            if (application == nil) return std::nullopt;
            FrontmostApplication frontmost;
            frontmost.pid = static_cast<std::int32_t>(application.processIdentifier);
            NSString* bundleId = application.bundleIdentifier;
            if (bundleId != nil) frontmost.bundleId = utf8(bundleId);
            return frontmost;
        }
    }

    std::optional<CapturedImage> captureScreen(const Rect& region) override {
        @autoreleasepool {
            const CGRect rect = CGRectMake(region.x, region.y, region.w, region.h);
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
            auto image = CFRef<CGImageRef>::adopt(CGWindowListCreateImage(
                rect, kCGWindowListOptionOnScreenOnly, kCGNullWindowID, kCGWindowImageBestResolution));
#pragma clang diagnostic pop
            if (!image) return std::nullopt;
            CapturedImage captured;
            captured.pixelWidth = CGImageGetWidth(image.get());
            captured.pixelHeight = CGImageGetHeight(image.get());
            captured.ref = std::make_shared<const MacImageRef>(std::move(image));
            return captured;
        }
    }

    TextRecognitionResult recognizeText(const CapturedImage& image, const TextRecognitionRequest& settings) override {
        @autoreleasepool {
            TextRecognitionResult result;
            const auto* held = dynamic_cast<const MacImageRef*>(image.ref.get());
            if (held == nullptr || held->get() == nullptr) return result;
            @try {
                VNRecognizeTextRequest* request = [[VNRecognizeTextRequest alloc] init];
                request.recognitionLevel = settings.level == RecognitionLevel::fast
                                               ? VNRequestTextRecognitionLevelFast
                                               : VNRequestTextRecognitionLevelAccurate;
                request.usesLanguageCorrection = settings.usesLanguageCorrection ? YES : NO;
                VNImageRequestHandler* handler = [[VNImageRequestHandler alloc] initWithCGImage:held->get()
                                                                                        options:@{}];
                if (![handler performRequests:@[ request ] error:nil]) return result;
                result.performed = true;

                NSArray* observations = request.results;
                if (observations == nil) return result;
                std::vector<TextObservation> lines;
                lines.reserve(observations.count);
                for (id item in observations) {
                    if (![item isKindOfClass:[VNRecognizedTextObservation class]]) continue;
                    VNRecognizedTextObservation* observation = item;
                    TextObservation line;
                    NSArray<VNRecognizedText*>* candidates = [observation topCandidates:1];
                    if (candidates.count > 0) {
                        VNRecognizedText* best = candidates[0];
                        line.topCandidate = RecognizedText{utf8(best.string), best.confidence};
                    }
                    const CGRect box = observation.boundingBox;
                    line.boundingBox = Rect{box.origin.x, box.origin.y, box.size.width, box.size.height};
                    lines.push_back(std::move(line));
                }
                result.observations = std::move(lines);
            } @catch (NSException*) {
                // Reported like a request that failed to perform.
                return TextRecognitionResult{};
            }
            return result;
        }
    }
};

}  // namespace

std::unique_ptr<Platform> makeSystemPlatform() { return std::make_unique<MacPlatform>(); }

}  // namespace velmora
