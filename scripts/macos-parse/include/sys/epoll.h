// <sys/epoll.h> is Linux's only: macOS has no such header.
#error "<sys/epoll.h> does not exist on macOS"
