// The Mach calls this tree uses: task_info of the calling task
// (mach_task_self) with the MACH_TASK_BASIC_INFO flavor, as Apple's Kernel
// documentation describes it.
#pragma once

#include <mach/kern_return.h>
#include <stdint.h>

typedef unsigned int natural_t;
typedef int integer_t;
typedef natural_t mach_port_t;
typedef mach_port_t task_t;
typedef mach_port_t task_name_t;
typedef natural_t task_flavor_t;
typedef natural_t mach_msg_type_number_t;
typedef integer_t* task_info_t;
typedef uint64_t mach_vm_size_t;
typedef int policy_t;

struct time_value {
  integer_t seconds;
  integer_t microseconds;
};
typedef struct time_value time_value_t;

#define MACH_TASK_BASIC_INFO 20

struct mach_task_basic_info {
  mach_vm_size_t virtual_size;       // bytes
  mach_vm_size_t resident_size;      // bytes
  mach_vm_size_t resident_size_max;  // bytes
  time_value_t user_time;            // of the ended threads
  time_value_t system_time;          // likewise
  policy_t policy;
  integer_t suspend_count;
};
typedef struct mach_task_basic_info mach_task_basic_info_data_t;
typedef struct mach_task_basic_info* mach_task_basic_info_t;
#define MACH_TASK_BASIC_INFO_COUNT \
  ((mach_msg_type_number_t)(sizeof(mach_task_basic_info_data_t) / sizeof(natural_t)))

#ifdef __cplusplus
extern "C" {
#endif
mach_port_t mach_task_self(void);
kern_return_t task_info(task_name_t target_task, task_flavor_t flavor, task_info_t task_info_out,
                        mach_msg_type_number_t* task_info_outCnt);
#ifdef __cplusplus
}
#endif
