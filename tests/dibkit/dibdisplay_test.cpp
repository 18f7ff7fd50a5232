// SPDX-License-Identifier: Zlib
// Screen display: DibBlt draws packed DIBs pixel for pixel, and the window
// palette is selected, realized, restored and deleted in that order.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dibkit.h"
#include "dibpattern.h"
#include "gdievents.h"

namespace {

using dibpattern::BLT;
using gdievents::Event;
using gdievents::Events;
using zezazu::GDIEVENT;
using zezazu::PALSTATE;

const DWORD kBackground = 0x00FEDCBA;
const int kSurfaceWidth = 16, kSurfaceHeight = 12;

HDC NewSurface() {
    HDC dc = zezazu::CreateSurfaceDC(kSurfaceWidth, kSurfaceHeight);
    if (!dc) return nullptr;
    DWORD* pixels = zezazu::GetSurfacePixels(dc, nullptr, nullptr);
    for (int i = 0; i < kSurfaceWidth * kSurfaceHeight; ++i)
        pixels[i] = kBackground;
    return dc;
}

std::vector<DWORD> Pixels(HDC dc) {
    const DWORD* pixels = zezazu::GetSurfacePixels(dc, nullptr, nullptr);
    return std::vector<DWORD>(pixels, pixels + kSurfaceWidth * kSurfaceHeight);
}

const std::vector<DWORD> kUntouched(kSurfaceWidth* kSurfaceHeight, kBackground);

// A DIB built by CreateDib, its rows filled with the pattern.  Its rows lie
// after the 40-byte header and the full colour table.
HGLOBAL PatternDib(unsigned depth, int width, int height) {
    zezazu::WORKINGPALETTE palette;
    dibpattern::FillWorkingPalette(palette);
    HGLOBAL dib = zezazu::CreateDib((unsigned short)width,
                                    (unsigned short)height, palette,
                                    (unsigned short)depth);
    if (!dib) return nullptr;
    unsigned char* block = static_cast<unsigned char*>(GlobalLock(dib));
    unsigned colors = depth <= 8 ? 1u << depth : 0;
    dibpattern::FillPattern(block + 40 + 4 * colors, width, height, depth,
                            colors);
    GlobalUnlock(dib);
    return dib;
}

struct BLTCASE {
    const char* name;
    BLT blt;
};

class DibBltDraws : public testing::TestWithParam<BLTCASE> {};

// Draws `b` from `dib` onto a fresh surface, compares it pixel by pixel
// with the pattern, and frees the DIB.
void ExpectDrawing(HGLOBAL dib, const BLT& b) {
    ASSERT_NE(dib, nullptr);
    HDC dc = NewSurface();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(zezazu::DibBlt(dc, b.x, b.y, b.width, b.height, dib, b.srcX,
                             b.srcY),
              1);
    EXPECT_EQ(Pixels(dc), dibpattern::ExpectedSurface(b, kSurfaceWidth,
                                                      kSurfaceHeight,
                                                      kBackground));
    EXPECT_EQ(zezazu::GetGlobalBlockCounts().lockedBlocks, 0u);
    EXPECT_EQ(GlobalFree(dib), nullptr);
    EXPECT_TRUE(DeleteDC(dc));
}

TEST_P(DibBltDraws, WhatTheDibHolds) {
    const BLT& b = GetParam().blt;
    ExpectDrawing(PatternDib(b.depth, b.dibWidth, b.dibHeight), b);
}

// {depth, colours, DIB width, height, x, y, width, height, source x, y};
// the source y is counted from the DIB's bottom row.
const BLTCASE kBltCases[] = {
    {"Whole1Bit", {1, 2, 13, 5, 2, 3, 13, 5, 0, 0}},
    {"Whole4Bit", {4, 16, 7, 6, 0, 0, 7, 6, 0, 0}},
    {"Whole8Bit", {8, 256, 10, 9, 5, 1, 10, 9, 0, 0}},
    {"Whole24Bit", {24, 0, 7, 5, 9, 7, 7, 5, 0, 0}},
    {"Whole32Bit", {32, 0, 6, 4, 1, 8, 6, 4, 0, 0}},
    {"Part1Bit", {1, 2, 20, 7, 1, 1, 11, 4, 5, 2}},
    {"Part4Bit", {4, 16, 9, 7, 3, 2, 4, 3, 3, 2}},
    {"Part8Bit", {8, 256, 10, 6, 5, 2, 5, 4, 2, 1}},
    {"Part24Bit", {24, 0, 8, 8, 0, 4, 3, 5, 4, 3}},
    {"Part32Bit", {32, 0, 6, 4, 2, 2, 4, 2, 1, 1}},
    {"ClippedTopLeft8Bit", {8, 256, 10, 8, -3, -2, 10, 8, 0, 0}},
    {"ClippedBottomRight24Bit", {24, 0, 9, 6, 12, 9, 9, 6, 0, 0}},
    {"SourceBeyondTheDib4Bit", {4, 16, 6, 4, 2, 2, 5, 5, 4, 2}},
    {"LargerThanTheSurface1Bit", {1, 2, 40, 30, -1, -1, 40, 30, 7, 9}},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, DibBltDraws, testing::ValuesIn(kBltCases),
    [](const testing::TestParamInfo<BLTCASE>& info) { return info.param.name; });

// A block built by hand: header, a table of `tableEntries` colours
// (biClrUsed says `clrUsed`), and the rows of a pattern of `patternColors`
// colours.  Exactly as large as that, so that a row read past its end is
// caught.
HGLOBAL HandMadeDib(unsigned depth, int width, int height,
                    unsigned tableEntries, DWORD clrUsed,
                    unsigned patternColors) {
    std::size_t size = 40 + 4 * tableEntries +
                       zztest::DibStride(depth, std::uint32_t(width)) * height;
    HGLOBAL dib = GlobalAlloc(GHND, size);
    if (!dib) return nullptr;
    unsigned char* block = static_cast<unsigned char*>(GlobalLock(dib));
    BITMAPINFOHEADER header =
        dibpattern::MakeHeader(depth, width, height, clrUsed);
    std::memcpy(block, &header, sizeof header);
    dibpattern::FillColorTable(reinterpret_cast<RGBQUAD*>(block + 40),
                               tableEntries);
    dibpattern::FillPattern(block + 40 + 4 * tableEntries, width, height,
                            depth, patternColors);
    GlobalUnlock(dib);
    return dib;
}

// The rows follow a full table of 2^biBitCount entries up to 8 bits and no
// table above, whatever biClrUsed says; the drawing uses the first
// biClrUsed colours of the table (all when it is 0).
TEST(DibBlt, FindsTheRowsAfterTheColourTable) {
    struct Case {
        const char* name;
        unsigned depth, tableEntries;
        DWORD clrUsed;
        unsigned patternColors;
    };
    const Case cases[] = {
        {"8 bits, biClrUsed 0", 8, 256, 0, 256},
        {"4 bits, biClrUsed 0", 4, 16, 0, 16},
        {"1 bit, biClrUsed 0", 1, 2, 0, 2},
        {"8 bits, biClrUsed 16", 8, 256, 16, 16},
        {"4 bits, biClrUsed 5", 4, 16, 5, 5},
        {"8 bits, biClrUsed beyond the table", 8, 256, 0x40000000, 256},
        {"24 bits, biClrUsed 3", 24, 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BLT b = {c.depth, c.patternColors, 9, 7, 1, 1, 6, 5, 2, 1};
        ExpectDrawing(HandMadeDib(c.depth, b.dibWidth, b.dibHeight,
                                  c.tableEntries, c.clrUsed, c.patternColors),
                      b);
    }
}

// Handles that cannot be locked, and DIBs whose rows would not lie inside
// their block, draw nothing and return 0.
TEST(DibBlt, DrawsNothingForWhatItCannotDraw) {
    HGLOBAL freed = PatternDib(8, 4, 4);
    ASSERT_EQ(GlobalFree(freed), nullptr);
    HGLOBAL shortBlock = GlobalAlloc(GHND, 20);
    ASSERT_NE(shortBlock, nullptr);
    struct Case {
        const char* name;
        void (*spoil)(BITMAPINFOHEADER&);
    };
    // Each spoils the header of an 8-bit 4 x 4 DIB whose block is exactly
    // large enough for it.
    const Case cases[] = {
        {"biHeight beyond the block", [](BITMAPINFOHEADER& h) { h.biHeight = 5; }},
        {"biWidth beyond the block", [](BITMAPINFOHEADER& h) { h.biWidth = 5; }},
        {"biSize beyond the block", [](BITMAPINFOHEADER& h) { h.biSize = 2000; }},
        {"biSize below a header", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
        {"top-down", [](BITMAPINFOHEADER& h) { h.biHeight = -4; }},
        {"run-length encoded",
         [](BITMAPINFOHEADER& h) { h.biCompression = BI_RLE8; }},
    };
    // 32768 bits per pixel, 2^22 x 2^30 pixels: 2^64 bytes of rows, which
    // a 64-bit product wraps to 0.
    HGLOBAL wrapping = GlobalAlloc(GHND, 64);
    ASSERT_NE(wrapping, nullptr);
    BITMAPINFOHEADER huge = dibpattern::MakeHeader(32768, 1 << 22, 1 << 30, 0);
    std::memcpy(GlobalLock(wrapping), &huge, sizeof huge);
    GlobalUnlock(wrapping);
    std::vector<std::pair<const char*, HGLOBAL>> dibs = {
        {"null handle", nullptr},
        {"freed handle", freed},
        {"block shorter than a header", shortBlock},
        {"rows of 2^64 bytes in a 64-byte block", wrapping}};
    for (const Case& c : cases) {
        HGLOBAL dib = HandMadeDib(8, 4, 4, 256, 256, 256);
        ASSERT_NE(dib, nullptr);
        c.spoil(*static_cast<BITMAPINFOHEADER*>(GlobalLock(dib)));
        GlobalUnlock(dib);
        dibs.push_back({c.name, dib});
    }
    for (const auto& named : dibs) {
        SCOPED_TRACE(named.first);
        HDC dc = NewSurface();
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(zezazu::DibBlt(dc, 0, 0, 4, 4, named.second, 0, 0), 0);
        EXPECT_EQ(Pixels(dc), kUntouched);
        EXPECT_EQ(zezazu::GetGlobalBlockCounts().lockedBlocks, 0u);
        EXPECT_TRUE(DeleteDC(dc));
        if (named.second != freed) GlobalFree(named.second);
    }
}

// A working palette with distinct triples, triple 0 being pure red.
void RedFirstPalette(char* palette) {
    for (int i = 0; i < zezazu::PALETTE_BYTES; ++i)
        palette[i] = char(i * 7 + 1);
    palette[0] = char(255);
    palette[1] = 0;
    palette[2] = 0;
}

TEST(RealizeWindowPalette, BuildsTwoToTheBitsEntries) {
    zezazu::WORKINGPALETTE palette;
    RedFirstPalette(palette);
    const zezazu::GDIOBJECTCOUNTS before = zezazu::GetGdiObjectCounts();
    for (unsigned short bits : {0, 1, 4, 8}) {
        SCOPED_TRACE(bits);
        const unsigned count = 1u << bits;
        HDC dc = NewSurface();
        ASSERT_NE(dc, nullptr);
        HGDIOBJ previous = GetCurrentObject(dc, OBJ_PAL);
        PALSTATE state = {};
        ASSERT_EQ(zezazu::RealizeWindowPalette(dc, palette, bits, &state), 1);
        ASSERT_NE(state.logPalette, nullptr);
        EXPECT_EQ(state.hOldPalette, previous);
        EXPECT_NE(state.hPalette, nullptr);
        EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), state.hPalette);

        const LOGPALETTE* lp = state.logPalette;
        EXPECT_EQ(lp->palVersion, 0x300);
        EXPECT_EQ(lp->palNumEntries, count);
        const PALETTEENTRY* entries = lp->palPalEntry;
        EXPECT_EQ(entries[0].peRed, 255);
        EXPECT_EQ(entries[0].peGreen, 0);
        EXPECT_EQ(entries[0].peBlue, 0);
        EXPECT_EQ(entries[0].peFlags, 0);
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_EQ(entries[i].peRed, BYTE(palette[3 * i])) << i;
            EXPECT_EQ(entries[i].peGreen, BYTE(palette[3 * i + 1])) << i;
            EXPECT_EQ(entries[i].peBlue, BYTE(palette[3 * i + 2])) << i;
            EXPECT_EQ(entries[i].peFlags, 0) << i;
        }
        // The rest of the 1032-byte block stays zero.
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(lp);
        for (unsigned i = 4 + 4 * count; i < 1032; ++i)
            ASSERT_EQ(bytes[i], 0) << "byte " << i;

        // The palette object holds the block's entries.
        std::vector<PALETTEENTRY> created(count);
        ASSERT_EQ(GetPaletteEntries(state.hPalette, 0, count, created.data()),
                  count);
        EXPECT_EQ(std::memcmp(created.data(), entries, 4 * count), 0);

        zezazu::UnrealizeWindowPalette(dc, &state);
        EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), previous);
        EXPECT_EQ(state.logPalette, nullptr);
        EXPECT_EQ(state.hOldPalette, nullptr);
        EXPECT_EQ(state.hPalette, nullptr);
        EXPECT_TRUE(DeleteDC(dc));
        EXPECT_EQ(zezazu::GetGdiObjectCounts().palettes, before.palettes);
    }
}

