// <sys/signalfd.h> is Linux's only: macOS has no such header.
#error "<sys/signalfd.h> does not exist on macOS"
