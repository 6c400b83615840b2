// <sys/eventfd.h> is Linux's only: macOS has no such header.
#error "<sys/eventfd.h> does not exist on macOS"
