// <byteswap.h> is Linux's only: macOS has no such header.
#error "<byteswap.h> does not exist on macOS"
