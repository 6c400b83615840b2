// <sys/fanotify.h> is Linux's only: macOS has no such header.
#error "<sys/fanotify.h> does not exist on macOS"
