// Linux's <errno.h> less the GNU names of the program (macOS has
// getprogname()).
#include_next <errno.h>

#if defined(__cplusplus) && !defined(MACOS_PARSE_ERRNO_H) && defined(_ERRNO_H)
#define MACOS_PARSE_ERRNO_H

#include <macos_parse_linux_only.h>

__BEGIN_DECLS
MACOS_PARSE_LINUX_ONLY extern char* program_invocation_name;
MACOS_PARSE_LINUX_ONLY extern char* program_invocation_short_name;
__END_DECLS

#endif