// Create, select as a foreground palette, realize; then select the previous
// palette back and delete the created one, which is no longer selected (a
// selected palette would be refused), without realizing again.
TEST(RealizeWindowPalette, SelectsRealizesThenRestoresAndDeletes) {
    zezazu::WORKINGPALETTE palette;
    RedFirstPalette(palette);
    HDC dc = NewSurface();
    ASSERT_NE(dc, nullptr);
    HPALETTE previous = static_cast<HPALETTE>(GetCurrentObject(dc, OBJ_PAL));
    zezazu::ClearGdiEvents();

    PALSTATE state = {};
    ASSERT_EQ(zezazu::RealizeWindowPalette(dc, palette, 8, &state), 1);
    HPALETTE created = state.hPalette;
    const std::vector<GDIEVENT> realized = {
        Event(zezazu::GDI_CREATE_PALETTE, nullptr, created, nullptr, true),
        Event(zezazu::GDI_SELECT_PALETTE, dc, created, previous, true),
        Event(zezazu::GDI_REALIZE_PALETTE, dc, created, nullptr, true),
    };
    EXPECT_EQ(Events(), realized);

    zezazu::UnrealizeWindowPalette(dc, &state);
    std::vector<GDIEVENT> released = realized;
    released.push_back(
        Event(zezazu::GDI_SELECT_PALETTE, dc, previous, created, true));
    released.push_back(
        Event(zezazu::GDI_DELETE_OBJECT, nullptr, created, nullptr, true));
    EXPECT_EQ(Events(), released);

    // The record was cleared as it was released: a second call does nothing.
    zezazu::UnrealizeWindowPalette(dc, &state);
    EXPECT_EQ(Events(), released);
    EXPECT_TRUE(DeleteDC(dc));
}

