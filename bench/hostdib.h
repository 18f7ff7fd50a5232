// SPDX-License-Identifier: Zlib
// What a host has to do around a general PNG library to trade packed DIBs:
// turn the library's top-down pixels into a bottom-up packed DIB after a
// decode, and a packed DIB back into top-down pixels before an encode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zezazu32.h"

namespace zezazu_bench {

// The pixel layouts the peers decode into and encode from: top-down rows of
// `stride` bytes.
enum PIXELLAYOUT {
    LAYOUT_G8,      // one grey byte per pixel
    LAYOUT_GA8,     // grey, alpha
    LAYOUT_RGB8,    // red, green, blue
    LAYOUT_RGBA8,   // red, green, blue, alpha
    LAYOUT_G16,     // 16-bit grey, big-endian
    LAYOUT_PACKED,  // the file's own 1, 2, 4 or 8-bit indices or greys
    LAYOUT_GSCALED, // 1, 2 or 4-bit greys expanded to 0..255
};

struct PIXELS {
    const unsigned char* data;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t stride;  // bytes; 0 for a bit stream without row padding
    PIXELLAYOUT layout;
    int bits;            // the file's bit depth, for PACKED and GSCALED
};

// The PNG format of a file, as far as the DIB depends on it.
struct PNGFORMAT {
    std::uint32_t width;
    std::uint32_t height;
    int colorType;
    int bitDepth;
    int paletteEntries;                // of the file's palette chunk
    unsigned char palette[256][3];     // red, green, blue
};

// The depth of the DIB the filter builds for a PNG format.
unsigned DibDepthOf(const PNGFORMAT& format);

// Builds the packed DIB of `format` from decoded pixels, the way a host
// would: allocate it, write the header and colour table, then convert every
// row.  Returns null when the layout does not fit the format.
HGLOBAL PixelsToDib(const PNGFORMAT& format, const PIXELS& pixels);

// The pixels of a locked packed DIB as top-down rows for an encoder:
// RGB8 for 24 bits, RGBA8 for 32 bits, the DIB's own packed indices up to 8
// bits (rows of ceil(width * bits / 8) bytes, or one bit stream when
// `bitStream` is set).  `palette` receives the colour table as red, green,
// blue triples.
struct ENCODERINPUT {
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> palette;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t stride;
    int bits;  // DIB depth
};
void DibToPixels(const void* dib, bool bitStream, ENCODERINPUT& out);

// A 64-bit digest of a packed DIB's header fields that matter (width,
// height, depth), its colour table and its rows; used to check that every
// decoder built the same DIB.
std::uint64_t DibDigest(HGLOBAL dib);

}  // namespace zezazu_bench
