// The Objective-C language basics the backend uses: BOOL with YES and NO,
// and nil (the runtime's id, Class and SEL are built into the compiler).
#pragma once

// BOOL is bool where the target defines __OBJC_BOOL_IS_BOOL (arm64 and the
// other targets the runtime documents so) and signed char elsewhere.
#if defined(__OBJC_BOOL_IS_BOOL) && __OBJC_BOOL_IS_BOOL
typedef bool BOOL;
#else
typedef signed char BOOL;
#endif

#define YES __objc_yes
#define NO __objc_no

#ifndef nil
#if defined(__cplusplus)
#define nil nullptr
#else
#define nil ((id)0)
#endif
#endif
