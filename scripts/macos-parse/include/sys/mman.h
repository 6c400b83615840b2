// Linux's <sys/mman.h> less what macOS's lacks: the mapping flags, advice
// and calls that only Linux has. Plain mmap/munmap/madvise with the
// portable flags and advice (MAP_PRIVATE, MAP_ANONYMOUS, MADV_DONTNEED,
// MADV_FREE, ...) stay.
#include_next <sys/mman.h>

#ifndef MACOS_PARSE_SYS_MMAN_H
#define MACOS_PARSE_SYS_MMAN_H

#include <macos_parse_linux_only.h>

#undef MAP_POPULATE
#undef MAP_HUGETLB
#undef MAP_HUGE_SHIFT
#undef MAP_HUGE_MASK
#undef MAP_HUGE_2MB
#undef MAP_HUGE_1GB
#undef MAP_LOCKED
#undef MAP_GROWSDOWN
#undef MAP_DENYWRITE
#undef MAP_EXECUTABLE
#undef MAP_NONBLOCK
#undef MAP_STACK
#undef MAP_SYNC
#undef MAP_SHARED_VALIDATE
#undef MAP_FIXED_NOREPLACE
#undef MAP_UNINITIALIZED

#undef MADV_REMOVE
#undef MADV_DONTFORK
#undef MADV_DOFORK
#undef MADV_MERGEABLE
#undef MADV_UNMERGEABLE
#undef MADV_HUGEPAGE
#undef MADV_NOHUGEPAGE
#undef MADV_DONTDUMP
#undef MADV_DODUMP
#undef MADV_WIPEONFORK
#undef MADV_KEEPONFORK
#undef MADV_COLD
#undef MADV_POPULATE_READ
#undef MADV_POPULATE_WRITE
#undef MADV_DONTNEED_LOCKED
#undef MADV_COLLAPSE
#undef MADV_HWPOISON

#undef MREMAP_MAYMOVE
#undef MREMAP_FIXED
#undef MREMAP_DONTUNMAP
#undef MCL_ONFAULT
#undef MLOCK_ONFAULT
#undef MFD_CLOEXEC
#undef MFD_ALLOW_SEALING
#undef MFD_HUGETLB

// Each declaration repeats its C-library signature, with __THROW where that one has it, and only
// adds the attribute; a different parameter list would be a conflicting declaration instead of a
// marker. mremap is marked along with the MREMAP_* flags undefined above.
__BEGIN_DECLS
MACOS_PARSE_LINUX_ONLY void* mremap(void*, size_t, size_t, int, ...) __THROW;
MACOS_PARSE_LINUX_ONLY int remap_file_pages(void*, size_t, int, size_t, int) __THROW;
// memfd_create goes with the MFD_* flags undefined above, so neither the call nor its flags
// compile.
MACOS_PARSE_LINUX_ONLY int memfd_create(const char*, unsigned int) __THROW;
MACOS_PARSE_LINUX_ONLY int mlock2(const void*, size_t, unsigned int) __THROW;
// The memory protection key calls; plain mprotect is not touched here and stays usable.
MACOS_PARSE_LINUX_ONLY int pkey_alloc(unsigned int, unsigned int) __THROW;
MACOS_PARSE_LINUX_ONLY int pkey_free(int) __THROW;
MACOS_PARSE_LINUX_ONLY int pkey_mprotect(void*, size_t, int, int) __THROW;
__END_DECLS

#endif
