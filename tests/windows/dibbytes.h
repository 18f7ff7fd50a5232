// SPDX-License-Identifier: Zlib
// The extent of a packed DIB that the filter returned, computed from its
// header alone and the same way on every platform, so that the Windows host
// test and the native dumps compare exactly the DIB, whatever the two
// platforms' allocators add to a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../support/dibstride.h"

namespace zezazu_test {

// Header, colour table (2^bits entries up to 8 bits) and, when `withRows`,
// the pixel rows, for the header at `block`.
inline std::size_t DibBytes(const void* block, bool withRows) {
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    std::uint32_t headerSize;
    std::int32_t width, height;
    std::uint16_t bits;
    std::memcpy(&headerSize, bytes + 0, 4);
    std::memcpy(&width, bytes + 4, 4);
    std::memcpy(&height, bytes + 8, 4);
    std::memcpy(&bits, bytes + 14, 2);
    std::size_t size = headerSize;
    if (bits <= 8) size += std::size_t{4} << bits;
    if (withRows) {
        size += zztest::DibStride(bits, std::uint32_t(width)) *
                std::size_t(height < 0 ? -std::int64_t(height) : height);
    }
    return size;
}

}  // namespace zezazu_test
