// Linux's <time.h> less what macOS's lacks: the CPU-time clock of another
// process, POSIX timers, clock_nanosleep and Linux's extra clocks. macOS has
// CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW and the CPU-time
// clocks of the calling process and thread.
#include_next <time.h>

#ifndef MACOS_PARSE_TIME_H
#define MACOS_PARSE_TIME_H

#include <macos_parse_linux_only.h>

#undef CLOCK_REALTIME_COARSE
#undef CLOCK_MONOTONIC_COARSE
#undef CLOCK_BOOTTIME
#undef CLOCK_REALTIME_ALARM
#undef CLOCK_BOOTTIME_ALARM
#undef CLOCK_TAI
#undef TIMER_ABSTIME

__BEGIN_DECLS
MACOS_PARSE_LINUX_ONLY int clock_getcpuclockid(pid_t, clockid_t*) __THROW;
MACOS_PARSE_LINUX_ONLY int clock_nanosleep(clockid_t, int, const struct timespec*, struct timespec*);
MACOS_PARSE_LINUX_ONLY int timer_create(clockid_t, struct sigevent* __restrict, timer_t* __restrict) __THROW;
MACOS_PARSE_LINUX_ONLY int timer_delete(timer_t) __THROW;
MACOS_PARSE_LINUX_ONLY int timer_settime(timer_t, int, const struct itimerspec* __restrict,
                                         struct itimerspec* __restrict) __THROW;
MACOS_PARSE_LINUX_ONLY int timer_gettime(timer_t, struct itimerspec*) __THROW;
MACOS_PARSE_LINUX_ONLY int timer_getoverrun(timer_t) __THROW;
__END_DECLS

#endif
