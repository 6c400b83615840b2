// The exact-width unsigned integers as macOS defines them (see
// bits/stdint-intn.h): uint64_t is `unsigned long long`.
#ifndef _BITS_STDINT_UINTN_H
#define _BITS_STDINT_UINTN_H 1

#include <bits/types.h>

typedef __uint8_t uint8_t;
typedef __uint16_t uint16_t;
typedef __uint32_t uint32_t;
typedef __UINT64_TYPE__ uint64_t;

#endif
