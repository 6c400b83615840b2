// Between Core Foundation and Objective-C references ARC needs a bridged
// cast that says who owns the object afterwards.
#import <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>

NSString* stringFromCF(CFStringRef text) {
    // expected-error-re@+1 {{cast of C pointer type 'CFStringRef' {{.*}} to Objective-C pointer type 'NSString *' requires a bridged cast}}
    return (NSString*)text;
}

CFStringRef stringToCF(NSString* text) {
    // expected-error-re@+1 {{cast of Objective-C pointer type 'NSString *' to C pointer type 'CFStringRef' {{.*}} requires a bridged cast}}
    CFStringRef ref = (CFStringRef)text;
    return ref;
}

// A created string is owned by the caller: taking it into ARC without
// CFBridgingRelease (__bridge_transfer) is refused.
NSString* _Nullable adoptedWithoutTransfer(const UInt8* bytes, CFIndex count) {
    // expected-error-re@+1 {{cannot initialize a variable of type 'NSString *__strong' with an rvalue of type 'CFStringRef {{.*}}}}
    NSString* text = CFStringCreateWithBytes(kCFAllocatorDefault, bytes, count, kCFStringEncodingUTF8, false);
    return text;
}
