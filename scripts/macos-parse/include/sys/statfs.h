// <sys/statfs.h> is Linux's only: macOS has no such header.
#error "<sys/statfs.h> does not exist on macOS"