TEST(RealizeWindowPalette, RefusesDepthsAboveEightBits) {
    zezazu::WORKINGPALETTE palette;
    RedFirstPalette(palette);
    HDC dc = NewSurface();
    ASSERT_NE(dc, nullptr);
    HGDIOBJ selected = GetCurrentObject(dc, OBJ_PAL);
    const zezazu::GDIOBJECTCOUNTS before = zezazu::GetGdiObjectCounts();
    struct Case {
        unsigned short bits;
        char* palette;
    };
    const Case cases[] = {{9, palette},  {16, palette},     {24, palette},
                          {32, palette}, {0xFFFF, palette}, {8, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        zezazu::ClearGdiEvents();
        // A record left over from earlier use is cleared all the same.
        PALSTATE state;
        std::memset(&state, 0x5A, sizeof state);
        EXPECT_EQ(zezazu::RealizeWindowPalette(dc, c.palette, c.bits, &state), 0);
        EXPECT_EQ(state.logPalette, nullptr);
        EXPECT_EQ(state.hOldPalette, nullptr);
        EXPECT_EQ(state.hPalette, nullptr);
        zezazu::UnrealizeWindowPalette(dc, &state);
        EXPECT_TRUE(Events().empty());
        EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), selected);
        EXPECT_EQ(zezazu::GetGdiObjectCounts().palettes, before.palettes);
    }
    EXPECT_TRUE(DeleteDC(dc));
}

