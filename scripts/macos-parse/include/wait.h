// <wait.h> is Linux's only: macOS has no such header.
#error "<wait.h> does not exist on macOS"
