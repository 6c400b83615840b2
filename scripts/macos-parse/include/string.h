// Linux's <string.h> less the GNU calls macOS's lacks.
#include_next <string.h>

#ifndef MACOS_PARSE_STRING_H
#define MACOS_PARSE_STRING_H

#include <macos_parse_linux_only.h>

__BEGIN_DECLS
MACOS_PARSE_LINUX_ONLY void* mempcpy(void* __restrict, const void* __restrict, size_t) __THROW;
MACOS_PARSE_LINUX_ONLY int strverscmp(const char*, const char*) __THROW;
MACOS_PARSE_LINUX_ONLY void explicit_bzero(void*, size_t) __THROW;
__END_DECLS

#endif
