// Window fingerprint ("fingerprint"; cmdFingerprint is declared in
// Commands.h): digests of the frontmost window's element tree and of the
// text recognised in a screen region.
#pragma once

#include "Platform.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// One line per element in pre-order: depth spaces, the role (or "?"), ":"
// and the title, joined by line feeds. Elements at maxDepth are written
// without reading their children; at most maxBreadth children per element.
std::string dumpAXTree(Platform& ax, const Element& element, std::int64_t depth, std::int64_t maxDepth,
                       std::int64_t maxBreadth);

// The SHA-256 digest of the bytes (Sha256.cpp holds the implementation of
// this system's crypto library).
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// The SHA-256 digest of the UTF-8 text as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view text);

}  // namespace velmora
