// Linux's <unistd.h> less the calls macOS's lacks.
#include_next <unistd.h>

#ifndef MACOS_PARSE_UNISTD_H
#define MACOS_PARSE_UNISTD_H

#include <macos_parse_linux_only.h>

// Each call gets the unavailable attribute on a redeclaration that matches the C library's own, so
// the header still compiles and only a use of the call fails.
__BEGIN_DECLS
MACOS_PARSE_LINUX_ONLY int pipe2(int[2], int) __THROW;
MACOS_PARSE_LINUX_ONLY int dup3(int, int, int) __THROW;
MACOS_PARSE_LINUX_ONLY int execvpe(const char*, char* const[], char* const[]) __THROW;
MACOS_PARSE_LINUX_ONLY int fexecve(int, char* const[], char* const[]) __THROW;
// The calls for real, effective and saved IDs go together; getuid, setuid and the rest stay
// declared as before.
MACOS_PARSE_LINUX_ONLY int getresuid(__uid_t*, __uid_t*, __uid_t*) __THROW;
MACOS_PARSE_LINUX_ONLY int getresgid(__gid_t*, __gid_t*, __gid_t*) __THROW;
MACOS_PARSE_LINUX_ONLY int setresuid(__uid_t, __uid_t, __uid_t) __THROW;
MACOS_PARSE_LINUX_ONLY int setresgid(__gid_t, __gid_t, __gid_t) __THROW;
MACOS_PARSE_LINUX_ONLY int syncfs(int) __THROW;
MACOS_PARSE_LINUX_ONLY char* get_current_dir_name(void) __THROW;
MACOS_PARSE_LINUX_ONLY int euidaccess(const char*, int) __THROW;
// A thread's id has to be found some other way on this tree.
MACOS_PARSE_LINUX_ONLY __pid_t gettid(void) __THROW;
__END_DECLS

#endif
