// SPDX-License-Identifier: Zlib
// Packed DIB construction and the row-addressing rule.

#include <gtest/gtest.h>

#include <cstring>

#include "dibkit.h"
#include "dibpattern.h"
#include "testsupport.h"

namespace {

using zztest::Bytes;
using zztest::DibView;

// Checks DIB depths, layouts and construction against numbers written by hand. The layout tests
// turn each table entry into a bare header and ask for its offsets and total size, while the
// row-table test puts such a header into a real global block and compares row addresses. The
// construction tests then build blocks from a shared ramp palette and compare a copy of their
// bytes with the header, colour table and rows expected.
TEST(AdjustDIBits, MapsEveryRequestOntoADibDepth) {
    // The values stand on both sides of each step: 4 and 5, 8 and 9, 24 and 25, 32 and 33. Zero
    // and whatever exceeds 32 become 24. 0x8001 has 1 in its low byte, so a request cut to 8 bits
    // would show up as depth 1.
    const struct {
        unsigned short bits, depth;
    } cases[] = {{0, 24},  {1, 1},   {2, 4},   {3, 4},   {4, 4},   {5, 8},
                 {7, 8},   {8, 8},   {9, 24},  {15, 24}, {16, 24}, {24, 24},
                 {25, 32}, {31, 32}, {32, 32}, {33, 24}, {48, 24}, {64, 24},
                 {0x100, 24}, {0x8001, 24}, {0xFFFF, 24}};
    for (const auto& c : cases) EXPECT_EQ(zezazu::AdjustDIBits(c.bits), c.depth) << c.bits;
}

// ---- The layout of a packed DIB, from its header ----

struct LayoutCase {
    const char* name;
    DWORD biSize;
    LONG width, height;
    // Goes into the header as it stands, without AdjustDIBits, so the layout functions also meet
    // depths such as 2, 16 and 33.
    WORD bits;
    DWORD compression, clrUsed;
    // Written out by hand: where the colour table and the rows begin, and
    // how many bytes the whole DIB takes (0: refused).
    std::uint64_t table, pixels, bytes;
};

BITMAPINFOHEADER HeaderOf(const LayoutCase& c) {
    BITMAPINFOHEADER h = dibpattern::MakeHeader(c.bits, c.width, c.height, c.clrUsed);
    // Sets the number and nothing more: the struct stays 40 bytes long even when biSize says 124
    // or 0xFFFFFFFF. The layout functions must therefore work from the header's fields and not
    // read what would lie behind it.
    h.biSize = c.biSize;
    h.biCompression = c.compression;
    return h;
}

// Rows are rounded up to 4 bytes. For 33 x 2 at 8 bits the table takes 4 * 256 = 1024 bytes, so
// the rows begin at 1064; each takes 36 bytes, and 1064 + 72 = 1136.
const LayoutCase kLayouts[] = {
    // Each depth behind a 40-byte header: 2^depth colours up to 8 bits.
    {"1 bit 3 x 2", 40, 3, 2, 1, BI_RGB, 0, 40, 48, 56},
    {"2 bits 7 x 3", 40, 7, 3, 2, BI_RGB, 0, 40, 56, 68},
    {"4 bits 9 x 4", 40, 9, 4, 4, BI_RGB, 0, 40, 104, 136},
    {"8 bits 33 x 2", 40, 33, 2, 8, BI_RGB, 0, 40, 1064, 1136},
    {"16 bits 5 x 3", 40, 5, 3, 16, BI_RGB, 0, 40, 40, 76},
    {"24 bits 1 x 1", 40, 1, 1, 24, BI_RGB, 0, 40, 40, 44},
    {"24 bits 5 x 2", 40, 5, 2, 24, BI_RGB, 0, 40, 40, 72},
    {"32 bits 3 x 3", 40, 3, 3, 32, BI_RGB, 0, 40, 40, 76},
    {"width 0", 40, 0, 5, 8, BI_RGB, 0, 40, 1064, 1064},
    // Longer headers: the table and the rows lie behind biSize.
    {"8 bits behind 124 bytes", 124, 5, 3, 8, BI_RGB, 0, 124, 1148, 1172},
    {"24 bits behind 64 bytes", 64, 6, 2, 24, BI_RGB, 0, 64, 64, 104},
    // Masks behind a 40-byte BI_BITFIELDS header, inside a longer one.
    {"32-bit bitfields, 40 bytes", 40, 4, 3, 32, BI_BITFIELDS, 0, 52, 52, 100},
    {"16-bit bitfields, 40 bytes", 40, 5, 3, 16, BI_BITFIELDS, 0, 52, 52, 88},
    {"32-bit bitfields, 108 bytes", 108, 4, 3, 32, BI_BITFIELDS, 0, 108, 108, 156},
    {"RLE8 is laid out as 8 bits", 40, 2, 2, 8, BI_RLE8, 0, 40, 1064, 1072},
    // biClrUsed is not consulted.
    {"8 bits, biClrUsed 16", 40, 33, 2, 8, BI_RGB, 16, 40, 1064, 1136},
    {"8 bits, biClrUsed too large", 40, 33, 2, 8, BI_RGB, 0x40000000, 40, 1064, 1136},
    {"4 bits, biClrUsed 3", 40, 9, 4, 4, BI_RGB, 3, 40, 104, 136},
    {"24 bits, biClrUsed 3", 40, 5, 2, 24, BI_RGB, 3, 40, 40, 72},
    // Top-down rows take as many bytes.
    {"24 bits, 3 lines top-down", 40, 1, -3, 24, BI_RGB, 0, 40, 40, 52},
    {"1 bit, the most lines top-down", 40, 1, LONG(0x80000000u), 1, BI_RGB, 0, 40, 48, 8589934640ull},
    // Headers with no layout.
    {"biSize 39", 39, 4, 4, 24, BI_RGB, 0, 0, 0, 0},
    {"biSize 12", 12, 4, 4, 24, BI_RGB, 0, 0, 0, 0},
    {"biSize 0, bitfields", 0, 4, 4, 32, BI_BITFIELDS, 0, 0, 0, 0},
    {"negative width", 40, -4, 4, 24, BI_RGB, 0, 40, 40, 0},
    // Huge sizes: exact while they fit in 64 bits, refused beyond.
    {"biSize 0xFFFFFFFF", 0xFFFFFFFFu, 3, 1, 8, BI_RGB, 0, 0xFFFFFFFFull, 4294968319ull, 4294968323ull},
    {"65535 x 65535 at 32 bits", 40, 65535, 65535, 32, BI_RGB, 0, 40, 40, 17179344940ull},
    {"2^31-1 squared at 32 bits", 40, 0x7FFFFFFF, 0x7FFFFFFF, 32, BI_RGB, 0, 40, 40,
     0xFFFFFFFC0000002Cull},
    {"32768 bits, 2^22 x 2^30: 2^64 bytes of rows", 40, 1 << 22, 1 << 30, 32768, BI_RGB, 0, 40, 40, 0},
    {"65535 bits, 2^31-1 squared", 40, 0x7FFFFFFF, 0x7FFFFFFF, 0xFFFF, BI_RGB, 0, 40, 40, 0},
    // 33 bits x 2082408386: a stride of 2^33 + 4, times 2^31 - 1 lines is
    // 2^64 - 4 bytes of rows, which the header then pushes past 2^64.
    {"rows fit in 64 bits, rows and header do not", 40, 2082408386, 0x7FFFFFFF, 33, BI_RGB, 0, 40,
     40, 0},
};

// Refusal takes two forms. A biSize under 40 makes all three results 0, but a negative width or an
// overflowing size zeroes the byte count alone and leaves the offsets as they were.
TEST(DibLayout, TableRowsAndSizeFromTheHeader) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.name);
        const BITMAPINFOHEADER h = HeaderOf(c);
        EXPECT_EQ(zezazu::DibColorTableOffset(&h), c.table);
        EXPECT_EQ(zezazu::DibPixelOffset(&h), c.pixels);
        EXPECT_EQ(zezazu::DibBytesNeeded(&h), c.bytes);
    }
}

