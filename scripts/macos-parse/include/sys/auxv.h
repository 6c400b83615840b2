// <sys/auxv.h> is Linux's only: macOS has no such header.
#error "<sys/auxv.h> does not exist on macOS"
