// <mntent.h> is Linux's only: macOS has no such header.
#error "<mntent.h> does not exist on macOS"
