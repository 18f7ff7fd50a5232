// SPDX-License-Identifier: Zlib
// Big-endian 32-bit integers, the byte order of PNG's chunk lengths and
// checksums.
#pragma once

#include <cstdint>

namespace zezazu {

inline std::uint32_t LoadBigEndian32(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

inline void StoreBigEndian32(unsigned char* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

}  // namespace zezazu
