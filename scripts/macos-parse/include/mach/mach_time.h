// Mach absolute time (mach_absolute_time) and its unit: mach_timebase_info
// gives the fraction numer/denom that turns its ticks into nanoseconds.
#pragma once

#include <mach/kern_return.h>
#include <stdint.h>

struct mach_timebase_info {
  uint32_t numer;
  uint32_t denom;
};
typedef struct mach_timebase_info* mach_timebase_info_t;
typedef struct mach_timebase_info mach_timebase_info_data_t;

#ifdef __cplusplus
extern "C" {
#endif
kern_return_t mach_timebase_info(mach_timebase_info_t info);
uint64_t mach_absolute_time(void);
#ifdef __cplusplus
}
#endif
