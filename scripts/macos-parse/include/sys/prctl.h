// <sys/prctl.h> is Linux's only: macOS has no such header.
#error "<sys/prctl.h> does not exist on macOS"