// Failures of the palette calls are not reported, and what was created is
// still released.
TEST(RealizeWindowPalette, UnreportedSelectionFailureStillReleases) {
    zezazu::WORKINGPALETTE palette;
    RedFirstPalette(palette);
    HDC dead = zezazu::CreateSurfaceDC(1, 1);
    ASSERT_TRUE(DeleteDC(dead));
    const zezazu::GDIOBJECTCOUNTS before = zezazu::GetGdiObjectCounts();
    zezazu::ClearGdiEvents();

    PALSTATE state = {};
    EXPECT_EQ(zezazu::RealizeWindowPalette(dead, palette, 4, &state), 1);
    EXPECT_NE(state.logPalette, nullptr);
    EXPECT_NE(state.hPalette, nullptr);
    EXPECT_EQ(state.hOldPalette, nullptr);
    HPALETTE created = state.hPalette;
    zezazu::UnrealizeWindowPalette(dead, &state);
    const std::vector<GDIEVENT> expected = {
        Event(zezazu::GDI_CREATE_PALETTE, nullptr, created, nullptr, true),
        Event(zezazu::GDI_SELECT_PALETTE, dead, created, nullptr, false),
        Event(zezazu::GDI_REALIZE_PALETTE, dead, nullptr, nullptr, false),
        Event(zezazu::GDI_DELETE_OBJECT, nullptr, created, nullptr, true),
    };
    EXPECT_EQ(Events(), expected);
    EXPECT_EQ(zezazu::GetGdiObjectCounts().palettes, before.palettes);
}

}  // namespace
