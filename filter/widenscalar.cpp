// SPDX-License-Identifier: Zlib
// The scalar widening loops: every processor's, and the pixels left over at
// the right end of a row by the vector loops (widenx86.cpp).
//
// Every loop works in place from the right, so that no sample is
// overwritten before it is read: the output of pixel x starts at or after
// its input.

#include "widenloops.h"

namespace zezazu {
namespace {

// One byte of four 2-bit pixels as two bytes of 4-bit pixels, high byte
// first.
struct WIDEN2TABLE {
    unsigned short pairs[256];
};
constexpr WIDEN2TABLE MakeWiden2Table() {
    WIDEN2TABLE table{};
    for (unsigned b = 0; b < 256; ++b)
        table.pairs[b] = static_cast<unsigned short>((b >> 6) << 12 | ((b >> 4) & 3) << 8 |
                                                     ((b >> 2) & 3) << 4 | (b & 3));
    return table;
}
constexpr WIDEN2TABLE kWiden2 = MakeWiden2Table();

void Widen2To4Row(unsigned char* row, png_uint_32 width) { Widen2To4Framed(row, width, 0, nullptr); }
void GreyToBgrRow(unsigned char* row, png_uint_32 width) { GreyToBgr(row, 0, width); }
void GreyAlphaToBgrRow(unsigned char* row, png_uint_32 width) { GreyAlphaToBgr(row, 0, width); }
void GreyAlphaToBgraRow(unsigned char* row, png_uint_32 width) { GreyAlphaToBgra(row, 0, width); }
void BgrToBgraRow(unsigned char* row, png_uint_32 width) { BgrToBgra(row, 0, width); }

}  // namespace

// Input bytes [begin, end) become output bytes 2 * begin to 2 * end, those
// below outBytes.
void Widen2To4Bytes(unsigned char* row, png_uint_32 begin, png_uint_32 end,
                    png_uint_32 outBytes) {
    for (png_uint_32 i = end; i-- > begin;) {
        unsigned pair = kWiden2.pairs[row[i]];
        if (2 * i + 1 < outBytes) row[2 * i + 1] = static_cast<unsigned char>(pair);
        row[2 * i] = static_cast<unsigned char>(pair >> 8);
    }
}

void Widen2To4Framed(unsigned char* row, png_uint_32 width, png_uint_32 blockBytes,
                     WIDEN2BLOCKS widenBlocks) {
    const png_uint_32 inBytes = (width + 3) / 4;
    const png_uint_32 outBytes = (width + 1) / 2;
    const png_uint_32 blocks = widenBlocks ? outBytes / (2 * blockBytes) : 0;
    Widen2To4Bytes(row, blockBytes * blocks, inBytes, outBytes);
    if (blocks > 0) widenBlocks(row, blocks);
    if (width & 1) row[outBytes - 1] &= 0xF0;
}

void GreyToBgr(unsigned char* row, png_uint_32 begin, png_uint_32 end) {
    for (png_uint_32 x = end; x-- > begin;) {
        unsigned char grey = row[x];
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = grey;
    }
}

void GreyAlphaToBgr(unsigned char* row, png_uint_32 begin, png_uint_32 end) {
    for (png_uint_32 x = end; x-- > begin;) {
        unsigned char grey = row[2 * x];
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = grey;
    }
}

void GreyAlphaToBgra(unsigned char* row, png_uint_32 begin, png_uint_32 end) {
    for (png_uint_32 x = end; x-- > begin;) {
        unsigned char grey = row[2 * x], alpha = row[2 * x + 1];
        unsigned char* to = row + 4 * x;
        to[0] = to[1] = to[2] = grey;
        to[3] = alpha;
    }
}

void BgrToBgra(unsigned char* row, png_uint_32 begin, png_uint_32 end) {
    for (png_uint_32 x = end; x-- > begin;) {
        unsigned char* from = row + 3 * x;
        unsigned char* to = row + 4 * x;
        unsigned char blue = from[0], green = from[1], red = from[2];
        to[0] = blue;
        to[1] = green;
        to[2] = red;
        to[3] = 0xFF;
    }
}

const WIDENFN kScalarLoops[WIDEN_KINDS] = {Widen2To4Row, GreyToBgrRow, GreyAlphaToBgrRow,
                                           GreyAlphaToBgraRow, BgrToBgraRow};

}  // namespace zezazu
