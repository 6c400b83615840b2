// <malloc.h> is Linux's only: macOS has no such header.
#error "<malloc.h> does not exist on macOS"
