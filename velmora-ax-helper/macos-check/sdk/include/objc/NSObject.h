// The root class and the NSObject protocol: allocation, initialisation and
// the class membership test the backend uses.
#pragma once

#include <MacCheckAttributes.h>
#include <objc/objc.h>

MC_ASSUME_NONNULL_BEGIN

@protocol NSObject
- (BOOL)isKindOfClass:(Class)aClass;
@end

MC_OBJC_ROOT_CLASS
@interface NSObject <NSObject>
+ (instancetype)alloc;
- (instancetype)init;
+ (Class)class;
@end

MC_ASSUME_NONNULL_END
