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

// Any Core Foundation object.
typedef const void* CFTypeRef;

// Toll-free bridged to NSString.
#if defined(__OBJC__)
@class NSString;
#endif
typedef const struct MC_CF_BRIDGED(NSString) __CFString* CFStringRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFBoolean* CFBooleanRef;
typedef const struct __CFArray* CFArrayRef;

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

// Numbers.
enum CFNumberType : CFIndex {
    kCFNumberSInt64Type = 4,
    kCFNumberDoubleType = 13,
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

enum CFRunLoopRunResult : SInt32 {
    kCFRunLoopRunHandledSource = 4,
};

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);

MC_CF_AUDITED_END

MC_ASSUME_NONNULL_END
MC_EXTERN_C_END
