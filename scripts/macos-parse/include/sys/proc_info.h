// What proc_pidinfo (libproc.h) reports about a process: the task's counters
// (PROC_PIDTASKINFO).
#pragma once

#include <stdint.h>

#define PROC_PIDTASKINFO 4

struct proc_taskinfo {
  uint64_t pti_virtual_size;    // bytes
  uint64_t pti_resident_size;   // bytes
  uint64_t pti_total_user;      // CPU time of all threads, ended ones included, in Mach time units
  uint64_t pti_total_system;    // likewise
  uint64_t pti_threads_user;    // CPU time of the live threads only
  uint64_t pti_threads_system;  // likewise
  int32_t pti_policy;
  int32_t pti_faults;
  int32_t pti_pageins;
  int32_t pti_cow_faults;
  int32_t pti_messages_sent;
  int32_t pti_messages_received;
  int32_t pti_syscalls_mach;
  int32_t pti_syscalls_unix;
  int32_t pti_csw;  // context switches
  int32_t pti_threadnum;
  int32_t pti_numrunning;
  int32_t pti_priority;
};

#define PROC_PIDTASKINFO_SIZE (sizeof(struct proc_taskinfo))
