// Packed DIB construction and the row-addressing rule.

#include <gtest/gtest.h>

#include <cstring>

#include "dibkit.h"
#include "testsupport.h"

namespace {

using zztest::Bytes;
using zztest::DibView;

TEST(AdjustDIBits, MapsEveryRequestOntoADibDepth) {
    for (unsigned bits = 0; bits <= 0xFFFF; ++bits) {
        unsigned short expected = bits == 1 ? 1 : bits >= 2 && bits <= 4 ? 4
                                : bits >= 5 && bits <= 8 ? 8 : bits >= 25 && bits <= 32 ? 32 : 24;
        ASSERT_EQ(zezazu::AdjustDIBits(static_cast<unsigned short>(bits)), expected) << bits;
    }
}

char* RampPalette() {
    static zezazu::WORKINGPALETTE palette;
    for (int i = 0; i < zezazu::PALETTE_BYTES; ++i) palette[i] = char(i * 7 + 1);
    return palette;
}

struct SizeCase {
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
    Bytes block = zztest::DibBytes(handle);
    GlobalFree(handle);
    ASSERT_EQ(block.size(), c.blockSize);
    const BITMAPINFOHEADER& h = DibView(block).header();
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, c.width);
    EXPECT_EQ(h.biHeight, c.height);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, c.depth);
    EXPECT_EQ(h.biCompression, DWORD(BI_RGB));
    EXPECT_EQ(h.biSizeImage, c.complete ? c.stride * c.height : 0u);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biYPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, c.colors);
    EXPECT_EQ(h.biClrImportant, c.colors);
    for (DWORD i = 0; i < c.colors; ++i) {
        const std::uint8_t* triple = reinterpret_cast<std::uint8_t*>(palette) + 3 * i;
        const std::uint8_t* quad = &block[40 + 4 * i];
        ASSERT_EQ(Bytes(quad, quad + 4), (Bytes{triple[2], triple[1], triple[0], 0})) << i;
    }
    for (std::size_t i = 40 + 4 * c.colors; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << i;
}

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
    for (std::size_t i = 40; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << i;
}

TEST(DibConstruction, RefusesBlocksWhoseSizeDoesNotFitIn32Bits) {
    EXPECT_EQ(zezazu::DibBlockSize(65535, 65535, 32), 40 + 262140ull * 65535);
    EXPECT_EQ(zezazu::CreateDib(65535, 65535, nullptr, 32), nullptr);
    EXPECT_EQ(zezazu::CreateDib(32768, 32768, nullptr, 32), nullptr);
    // The header of such an image is small and can be built.
    HGLOBAL header = zezazu::CreateDibHeader(65535, 65535, nullptr, 32);
    EXPECT_NE(header, nullptr);
    GlobalFree(header);
}

TEST(RowTable, MapsLineZeroToTheLastRow) {
    struct {
        unsigned short width, height, bits;
    } cases[] = {{3, 2, 1}, {5, 4, 4}, {9, 3, 8}, {2, 5, 24}, {1, 1, 32}};
    for (auto& c : cases) {
        HGLOBAL handle = zezazu::CreateDib(c.width, c.height, nullptr, c.bits);
        ASSERT_NE(handle, nullptr);
        std::uint8_t* base = static_cast<std::uint8_t*>(GlobalLock(handle));
        const BITMAPINFOHEADER* h = reinterpret_cast<BITMAPINFOHEADER*>(base);
        std::vector<unsigned char*> rows(c.height);
        zezazu::FillRowTable(base, rows.data(), c.height);
        const std::size_t stride = std::size_t(zezazu::DibStride(h->biBitCount, c.width));
        const std::size_t table = 4 * std::size_t(zezazu::DibColorCount(h->biBitCount));
        for (unsigned r = 0; r < c.height; ++r)
            EXPECT_EQ(rows[r], base + 40 + table + stride * (c.height - 1u - r)) << c.bits << " line " << r;
        EXPECT_EQ(rows[0] + stride, base + GlobalSize(handle)) << "the top line is the last row";
        GlobalUnlock(handle);
        GlobalFree(handle);
    }
}

}  // namespace
