// Linux's <sys/resource.h> less what macOS's lacks: per-thread usage and
// prlimit.
#include_next <sys/resource.h>

#ifndef MACOS_PARSE_SYS_RESOURCE_H
#define MACOS_PARSE_SYS_RESOURCE_H

#undef RUSAGE_THREAD
#undef RUSAGE_LWP

#endif
