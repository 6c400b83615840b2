// <sys/timerfd.h> is Linux's only: macOS has no such header.
#error "<sys/timerfd.h> does not exist on macOS"
