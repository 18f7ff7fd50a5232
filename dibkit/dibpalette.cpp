// SPDX-License-Identifier: Zlib
// Colour-table helpers and fixed palettes.
//
// A working palette holds red, green, blue triples; a DIB's colour table
// holds RGBQUADs in blue, green, red order.  The colour table is always
// taken 40 bytes into the block, right behind a 40-byte header.

#include <cstring>

#include "dibkit.h"

namespace zezazu {

namespace {

char monoTable[6] = {0, 0, 0, char(255), char(255), char(255)};

// The 3-3-2 cube, rebuilt by every GetOrthoPalette.
char orthoCube[PALETTE_BYTES];

// No level of the cube is 0: red and green run 32 to 255 in steps of 32,
// blue 64 to 255 in steps of 64, the top level clamped to 255.
const unsigned char redGreenLevels[8] = {32, 64, 96, 128, 160, 192, 224, 255};
const unsigned char blueLevels[4] = {64, 128, 192, 255};

RGBQUAD* ColorTable(tagBITMAPINFO* dib) {
    return reinterpret_cast<RGBQUAD*>(reinterpret_cast<unsigned char*>(dib) +
                                      sizeof(BITMAPINFOHEADER));
}

}  // namespace

char* GetMonoPalette(char* palette) {
    if (palette) std::memcpy(palette, monoTable, sizeof monoTable);
    return monoTable;
}

char* GetGreyPalette(char* palette) {
    for (int i = 0; i < PALETTE_ENTRIES; ++i) {
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = char(i);
    }
    return palette;
}

char* GetOrthoPalette(char* palette) {
    for (int i = 0; i < PALETTE_ENTRIES; ++i) {
        orthoCube[3 * i] = char(redGreenLevels[(i >> 5) & 7]);
        orthoCube[3 * i + 1] = char(redGreenLevels[(i >> 2) & 7]);
        orthoCube[3 * i + 2] = char(blueLevels[i & 3]);
    }
    if (palette) std::memcpy(palette, orthoCube, sizeof orthoCube);
    return orthoCube;
}

unsigned int GetDibPalette(tagBITMAPINFO* dib, char* palette) {
    std::uint32_t count = DibColorCount(dib->bmiHeader.biBitCount);
    const RGBQUAD* table = ColorTable(dib);
    for (std::uint32_t i = 0; i < count; ++i) {
        palette[3 * i] = char(table[i].rgbRed);
        palette[3 * i + 1] = char(table[i].rgbGreen);
        palette[3 * i + 2] = char(table[i].rgbBlue);
    }
    return count;
}

unsigned int PutDibPalette(tagBITMAPINFO* dib, char* palette) {
    std::uint32_t count = DibColorCount(dib->bmiHeader.biBitCount);
    RGBQUAD* table = ColorTable(dib);
    for (std::uint32_t i = 0; i < count; ++i) {
        table[i].rgbRed = BYTE(palette[3 * i]);
        table[i].rgbGreen = BYTE(palette[3 * i + 1]);
        table[i].rgbBlue = BYTE(palette[3 * i + 2]);
    }
    return count;
}

}  // namespace zezazu
