// A __bridge cast keeps the object as it is, so it must name the class the
// Core Foundation type is toll-free bridged to: arrays are NSArray, numbers
// and booleans NSNumber, strings NSString.
#import <ApplicationServices/ApplicationServices.h>
#import <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>

NSString* arrayAsString(CFArrayRef list) {
    // expected-error-re@+1 {{'CFArrayRef' {{.*}} bridges to NSArray, not 'NSString'}}
    return (__bridge NSString*)list;
}

NSArray* numberAsArray(CFNumberRef number) {
    // expected-error-re@+1 {{'CFNumberRef' {{.*}} bridges to NSNumber, not 'NSArray'}}
    return (__bridge NSArray*)number;
}

NSString* booleanAsString(CFBooleanRef flag) {
    // expected-error-re@+1 {{'CFBooleanRef' {{.*}} bridges to NSNumber, not 'NSString'}}
    return (__bridge NSString*)flag;
}

CFArrayRef stringAsArray(NSString* text) {
    // expected-error-re@+1 {{'NSString' cannot bridge to 'CFArrayRef' {{.*}}}}
    return (__bridge CFArrayRef)text;
}

// Accepted: the bridged classes themselves, and any class for the types
// bridged to id.
NSArray* arrayAsArray(CFArrayRef list) { return (__bridge NSArray*)list; }
NSNumber* numberAsNumber(CFNumberRef number) { return (__bridge NSNumber*)number; }
NSNumber* booleanAsNumber(CFBooleanRef flag) { return (__bridge NSNumber*)flag; }
id element(AXUIElementRef ref) { return (__bridge NSString*)ref; }
id geometry(AXValueRef ref) { return (__bridge NSArray*)ref; }
id image(CGImageRef ref) { return (__bridge NSString*)ref; }
id anyObject(CFTypeRef ref) { return (__bridge NSArray*)ref; }
