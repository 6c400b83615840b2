// <sys/personality.h> is Linux's only: macOS has no such header.
#error "<sys/personality.h> does not exist on macOS"
