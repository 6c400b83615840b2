// <mcheck.h> is Linux's only: macOS has no such header.
#error "<mcheck.h> does not exist on macOS"
