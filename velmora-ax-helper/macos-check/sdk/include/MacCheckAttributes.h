// Shorthands shared by the stand-in declarations of this folder: C linkage,
// nullability regions, Core Foundation ownership and bridging, and macOS
// availability. They spell out, with clang's own attributes, what Apple's
// documentation states for each declaration.
#pragma once

#ifdef __cplusplus
#define MC_EXTERN_C_BEGIN extern "C" {
#define MC_EXTERN_C_END }
#else
#define MC_EXTERN_C_BEGIN
#define MC_EXTERN_C_END
#endif

// Every pointer between BEGIN and END that carries no nullability of its own
// is non-null; the exceptions say _Nullable where the documentation allows
// or returns NULL (nil).
#define MC_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define MC_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")

// Functions between these follow the Core Foundation naming rules for
// ownership (a Create or Copy function returns a reference the caller owns,
// a Get function one it does not), which lets ARC check casts of their
// results.
#define MC_CF_AUDITED_BEGIN _Pragma("clang arc_cf_code_audited begin")
#define MC_CF_AUDITED_END _Pragma("clang arc_cf_code_audited end")

// A Create or Copy function: the caller owns the returned reference.
#define MC_CF_RETURNS_RETAINED __attribute__((cf_returns_retained))

// A Core Foundation type that is toll-free bridged to an Objective-C class: a
// __bridge cast to another class is refused (-Wbridge-cast). `id` for a type
// that no particular class stands for: any class passes. Nothing outside
// Objective-C.
#if defined(__OBJC__)
#define MC_CF_BRIDGED(objcClass) __attribute__((objc_bridge(objcClass)))
#else
#define MC_CF_BRIDGED(objcClass)
#endif

// An enumeration later systems may extend, declared open as Apple declares
// it: clang takes case labels outside its constants, and code that switches
// over one keeps a default for the values it does not know.
#define MC_OPEN_ENUM __attribute__((enum_extensibility(open)))

// macOS availability: introduced in a version; or introduced, deprecated and
// obsoleted (unavailable to programs whose minimum is that version or later).
#define MC_MACOS(introducedIn) __attribute__((availability(macos, introduced = introducedIn)))
#define MC_MACOS_OBSOLETED(introducedIn, deprecatedIn, obsoletedIn, why)                                              \
    __attribute__((availability(macos, introduced = introducedIn, deprecated = deprecatedIn, obsoleted = obsoletedIn, \
                                message = why)))

// Objective-C class and protocol shorthands.
#define MC_OBJC_ROOT_CLASS __attribute__((objc_root_class))
