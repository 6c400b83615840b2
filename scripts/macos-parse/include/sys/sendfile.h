// <sys/sendfile.h> is Linux's only: macOS has no such header.
#error "<sys/sendfile.h> does not exist on macOS"
