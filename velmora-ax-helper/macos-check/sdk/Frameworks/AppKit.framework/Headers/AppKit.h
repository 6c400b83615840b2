// AppKit as the backend uses it: the shared workspace and the frontmost
// application's process identifier and bundle identifier.
#pragma once

#include <sys/types.h>

#include <Foundation/Foundation.h>
#include <MacCheckAttributes.h>

MC_ASSUME_NONNULL_BEGIN

MC_MACOS(10.6)
@interface NSRunningApplication : NSObject
@property(readonly) pid_t processIdentifier;
@property(nullable, readonly, copy) NSString* bundleIdentifier;
@end

@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
// Nil when no application is frontmost.
@property(nullable, readonly, strong) NSRunningApplication* frontmostApplication MC_MACOS(10.7);
@end

MC_ASSUME_NONNULL_END
