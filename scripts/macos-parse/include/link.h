// <link.h> is Linux's only: macOS has no such header.
#error "<link.h> does not exist on macOS"
