// Core Foundation as the backend uses it: the base types and the
// retain/release/equality/type-identity functions, strings (length, UTF-8
// bytes, creation from bytes, descriptions), numbers, booleans, arrays and
// one turn of the current thread's run loop.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <MacCheckAttributes.h>

MC_EXTERN_C_BEGIN
MC_ASSUME_NONNULL_BEGIN

// Integer types of the platform (MacTypes).
typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int32_t SInt32;
typedef uint32_t UInt32;
typedef signed long long SInt64;

typedef signed long CFIndex;
typedef unsigned long CFTypeID;
typedef double CFTimeInterval;

// Any Core Foundation object (an Objective-C object of some class).
typedef const MC_CF_BRIDGED(id) void* CFTypeRef;

// Toll-free bridged: strings to NSString, numbers and booleans to NSNumber,
// arrays to NSArray.
#if defined(__OBJC__)
@class NSString;
@class NSNumber;
#endif
typedef const struct MC_CF_BRIDGED(NSString) __CFString* CFStringRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct MC_CF_BRIDGED(NSNumber) __CFNumber* CFNumberRef;
typedef const struct MC_CF_BRIDGED(NSNumber) __CFBoolean* CFBooleanRef;
typedef const struct MC_CF_BRIDGED(NSArray) __CFArray* CFArrayRef;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex loc, CFIndex len) {
    CFRange range;
    range.location = loc;
    range.length = len;
    return range;
}

MC_CF_AUDITED_BEGIN

// The default allocator (NULL).
extern const CFAllocatorRef _Nullable kCFAllocatorDefault;

CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
CFTypeID CFGetTypeID(CFTypeRef cf);
CFStringRef _Nullable CFCopyDescription(CFTypeRef _Nullable cf) MC_CF_RETURNS_RETAINED;

// Strings.
typedef UInt32 CFStringEncoding;
enum CFStringBuiltInEncodings : CFStringEncoding {
    kCFStringEncodingUTF8 = 0x08000100,
};

CFTypeID CFStringGetTypeID(void);
CFIndex CFStringGetLength(CFStringRef theString);
// With a NULL buffer nothing is stored and usedBufLen receives the length
// the conversion needs.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* _Nullable buffer, CFIndex maxBufLen,
                         CFIndex* _Nullable usedBufLen);
// NULL when the bytes are not valid in the encoding.
CFStringRef _Nullable CFStringCreateWithBytes(CFAllocatorRef _Nullable alloc, const UInt8* bytes, CFIndex numBytes,
                                              CFStringEncoding encoding,
                                              Boolean isExternalRepresentation) MC_CF_RETURNS_RETAINED;

// Numbers: the C types a number's value can be read or stored as.
enum MC_OPEN_ENUM CFNumberType : CFIndex {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType MC_MACOS(10.5) = 15,
    kCFNumberCGFloatType MC_MACOS(10.5) = 16,
    kCFNumberMaxType = 16,  // the same as kCFNumberCGFloatType
};

CFTypeID CFNumberGetTypeID(void);
Boolean CFNumberIsFloatType(CFNumberRef number);
// False when the value does not fit the requested type exactly (the stored
// value is then an approximation).
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

// Booleans.
CFTypeID CFBooleanGetTypeID(void);
Boolean CFBooleanGetValue(CFBooleanRef boolean);

// Arrays.
CFTypeID CFArrayGetTypeID(void);
CFIndex CFArrayGetCount(CFArrayRef theArray);
const void* _Null_unspecified CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

// Run loops.
typedef CFStringRef CFRunLoopMode;
extern const CFRunLoopMode kCFRunLoopDefaultMode;

// Why CFRunLoopRunInMode returned.
enum MC_OPEN_ENUM CFRunLoopRunResult : SInt32 {
    kCFRunLoopRunFinished = 1,       // the mode has no sources or timers
    kCFRunLoopRunStopped = 2,        // CFRunLoopStop was called
    kCFRunLoopRunTimedOut = 3,       // the interval passed
    kCFRunLoopRunHandledSource = 4,  // one source handled, as asked
};

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);

MC_CF_AUDITED_END

MC_ASSUME_NONNULL_END
MC_EXTERN_C_END
