// The exact-width signed integers as macOS defines them: its 64-bit type is
// `long long` (the compiler's __INT64_TYPE__ for an Apple target), where
// Linux's is `long`. Code that overloads on both, or passes an int64_t* where
// a long long* is wanted (as the compiler's NEON intrinsics take), is then
// judged as on a Mac. Stands in for the Linux C library's internal header of
// the same name, which <stdint.h> and <sys/types.h> include.
#ifndef _BITS_STDINT_INTN_H
#define _BITS_STDINT_INTN_H 1

#include <bits/types.h>

typedef __int8_t int8_t;
typedef __int16_t int16_t;
typedef __int32_t int32_t;
typedef __INT64_TYPE__ int64_t;

#endif
