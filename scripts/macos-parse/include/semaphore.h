// Linux's <semaphore.h> less the timed waits macOS's lacks.
#include_next <semaphore.h>

#ifndef MACOS_PARSE_SEMAPHORE_H
#define MACOS_PARSE_SEMAPHORE_H

#include <macos_parse_linux_only.h>

__BEGIN_DECLS
MACOS_PARSE_LINUX_ONLY int sem_timedwait(sem_t* __restrict, const struct timespec* __restrict);
__END_DECLS

#endif
