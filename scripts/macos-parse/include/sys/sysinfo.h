// <sys/sysinfo.h> is Linux's only: macOS has no such header.
#error "<sys/sysinfo.h> does not exist on macOS"
