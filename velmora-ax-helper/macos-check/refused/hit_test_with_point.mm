// The hit test takes the point as two floats, not as a CGPoint.
#import <ApplicationServices/ApplicationServices.h>

AXError hitTest(AXUIElementRef systemWide, CGPoint point, AXUIElementRef _Nullable* _Nonnull hit) {
    // expected-error@+2 {{no matching function for call to 'AXUIElementCopyElementAtPosition'}}
    // expected-note@*:* {{candidate function not viable: requires 4 arguments, but 3 were provided}}
    return AXUIElementCopyElementAtPosition(systemWide, point, hit);
}

AXError hitTestWithPointAndY(AXUIElementRef systemWide, CGPoint point, AXUIElementRef _Nullable* _Nonnull hit) {
    // expected-error@+2 {{no matching function for call to 'AXUIElementCopyElementAtPosition'}}
    // expected-note@*:* {{no known conversion from 'CGPoint' to 'float' for 2nd argument}}
    return AXUIElementCopyElementAtPosition(systemWide, point, point.y, hit);
}
