// Linux's <stdlib.h> less the GNU calls macOS's lacks; and qsort_r, whose
// comparison takes its context first and comes last on macOS.
#include_next <stdlib.h>

#if defined(__cplusplus) && !defined(MACOS_PARSE_STDLIB_H) && defined(_STDLIB_H)
#define MACOS_PARSE_STDLIB_H

#include <macos_parse_linux_only.h>

__BEGIN_DECLS
MACOS_PARSE_LINUX_ONLY char* secure_getenv(const char*) __THROW;
MACOS_PARSE_LINUX_ONLY char* canonicalize_file_name(const char*) __THROW;
MACOS_PARSE_LINUX_ONLY int on_exit(void (*)(int, void*), void*) __THROW;
MACOS_PARSE_NOT_AS_ON_MACOS("qsort_r(base, count, size, context, compare(context, a, b))")
void qsort_r(void*, size_t, size_t, __compar_d_fn_t, void*);
__END_DECLS

#endif
