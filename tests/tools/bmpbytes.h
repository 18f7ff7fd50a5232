// SPDX-License-Identifier: Zlib
// Building and patching BMP files byte by byte, for the tool's tests.
#pragma once

#include <algorithm>
#include <cstdint>

#include "testsupport.h"

namespace zztest {

inline Bytes LittleEndian(std::uint32_t value, int bytes) {
    Bytes out;
    for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
    return out;
}

inline void Patch(Bytes& file, std::size_t at, const Bytes& bytes) {
    if (at + bytes.size() > file.size()) file.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), file.begin() + long(at));
}

// A BMP of `width` x `height` pixels with RLE8 or RLE4 `data` and a colour
// table of 2^bits entries, entry i being blue 3i, green 2i, red i.
inline Bytes RleBmp(int bits, const Bytes& data, std::uint32_t width = 5, std::uint32_t height = 3) {
    const std::uint32_t colours = 1u << bits, offset = 14 + 40 + 4 * colours;
    Bytes file = {'B', 'M'};
    auto put = [&](std::uint32_t value, int bytes) {
        Bytes le = LittleEndian(value, bytes);
        file.insert(file.end(), le.begin(), le.end());
    };
    put(offset + std::uint32_t(data.size()), 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4); put(width, 4); put(height, 4); put(1, 2); put(std::uint32_t(bits), 2);
    put(bits == 8 ? BI_RLE8 : BI_RLE4, 4); put(std::uint32_t(data.size()), 4);
    put(0, 4); put(0, 4); put(0, 4); put(0, 4);
    for (std::uint32_t i = 0; i < colours; ++i) put(i * 0x010203u, 4);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

}  // namespace zztest
