// SPDX-License-Identifier: Zlib
// The one stride of the tests' own DIB layouts, kept apart from the
// toolkit's helpers so that the tests check the toolkit against it.
// Dependency-free: the Windows host test includes it too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zztest {

// Bytes per row of a DIB: `depth` x `width` bits, padded to 4 bytes.
inline std::size_t DibStride(unsigned depth, std::uint32_t width) {
    return std::size_t((std::uint64_t(depth) * width + 31) / 32 * 4);
}

}  // namespace zztest
