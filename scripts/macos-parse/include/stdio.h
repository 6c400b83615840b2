// Linux's <stdio.h> less GNU's cookie streams (macOS has funopen instead).
#include_next <stdio.h>

#if !defined(MACOS_PARSE_STDIO_H) && defined(_STDIO_H)
#define MACOS_PARSE_STDIO_H

#include <macos_parse_linux_only.h>

__BEGIN_DECLS
MACOS_PARSE_LINUX_ONLY FILE* fopencookie(void* __restrict, const char* __restrict,
                                         cookie_io_functions_t) __THROW;
__END_DECLS

#endif
