// Linux's <signal.h> less the real-time signals and the calls macOS's lacks
// (macOS has sigwait, not sigwaitinfo or sigtimedwait).
#include_next <signal.h>

#ifndef MACOS_PARSE_SIGNAL_H
#define MACOS_PARSE_SIGNAL_H

#include <macos_parse_linux_only.h>

#undef SIGRTMIN
#undef SIGRTMAX
#undef SIGPWR
#undef SIGSTKFLT

__BEGIN_DECLS
MACOS_PARSE_LINUX_ONLY int sigwaitinfo(const sigset_t* __restrict, siginfo_t* __restrict);
MACOS_PARSE_LINUX_ONLY int sigtimedwait(const sigset_t* __restrict, siginfo_t* __restrict,
                                        const struct timespec* __restrict);
MACOS_PARSE_LINUX_ONLY int sigqueue(__pid_t, int, const union sigval) __THROW;
__END_DECLS

#endif
