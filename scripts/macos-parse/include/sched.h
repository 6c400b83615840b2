// Linux's <sched.h> less processor affinity and the current processor, which
// macOS does not offer (it has sched_yield and the priority ranges).
#include_next <sched.h>

#ifndef MACOS_PARSE_SCHED_H
#define MACOS_PARSE_SCHED_H

#include <macos_parse_linux_only.h>

#undef CPU_SETSIZE
#undef CPU_SET
#undef CPU_CLR
#undef CPU_ISSET
#undef CPU_ZERO
#undef CPU_COUNT
#undef CPU_ALLOC
#undef CPU_FREE
#undef CPU_ALLOC_SIZE

__BEGIN_DECLS
MACOS_PARSE_LINUX_ONLY int sched_getcpu(void) __THROW;
MACOS_PARSE_LINUX_ONLY int sched_setaffinity(__pid_t, size_t, const cpu_set_t*) __THROW;
MACOS_PARSE_LINUX_ONLY int sched_getaffinity(__pid_t, size_t, cpu_set_t*) __THROW;
__END_DECLS

#endif
