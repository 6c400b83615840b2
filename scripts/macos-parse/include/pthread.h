// Linux's <pthread.h> less the calls macOS's lacks or declares otherwise:
// timed locks and joins, spin locks, barriers, the condition variable's
// clock attribute (macOS's condition variables time out on the real-time
// clock only), affinity; and pthread_setname_np, which on macOS names the
// calling thread only (one parameter). Plus macOS's wait on a condition
// variable for a relative time (pthread_cond_timedwait_relative_np), which
// Boost.Asio uses there.
#include_next <pthread.h>

#ifndef MACOS_PARSE_PTHREAD_H
#define MACOS_PARSE_PTHREAD_H

#include <macos_parse_linux_only.h>

__BEGIN_DECLS
int pthread_cond_timedwait_relative_np(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);

MACOS_PARSE_NOT_AS_ON_MACOS("it takes only the name, for the calling thread")
int pthread_setname_np(pthread_t, const char*) __THROW;
MACOS_PARSE_LINUX_ONLY int pthread_tryjoin_np(pthread_t, void**) __THROW;
MACOS_PARSE_LINUX_ONLY int pthread_timedjoin_np(pthread_t, void**, const struct timespec*);
MACOS_PARSE_LINUX_ONLY int pthread_getattr_np(pthread_t, pthread_attr_t*) __THROW;
MACOS_PARSE_LINUX_ONLY int pthread_setaffinity_np(pthread_t, size_t, const cpu_set_t*) __THROW;
MACOS_PARSE_LINUX_ONLY int pthread_getaffinity_np(pthread_t, size_t, cpu_set_t*) __THROW;
MACOS_PARSE_LINUX_ONLY int pthread_mutex_timedlock(pthread_mutex_t* __restrict,
                                                   const struct timespec* __restrict) __THROWNL;
MACOS_PARSE_LINUX_ONLY int pthread_condattr_setclock(pthread_condattr_t*, __clockid_t) __THROW;
MACOS_PARSE_LINUX_ONLY int pthread_spin_init(pthread_spinlock_t*, int) __THROW;
MACOS_PARSE_LINUX_ONLY int pthread_spin_lock(pthread_spinlock_t*) __THROWNL;
MACOS_PARSE_LINUX_ONLY int pthread_barrier_init(pthread_barrier_t* __restrict,
                                                const pthread_barrierattr_t* __restrict,
                                                unsigned int) __THROW;
MACOS_PARSE_LINUX_ONLY int pthread_barrier_wait(pthread_barrier_t*) __THROWNL;
__END_DECLS

#endif