// The row table, written out by hand: line 0, the top of the image, is the
// last row of the block, the bottom line the first.
TEST(RowTable, MapsLineZeroToTheLastRow) {
    const struct {
        const char* name;
        DWORD biSize;
        LONG width, height;
        WORD bits;
        DWORD compression;
        // Its length is also the line count handed to FillRowTable, so it must equal the height.
        std::vector<std::size_t> lineAt;  // offset of line 0, 1, ... in the block
    } cases[] = {
        {"1 bit 3 x 2", 40, 3, 2, 1, BI_RGB, {52, 48}},
        {"4 bits 9 x 4", 40, 9, 4, 4, BI_RGB, {128, 120, 112, 104}},
        {"24 bits 5 x 2", 40, 5, 2, 24, BI_RGB, {56, 40}},
        {"8 bits behind 124 bytes", 124, 5, 3, 8, BI_RGB, {1164, 1156, 1148}},
        {"32-bit bitfields, 40 bytes", 40, 4, 3, 32, BI_BITFIELDS, {84, 68, 52}},
        {"24 bits 1 x 1", 40, 1, 1, 24, BI_RGB, {40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 4096 bytes hold the largest case, which needs 1172. GHND zeroes the block, so the bytes
        // between the 40 copied below and a longer biSize are 0.
        HGLOBAL handle = GlobalAlloc(GHND, 4096);
        ASSERT_NE(handle, nullptr);
        std::uint8_t* base = static_cast<std::uint8_t*>(GlobalLock(handle));
        BITMAPINFOHEADER h = dibpattern::MakeHeader(c.bits, c.width, c.height, 0);
        h.biSize = c.biSize;
        h.biCompression = c.compression;
        std::memcpy(base, &h, sizeof h);
        std::vector<unsigned char*> rows(c.lineAt.size());
        zezazu::FillRowTable(base, rows.data(), std::uint32_t(rows.size()));
        for (std::size_t r = 0; r < rows.size(); ++r)
            EXPECT_EQ(rows[r] - base, std::ptrdiff_t(c.lineAt[r])) << "line " << r;
        // The rows point into the block, so it stays locked until they have been compared.
        GlobalUnlock(handle);
        GlobalFree(handle);
    }
}

// Neighbouring bytes differ, so swapped channels are noticed, and the step of 7 gives the 256
// triples different first bytes, so a shifted table is too. The array is static because the
// pointer outlives the call.
char* RampPalette() {
    static zezazu::WORKINGPALETTE palette;
    for (int i = 0; i < zezazu::PALETTE_BYTES; ++i) palette[i] = char(i * 7 + 1);
    return palette;
}

struct SizeCase {
    // Here bits is the depth requested; depth, colors and stride below describe what is built from
    // it.
    unsigned short width, height, bits;
    bool complete;
    WORD depth;
    DWORD colors, stride;
    std::size_t blockSize;
};

class DibConstruction : public testing::TestWithParam<SizeCase> {};

TEST_P(DibConstruction, BuildsTheHeaderTableAndZeroRows) {
    const SizeCase& c = GetParam();
    char* palette = RampPalette();
    HGLOBAL handle = c.complete ? zezazu::CreateDib(c.width, c.height, palette, c.bits)
                                : zezazu::CreateDibHeader(c.width, c.height, palette, c.bits);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(zztest::LockedBlocks(), 0u) << "returned unlocked";
    // The handle is freed before the first check on the contents, so an ASSERT that leaves the
    // test early does not leak it.
    Bytes block = zztest::DibBytes(handle);
    GlobalFree(handle);
    // Must stop the test on a mismatch, as the loops below index the block by the expected sizes.
    ASSERT_EQ(block.size(), c.blockSize);
    const BITMAPINFOHEADER& h = DibView(block).header();
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, c.width);
    EXPECT_EQ(h.biHeight, c.height);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, c.depth);
    EXPECT_EQ(h.biCompression, DWORD(BI_RGB));
    // A header built alone reports an image size of 0, although its width and height are filled
    // in.
    EXPECT_EQ(h.biSizeImage, c.complete ? c.stride * c.height : 0u);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biYPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, c.colors);
    EXPECT_EQ(h.biClrImportant, c.colors);
    for (DWORD i = 0; i < c.colors; ++i) {
        const std::uint8_t* triple = reinterpret_cast<std::uint8_t*>(palette) + 3 * i;
        const std::uint8_t* quad = &block[40 + 4 * i];
        // The palette holds red, green, blue; the table holds blue, green, red and a zero. The
        // first triple 1, 8, 15 becomes 15, 8, 1, 0.
        ASSERT_EQ(Bytes(quad, quad + 4), (Bytes{triple[2], triple[1], triple[0], 0})) << i;
    }
    // Covers the rows of a complete DIB. For a header alone it starts at the block's end and
    // checks nothing.
    for (std::size_t i = 40 + 4 * c.colors; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << i;
}

