// The accessibility interface (HIServices, part of ApplicationServices) as
// the backend uses it: elements, their attributes, the hit test, the
// messaging timeout and the geometry values that attributes hold.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <MacCheckAttributes.h>

MC_EXTERN_C_BEGIN
MC_ASSUME_NONNULL_BEGIN

// Result codes of the accessibility functions.
enum MC_OPEN_ENUM AXError : int32_t {
    kAXErrorSuccess = 0,
    kAXErrorFailure = -25200,
    kAXErrorIllegalArgument = -25201,
    kAXErrorInvalidUIElement = -25202,
    kAXErrorInvalidUIElementObserver = -25203,
    kAXErrorCannotComplete = -25204,
    kAXErrorAttributeUnsupported = -25205,
    kAXErrorActionUnsupported = -25206,
    kAXErrorNotificationUnsupported = -25207,
    kAXErrorNotImplemented = -25208,
    kAXErrorNotificationAlreadyRegistered = -25209,
    kAXErrorNotificationNotRegistered = -25210,
    kAXErrorAPIDisabled = -25211,
    kAXErrorNoValue = -25212,
    kAXErrorParameterizedAttributeUnsupported = -25213,
    kAXErrorNotEnoughPrecision = -25214,
};

// Core Foundation objects without a Foundation class of their own.
typedef const struct MC_CF_BRIDGED(id) __AXUIElement* AXUIElementRef;
typedef const struct MC_CF_BRIDGED(id) __AXValue* AXValueRef;

MC_CF_AUDITED_BEGIN

CFTypeID AXUIElementGetTypeID(void);
AXUIElementRef AXUIElementCreateSystemWide(void) MC_CF_RETURNS_RETAINED;
AXUIElementRef AXUIElementCreateApplication(pid_t pid) MC_CF_RETURNS_RETAINED;
// On success *value holds a reference the caller owns (possibly NULL).
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef _Nullable* _Nonnull value);
// Hit test at a point in global screen coordinates, given as two floats. On
// success *element holds a reference the caller owns.
AXError AXUIElementCopyElementAtPosition(AXUIElementRef application, float x, float y,
                                         AXUIElementRef _Nullable* _Nonnull element);
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds);

// What an AXValue holds: geometry, a range or an error code.
enum MC_OPEN_ENUM AXValueType : UInt32 {
    kAXValueTypeCGPoint MC_MACOS(10.11) = 1,
    kAXValueTypeCGSize MC_MACOS(10.11) = 2,
    kAXValueTypeCGRect MC_MACOS(10.11) = 3,
    kAXValueTypeCFRange MC_MACOS(10.11) = 4,
    kAXValueTypeAXError MC_MACOS(10.11) = 5,
    kAXValueTypeIllegal MC_MACOS(10.11) = 0,
};

CFTypeID AXValueGetTypeID(void);
AXValueType AXValueGetType(AXValueRef value);
// False when the value holds another type than theType.
Boolean AXValueGetValue(AXValueRef value, AXValueType theType, void* valuePtr);

MC_CF_AUDITED_END

MC_ASSUME_NONNULL_END
MC_EXTERN_C_END
