// Linux's <stdint.h> with macOS's 64-bit constants: INT64_C, INT64_MAX, ...
// are `long long` there, like int64_t (bits/stdint-intn.h).
#include_next <stdint.h>

#ifndef MACOS_PARSE_STDINT_H
#define MACOS_PARSE_STDINT_H

#undef __INT64_C
#undef __UINT64_C
#define __INT64_C(c) c##LL
#define __UINT64_C(c) c##ULL
#undef INT64_C
#undef UINT64_C
#define INT64_C(c) c##LL
#define UINT64_C(c) c##ULL

#endif
