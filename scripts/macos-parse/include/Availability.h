// macOS version numbers for availability checks (Apple's "Availability"
// documentation): __MAC_OS_X_VERSION_MIN_REQUIRED is the target's minimum,
// which the compiler gives for an Apple target, as a number like 140000.
#pragma once

#ifndef __MAC_OS_X_VERSION_MIN_REQUIRED
#define __MAC_OS_X_VERSION_MIN_REQUIRED __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__
#endif
#define __MAC_OS_X_VERSION_MAX_ALLOWED 150000

#define __MAC_10_9 1090
#define __MAC_10_10 101000
#define __MAC_10_11 101100
#define __MAC_10_12 101200
#define __MAC_10_13 101300
#define __MAC_10_14 101400
#define __MAC_10_15 101500
#define __MAC_11_0 110000
#define __MAC_12_0 120000
#define __MAC_13_0 130000
#define __MAC_14_0 140000
#define __MAC_15_0 150000