// The stride follows the adjusted depth: 5 x 3 at 2 bits is built at 4 bits, so 20 bits take 4
// bytes a row, and 40 + 64 + 12 makes 116 bytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DibConstruction,
    testing::Values(SizeCase{3, 2, 1, true, 1, 2, 4, 56},          // 1-bit 3 x 2
                    SizeCase{1, 1, 24, true, 24, 0, 4, 44},        // 24-bit 1 x 1
                    SizeCase{5, 3, 2, true, 4, 16, 4, 40 + 64 + 12},
                    SizeCase{33, 2, 8, true, 8, 256, 36, 40 + 1024 + 72},
                    SizeCase{7, 1, 16, true, 24, 0, 24, 64},       // 16 -> 24
                    SizeCase{7, 1, 0, true, 24, 0, 24, 64},        // 0 -> 24
                    SizeCase{3, 3, 32, true, 32, 0, 12, 76},
                    SizeCase{100, 100, 32, false, 32, 0, 400, 40},  // header only
                    SizeCase{100, 100, 8, false, 8, 256, 100, 1064},
                    SizeCase{0, 0, 8, true, 8, 256, 0, 1064}));

TEST(DibConstruction, NullPaletteLeavesTheTableZero) {
    HGLOBAL handle = zezazu::CreateDib(4, 4, nullptr, 8);
    ASSERT_NE(handle, nullptr);
    Bytes block = zztest::DibBytes(handle);
    GlobalFree(handle);
    // Starting at 40 takes in both the 1024-byte table and the 16 bytes of rows.
    for (std::size_t i = 40; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << i;
}

TEST(DibConstruction, RefusesBlocksWhoseSizeDoesNotFitIn32Bits) {
    // DibBlockSize still gives the exact 64-bit size here; it is CreateDib that turns the same
    // image down.
    EXPECT_EQ(zezazu::DibBlockSize(65535, 65535, 32), 40 + 262140ull * 65535);
    EXPECT_EQ(zezazu::DibBlockSize(0x80000000u, 1, 1), 0u);
    EXPECT_EQ(zezazu::CreateDib(65535, 65535, nullptr, 32), nullptr);
    // The rows take exactly 2^32 bytes, so a size cut to 32 bits would be 40 and the allocation
    // would succeed with no room for them.
    EXPECT_EQ(zezazu::CreateDib(32768, 32768, nullptr, 32), nullptr);
    // The header of such an image is small and can be built.
    HGLOBAL header = zezazu::CreateDibHeader(65535, 65535, nullptr, 32);
    EXPECT_NE(header, nullptr);
    GlobalFree(header);
}

}  // namespace
