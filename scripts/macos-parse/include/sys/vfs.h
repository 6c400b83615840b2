// <sys/vfs.h> is Linux's only: macOS has no such header.
#error "<sys/vfs.h> does not exist on macOS"
