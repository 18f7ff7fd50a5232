// SPDX-License-Identifier: Zlib
// A pixel pattern for DIBs of every depth, and the surface that drawing a
// rectangle of such a DIB must leave, for the display tests.
//
// Image lines are counted from the top (line 0) and stored bottom-up: line
// `line` of an image of `height` lines is scan line height - 1 - line.
#pragma once

#include <cstdint>
#include <vector>

#include "dibstride.h"
#include "platform.h"

namespace dibpattern {

// Colour-table entry i, 0x00RRGGBB: 256 distinct colours.
inline DWORD TableColor(unsigned i) {
    return DWORD((i * 37 + 11) & 0xFF) << 16 | DWORD((i * 91 + 3) & 0xFF) << 8 |
           DWORD((255 - i * 13) & 0xFF);
}

// The colour index of pixel (x, line) of an indexed image of `colors`
// colours.
inline unsigned PatternIndex(int x, int line, unsigned colors) {
    return unsigned(x * 5 + line * 3 + 1) % colors;
}

// The colour of pixel (x, line), 0x00RRGGBB, at any depth.
inline DWORD PatternColor(int x, int line, unsigned depth, unsigned colors) {
    if (depth <= 8) return TableColor(PatternIndex(x, line, colors));
    return DWORD((x * 29 + line * 7) & 0xFF) << 16 |
           DWORD((x * 13 + line * 31 + 5) & 0xFF) << 8 |
           DWORD((x * x + line + 100) & 0xFF);
}

// A working palette (red, green, blue triples) holding TableColor(i).
inline void FillWorkingPalette(char* palette) {
    for (unsigned i = 0; i < 256; ++i) {
        DWORD c = TableColor(i);
        palette[3 * i] = char(c >> 16);
        palette[3 * i + 1] = char(c >> 8);
        palette[3 * i + 2] = char(c);
    }
}

// Colour table of `colors` RGBQUADs holding TableColor(i).
inline void FillColorTable(RGBQUAD* table, unsigned colors) {
    for (unsigned i = 0; i < colors; ++i) {
        DWORD c = TableColor(i);
        table[i].rgbRed = BYTE(c >> 16);
        table[i].rgbGreen = BYTE(c >> 8);
        table[i].rgbBlue = BYTE(c);
        table[i].rgbReserved = 0;
    }
}

// An uncompressed bottom-up header with `clrUsed` in biClrUsed.
inline BITMAPINFOHEADER MakeHeader(unsigned depth, int width, int height,
                                   DWORD clrUsed) {
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = WORD(depth);
    header.biCompression = BI_RGB;
    header.biClrUsed = clrUsed;
    return header;
}

// Writes the pattern into the rows of a DIB, `pixels` pointing at its first
// (bottom) row.  At 32 bits the unused fourth byte is set to 0xA5.
inline void FillPattern(unsigned char* pixels, int width, int height,
                        unsigned depth, unsigned colors) {
    for (int line = 0; line < height; ++line) {
        unsigned char* row = pixels + (height - 1 - line) * zztest::DibStride(depth, std::uint32_t(width));
        for (int x = 0; x < width; ++x) {
            if (depth <= 8) {
                unsigned index = PatternIndex(x, line, colors);
                int perByte = 8 / depth;
                int shift = 8 - depth * (x % perByte + 1);
                row[x / perByte] = (unsigned char)((row[x / perByte] &
                                                    ~(((1u << depth) - 1) << shift)) |
                                                   index << shift);
            } else {
                DWORD c = PatternColor(x, line, depth, colors);
                unsigned char* p = row + x * (depth / 8);
                p[0] = (unsigned char)c;
                p[1] = (unsigned char)(c >> 8);
                p[2] = (unsigned char)(c >> 16);
                if (depth == 32) p[3] = 0xA5;
            }
        }
    }
}

// A drawing of a rectangle of a pattern DIB onto a surface.
struct BLT {
    unsigned depth;
    unsigned colors;  // colour-table entries, for depths of 8 bits or less
    int dibWidth, dibHeight;
    int x, y;  // destination: upper-left corner
    int width, height;
    int srcX, srcY;  // source: lower-left corner, y from the bottom scan line
};

// The surface (width x height, row 0 at the top) that drawing `blt` onto a
// surface filled with `background` must leave, when scan lines first to
// first + lines - 1 are given.
inline std::vector<DWORD> ExpectedSurface(const BLT& blt, int width,
                                          int height, DWORD background,
                                          std::int64_t first = 0,
                                          std::int64_t lines = 1 << 30) {
    std::vector<DWORD> surface(std::size_t(width) * height, background);
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            std::int64_t i = std::int64_t(px) - blt.x;
            std::int64_t j = std::int64_t(py) - blt.y;
            if (i < 0 || i >= blt.width || j < 0 || j >= blt.height) continue;
            std::int64_t column = blt.srcX + i;
            std::int64_t scan = blt.srcY + (blt.height - 1 - j);
            if (column < 0 || column >= blt.dibWidth || scan < 0 ||
                scan >= blt.dibHeight || scan < first || scan >= first + lines)
                continue;
            int line = blt.dibHeight - 1 - int(scan);
            surface[std::size_t(py) * width + px] =
                PatternColor(int(column), line, blt.depth, blt.colors);
        }
    }
    return surface;
}

}  // namespace dibpattern
