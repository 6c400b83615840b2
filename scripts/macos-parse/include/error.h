// <error.h> is Linux's only: macOS has no such header.
#error "<error.h> does not exist on macOS"
