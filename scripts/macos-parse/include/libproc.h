// macOS's process information library: proc_pidinfo fills `buffer` with the
// information `flavor` names (sys/proc_info.h) about process `pid` and
// returns the bytes written, 0 or less on failure.
#pragma once

#include <stdint.h>
#include <sys/proc_info.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize);
#ifdef __cplusplus
}
#endif
