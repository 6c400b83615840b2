// Core Graphics as the backend uses it: geometry (CGFloat, points, sizes,
// rectangles), an image's pixel size, and the capture of a screen rectangle.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <CoreFoundation/CoreFoundation.h>
#include <MacCheckAttributes.h>

MC_EXTERN_C_BEGIN
MC_ASSUME_NONNULL_BEGIN

// macOS programs are 64-bit: CGFloat is double.
typedef double CGFloat;

struct CGPoint {
    CGFloat x;
    CGFloat y;
};
typedef struct CGPoint CGPoint;

struct CGSize {
    CGFloat width;
    CGFloat height;
};
typedef struct CGSize CGSize;

struct CGRect {
    CGPoint origin;
    CGSize size;
};
typedef struct CGRect CGRect;

extern const CGPoint CGPointZero;
extern const CGSize CGSizeZero;
extern const CGRect CGRectZero;

static inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    CGRect rect;
    rect.origin.x = x;
    rect.origin.y = y;
    rect.size.width = width;
    rect.size.height = height;
    return rect;
}

// A Core Foundation object without a Foundation class of its own.
typedef struct MC_CF_BRIDGED(id) CGImage* CGImageRef;

MC_CF_AUDITED_BEGIN

size_t CGImageGetWidth(CGImageRef _Nullable image);
size_t CGImageGetHeight(CGImageRef _Nullable image);

// Window lists and window images.
typedef uint32_t CGWindowID;
enum : CGWindowID {
    kCGNullWindowID = 0,
};

typedef uint32_t CGWindowListOption;
enum : CGWindowListOption {
    kCGWindowListOptionOnScreenOnly = (1u << 0),
};

typedef uint32_t CGWindowImageOption;
enum : CGWindowImageOption {
    kCGWindowImageBestResolution = (1u << 3),
};

// NULL when no image can be made. Deprecated in macOS 14 and unavailable to
// programs whose minimum is macOS 15 or later.
CGImageRef _Nullable CGWindowListCreateImage(CGRect screenBounds, CGWindowListOption listOption, CGWindowID windowID,
                                             CGWindowImageOption imageOption) MC_CF_RETURNS_RETAINED
    MC_MACOS_OBSOLETED(10.5, 14.0, 15.0, "Please use ScreenCaptureKit instead.");

MC_CF_AUDITED_END

MC_ASSUME_NONNULL_END
MC_EXTERN_C_END
