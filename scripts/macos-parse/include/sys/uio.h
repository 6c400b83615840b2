// Linux's <sys/uio.h> less access to another process's memory.
#include_next <sys/uio.h>

#ifndef MACOS_PARSE_SYS_UIO_H
#define MACOS_PARSE_SYS_UIO_H

#include <macos_parse_linux_only.h>

// process_vm_readv and process_vm_writev copy to or from another process's memory given by its
// pid. Marking them makes any such use fail to compile, while readv and writev stay as declared.
__BEGIN_DECLS
MACOS_PARSE_LINUX_ONLY ssize_t process_vm_readv(pid_t, const struct iovec*, unsigned long int,
                                                const struct iovec*, unsigned long int,
                                                unsigned long int) __THROW;
MACOS_PARSE_LINUX_ONLY ssize_t process_vm_writev(pid_t, const struct iovec*, unsigned long int,
                                                 const struct iovec*, unsigned long int,
                                                 unsigned long int) __THROW;
__END_DECLS

#endif
