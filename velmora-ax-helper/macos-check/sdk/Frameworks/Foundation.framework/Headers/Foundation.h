// Foundation as the backend uses it: strings and errors as object types,
// arrays (literals, count, subscripts, fast enumeration) and dictionary
// literals, the main-thread test, and exceptions.
#pragma once

#include <objc/NSObject.h>
#include <objc/objc.h>

#include <CoreFoundation/CoreFoundation.h>
#include <MacCheckAttributes.h>

MC_ASSUME_NONNULL_BEGIN

// macOS programs are 64-bit.
typedef long NSInteger;
typedef unsigned long NSUInteger;

// The key type of dictionaries.
@protocol NSCopying
@end

@interface NSString : NSObject
@end

@interface NSError : NSObject
@end

@interface NSException : NSObject
@end

// The state of one fast enumeration (for ... in).
typedef struct {
    unsigned long state;
    id __unsafe_unretained _Nullable* _Nullable itemsPtr;
    unsigned long* _Nullable mutationsPtr;
    unsigned long extra[5];
} NSFastEnumerationState;

@protocol NSFastEnumeration
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState*)state
                                  objects:(id __unsafe_unretained _Nullable[_Nonnull])buffer
                                    count:(NSUInteger)len;
@end

@interface NSArray<__covariant ObjectType> : NSObject <NSFastEnumeration>
@property(readonly) NSUInteger count;
- (ObjectType)objectAtIndexedSubscript:(NSUInteger)idx;
// Array literals (@[ ... ]).
+ (instancetype)arrayWithObjects:(const ObjectType _Nonnull[_Nonnull])objects count:(NSUInteger)cnt;
@end

@interface NSDictionary<__covariant KeyType, __covariant ObjectType> : NSObject
// Dictionary literals (@{ ... }).
+ (instancetype)dictionaryWithObjects:(const ObjectType _Nonnull[_Nullable])objects
                              forKeys:(const KeyType<NSCopying> _Nonnull[_Nullable])keys
                                count:(NSUInteger)cnt;
@end

@interface NSThread : NSObject
@property(class, readonly) BOOL isMainThread;
@end

MC_ASSUME_NONNULL_END
