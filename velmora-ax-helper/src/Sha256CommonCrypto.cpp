// SHA-256 through CommonCrypto, part of the system on Apple platforms (the
// build uses this file there in place of Sha256.cpp).
#include "Fingerprint.h"

#include <CommonCrypto/CommonDigest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace velmora {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    static_assert(CC_SHA256_DIGEST_LENGTH == 32);
    std::array<std::uint8_t, 32> digest{};
    CC_SHA256_CTX context;
    if (CC_SHA256_Init(&context) != 1) throw std::runtime_error("SHA-256 digest failed");
    // The length parameter is 32 bits wide: feed longer inputs in pieces.
    constexpr std::size_t kMaxPiece = std::numeric_limits<CC_LONG>::max();
    do {
        const std::size_t piece = std::min(bytes.size(), kMaxPiece);
        if (CC_SHA256_Update(&context, bytes.data(), static_cast<CC_LONG>(piece)) != 1)
            throw std::runtime_error("SHA-256 digest failed");
        bytes.remove_prefix(piece);
    } while (!bytes.empty());
    if (CC_SHA256_Final(digest.data(), &context) != 1) throw std::runtime_error("SHA-256 digest failed");
    return digest;
}

}  // namespace velmora
