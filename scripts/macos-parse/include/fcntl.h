// Linux's <fcntl.h> less the open flags, commands and calls macOS's lacks
// (macOS has O_CLOEXEC, O_NONBLOCK, O_DIRECTORY, O_NOFOLLOW and F_NOCACHE
// where Linux has O_DIRECT).
#include_next <fcntl.h>

#ifndef MACOS_PARSE_FCNTL_H
#define MACOS_PARSE_FCNTL_H

#include <macos_parse_linux_only.h>

#undef O_PATH
#undef O_TMPFILE
#undef O_DIRECT
#undef O_NOATIME
#undef O_LARGEFILE
#undef F_SETPIPE_SZ
#undef F_GETPIPE_SZ
#undef F_OFD_GETLK
#undef F_OFD_SETLK
#undef F_OFD_SETLKW
#undef F_SETSIG
#undef F_GETSIG
#undef F_SETLEASE
#undef F_GETLEASE
#undef F_NOTIFY
#undef F_ADD_SEALS
#undef F_GET_SEALS
#undef F_SEAL_SEAL
#undef F_SEAL_SHRINK
#undef F_SEAL_GROW
#undef F_SEAL_WRITE
#undef F_SEAL_FUTURE_WRITE
#undef SPLICE_F_MOVE
#undef SPLICE_F_NONBLOCK
#undef SPLICE_F_MORE
#undef SPLICE_F_GIFT

// Each call below is redeclared with the C library's own parameter types inside this C-linkage
// block, adding only the unavailable attribute, so the header still compiles and any use fails
// with the "Linux only" message.
__BEGIN_DECLS
MACOS_PARSE_LINUX_ONLY int posix_fallocate(int, __off_t, __off_t);
MACOS_PARSE_LINUX_ONLY int fallocate(int, int, __off_t, __off_t);
MACOS_PARSE_LINUX_ONLY __ssize_t readahead(int, __off64_t, size_t) __THROW;
MACOS_PARSE_LINUX_ONLY int sync_file_range(int, __off64_t, __off64_t, unsigned int);
// vmsplice, splice and tee are marked together with the SPLICE_F_* flags undefined above, so
// neither the calls nor their flags compile here.
MACOS_PARSE_LINUX_ONLY __ssize_t vmsplice(int, const struct iovec*, size_t, unsigned int);
MACOS_PARSE_LINUX_ONLY __ssize_t splice(int, __off64_t*, int, __off64_t*, size_t, unsigned int);
MACOS_PARSE_LINUX_ONLY __ssize_t tee(int, int, size_t, unsigned int);
__END_DECLS

#endif
