// CommonCrypto's SHA-256 digest, as the CC_SHA(3cc) manual page documents it:
// a context, then Init, Update (any number of times) and Final, each
// returning 1.
#pragma once

#include <stdint.h>

#include <MacCheckAttributes.h>

MC_EXTERN_C_BEGIN

typedef uint32_t CC_LONG;

#define CC_SHA256_DIGEST_LENGTH 32

// The context's members are not part of the documented interface; this
// declaration gives it storage only, so no caller can depend on them.
typedef struct CC_SHA256state_st {
    CC_LONG opaque[26];
} CC_SHA256_CTX;

int CC_SHA256_Init(CC_SHA256_CTX* c) MC_MACOS(10.4);
int CC_SHA256_Update(CC_SHA256_CTX* c, const void* data, CC_LONG len) MC_MACOS(10.4);
int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* c) MC_MACOS(10.4);

MC_EXTERN_C_END
