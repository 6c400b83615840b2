// The result and type enumerations list every constant Apple documents, and
// macOS may return more (they are declared open): a switch that names only the
// constants the code expects needs its default, both for -Wswitch and for the
// value the function returns when none matches.
#import <ApplicationServices/ApplicationServices.h>
#import <CoreFoundation/CoreFoundation.h>

// The backend's error mapping without its default.
int statusOf(AXError error) {
    // expected-error@+1 {{7 enumeration values not handled in switch: 'kAXErrorNotEnoughPrecision', 'kAXErrorParameterizedAttributeUnsupported', 'kAXErrorNotificationNotRegistered'...}}
    switch (error) {
        case kAXErrorSuccess: return 0;
        case kAXErrorFailure: return 1;
        case kAXErrorIllegalArgument: return 2;
        case kAXErrorInvalidUIElement: return 3;
        case kAXErrorCannotComplete: return 4;
        case kAXErrorAttributeUnsupported: return 5;
        case kAXErrorNoValue: return 6;
        case kAXErrorAPIDisabled: return 7;
        case kAXErrorNotImplemented: return 8;
    }
    // expected-error@+1 {{non-void function does not return a value in all control paths}}
}

// The geometry kinds the backend reads, without its default.
int coordinatesOf(AXValueType type) {
    // expected-error@+1 {{enumeration values 'kAXValueTypeIllegal', 'kAXValueTypeCFRange', and 'kAXValueTypeAXError' not handled in switch}}
    switch (type) {
        case kAXValueTypeCGPoint: return 2;
        case kAXValueTypeCGSize: return 2;
        case kAXValueTypeCGRect: return 4;
    }
    // expected-error@+1 {{non-void function does not return a value in all control paths}}
}

// The two number types the backend reads values as, without a default.
bool isFloat(CFNumberType type) {
    // expected-error@+1 {{14 enumeration values not handled in switch: 'kCFNumberSInt8Type', 'kCFNumberSInt16Type', 'kCFNumberSInt32Type'...}}
    switch (type) {
        case kCFNumberSInt64Type: return false;
        case kCFNumberDoubleType: return true;
    }
    // expected-error@+1 {{non-void function does not return a value in all control paths}}
}

// One run-loop turn: only the result the backend compares with.
bool handledOne(CFRunLoopRunResult result) {
    // expected-error@+1 {{enumeration values 'kCFRunLoopRunFinished', 'kCFRunLoopRunStopped', and 'kCFRunLoopRunTimedOut' not handled in switch}}
    switch (result) {
        case kCFRunLoopRunHandledSource: return true;
    }
    // expected-error@+1 {{non-void function does not return a value in all control paths}}
}
