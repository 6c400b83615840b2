// The screen capture is deprecated at the helper's minimum macOS (14.0): a
// call must say, where it is made, that this is known.
#import <CoreGraphics/CoreGraphics.h>

CGImageRef _Nullable capture(CGRect rect) {
    // expected-error@+1 {{'CGWindowListCreateImage' is deprecated: first deprecated in macOS 14.0 - Please use ScreenCaptureKit instead.}}
    return CGWindowListCreateImage(rect, kCGWindowListOptionOnScreenOnly, kCGNullWindowID,
                                   kCGWindowImageBestResolution);
}
