// SPDX-License-Identifier: Zlib
// The tool's BMP reader and writer, called in-process.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bmpbytes.h"
#include "bmpfile.h"
#include "testsupport.h"

namespace {

using zztest::Bytes;
using zztest::LittleEndian;
using zztest::Patch;
using zztest::RleBmp;

// The packed DIB the reader makes of `file`, or an empty one with the
// failure in `failure`.
Bytes ReadDib(const Bytes& file, zztool::FAILURE* failure) {
    HGLOBAL dib = nullptr;
    if (!zztool::ReadBmp(file.data(), file.size(), &dib, failure)) return {};
    Bytes block = zztest::DibBytes(dib);
    GlobalFree(dib);
    return block;
}

// Every check of the reader, each as one file that fails it: refused with
// its code and a reason, and no block left.
TEST(BmpReader, MalformedBmpsAreRefusedWithTheirCode) {
    const Bytes rgb = zztest::ReadFile(zztest::DataPath("bmp/pil-s39n3p04.bmp"));    // 24-bit, 40-byte header
    const Bytes pal = zztest::ReadFile(zztest::DataPath("bmp/im-s35n3p04.bmp"));     // 4-bit, 16 colours
    const Bytes fields = zztest::ReadFile(zztest::DataPath("bmp/im-basn6a08.bmp"));  // 108-byte header, BI_BITFIELDS
    const Bytes rle = zztest::ReadFile(zztest::DataPath("bmp/im-basn0g08.bmp"));     // RLE8, 2114 bytes of data
    const Bytes absoluteCut = RleBmp(8, {0, 5, 1, 2});  // 5 pixels given, 2 there
    const Bytes moveCut = RleBmp(8, {2, 9, 0, 2, 1});   // a move without its second byte
    using Patches = std::vector<std::pair<std::size_t, Bytes>>;
    const long kWhole = -1;
    // A header of `size` bytes in a file that ends inside it; the declared
    // file size is 0, so that only the header's size can tell.
    auto shortHeader = [&](std::uint32_t size) { return Patches{{2, LittleEndian(0, 4)}, {14, LittleEndian(size, 4)}}; };
    const struct {
        const char* name;
        const Bytes& base;
        Patches patches;
        long cut;  // bytes kept, or kWhole
        int code;
    } cases[] = {
        {"empty", rgb, {}, 0, 2},
        {"29 bytes", rgb, {}, 29, 2},
        {"not BM", rgb, {{0, {'B', 'A'}}}, kWhole, 2},
        {"declared size beyond the file", rgb, {{2, LittleEndian(4735, 4)}}, kWhole, 2},
        {"cut short", rgb, {}, 2000, 2},
        {"pixels beyond the file", rgb, {{10, LittleEndian(100000, 4)}}, kWhole, 2},
        {"pixels at the end of the file", rgb, {{10, LittleEndian(4734, 4)}}, kWhole, 2},
        {"pixels inside the header", rgb, {{10, LittleEndian(40, 4)}}, kWhole, 2},
        {"rows beyond the file", rgb, {{22, LittleEndian(40, 4)}}, kWhole, 2},
        {"OS/2 header of 12 bytes", rgb, {{14, LittleEndian(12, 4)}}, kWhole, 5},
        {"OS/2 header of 16 bytes", rgb, {{14, LittleEndian(16, 4)}}, kWhole, 5},
        {"OS/2 header of 64 bytes", rgb, {{14, LittleEndian(64, 4)}}, kWhole, 5},
        {"header of 39 bytes", rgb, {{14, LittleEndian(39, 4)}}, kWhole, 2},
        {"header beyond the file", rgb, {{14, LittleEndian(0x7FFFFFF0, 4)}}, kWhole, 2},
        {"12-byte header, file ends inside", rgb, shortHeader(12), 14 + 12 - 1, 2},
        {"16-byte header, file ends inside", rgb, shortHeader(16), 14 + 16 - 1, 2},
        {"39-byte header, file ends inside", rgb, shortHeader(39), 14 + 39 - 1, 2},
        {"41-byte header, file ends inside", rgb, shortHeader(41), 14 + 41 - 1, 2},
        {"52-byte header, file ends inside", rgb, shortHeader(52), 14 + 52 - 1, 2},
        {"56-byte header, file ends inside", rgb, shortHeader(56), 14 + 56 - 1, 2},
        {"108-byte header, file ends inside", rgb, shortHeader(108), 14 + 108 - 1, 2},
        {"124-byte header, file ends inside", rgb, shortHeader(124), 14 + 124 - 1, 2},
        {"width 0", rgb, {{18, LittleEndian(0, 4)}}, kWhole, 2},
        {"negative width", rgb, {{18, LittleEndian(std::uint32_t(-39), 4)}}, kWhole, 2},
        {"height 0", rgb, {{22, LittleEndian(0, 4)}}, kWhole, 2},
        {"height -2^31", rgb, {{22, LittleEndian(0x80000000u, 4)}}, kWhole, 2},
        {"16 bits", rgb, {{28, LittleEndian(16, 2)}}, kWhole, 5},
        {"7 bits", rgb, {{28, LittleEndian(7, 2)}}, kWhole, 2},
        {"0 bits, uncompressed", rgb, {{28, LittleEndian(0, 2)}}, kWhole, 2},
        {"JPEG, 0 bits", rgb, {{28, LittleEndian(0, 2)}, {30, LittleEndian(4, 4)}}, kWhole, 5},
        {"PNG, 0 bits", rgb, {{28, LittleEndian(0, 2)}, {30, LittleEndian(5, 4)}}, kWhole, 5},
        {"JPEG, 24 bits", rgb, {{30, LittleEndian(4, 4)}}, kWhole, 5},
        {"CMYK compression", rgb, {{30, LittleEndian(11, 4)}}, kWhole, 5},
        {"RLE8 at 24 bits", rgb, {{30, LittleEndian(BI_RLE8, 4)}}, kWhole, 2},
        {"BI_BITFIELDS at 24 bits", rgb, {{30, LittleEndian(BI_BITFIELDS, 4)}}, kWhole, 2},
        {"17 colours at 4 bits", pal, {{46, LittleEndian(17, 4)}}, kWhole, 2},
        {"300 colours at 4 bits", pal, {{46, LittleEndian(300, 4)}}, kWhole, 2},
        // Room for all 300 entries before the pixels: the count itself is wrong.
        {"300 colours at 4 bits, all in the file", pal,
         {{2, LittleEndian(0, 4)}, {10, LittleEndian(54 + 1200, 4)}, {46, LittleEndian(300, 4)}, {54 + 1200 + 700 - 1, {0}}}, kWhole, 2},
        {"colour table beyond the pixels", pal, {{10, LittleEndian(54 + 4, 4)}}, kWhole, 2},
        {"masks red and blue exchanged", fields, {{54, LittleEndian(0xFF, 4)}}, kWhole, 5},
        {"masks cut by a 44-byte header", fields, {{14, LittleEndian(44, 4)}}, kWhole, 2},
        {"alpha mask 0x0000FF00", fields, {{66, LittleEndian(0xFF00, 4)}}, kWhole, 5},
        {"RLE size beyond the file", rle, {{34, LittleEndian(2115, 4)}}, kWhole, 2},
        {"RLE top-down", rle, {{22, LittleEndian(std::uint32_t(-32), 4)}}, kWhole, 2},
        {"RLE pixels given past the data", absoluteCut, {}, kWhole, 2},
        {"RLE move past the data", moveCut, {}, kWhole, 2},
        // Wider or taller than the filter reads back, refused before the
        // rows are allocated: RLE data of a few bytes could ask for
        // gigabytes (127 x 8323136 at 4 bits; 20 x 214748311 at 8 bits, a
        // DIB of 2^32 - 12 bytes; 70000 x 70000, beyond 32 bits).
        {"width 65536", rgb, {{18, LittleEndian(65536, 4)}}, kWhole, 5},
        {"height 65536", rgb, {{22, LittleEndian(65536, 4)}}, kWhole, 5},
        {"top-down, height 65536", rgb, {{22, LittleEndian(std::uint32_t(-65536), 4)}}, kWhole, 5},
        {"RLE4 image 127 x 8323136", RleBmp(4, {0, 1}), {{18, LittleEndian(127, 4)}, {22, LittleEndian(8323136, 4)}}, kWhole, 5},
        {"RLE image 20 x 214748311", rle, {{18, LittleEndian(20, 4)}, {22, LittleEndian(214748311, 4)}}, kWhole, 5},
        {"RLE image 70000 x 70000", rle, {{18, LittleEndian(70000, 4)}, {22, LittleEndian(70000, 4)}}, kWhole, 5},
    };
    const std::size_t blocksBefore = zztest::LiveBlocks();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.base;
        for (const auto& patch : c.patches) Patch(file, patch.first, patch.second);
        if (c.cut != kWhole) file.resize(std::size_t(c.cut));
        zztool::FAILURE failure = zztool::Failure(0);
        HGLOBAL dib = nullptr;
        EXPECT_FALSE(zztool::ReadBmp(file.data(), file.size(), &dib, &failure));
        EXPECT_EQ(dib, nullptr);
        EXPECT_EQ(failure.code, c.code);
        EXPECT_NE(failure.reason, nullptr);
    }
    EXPECT_EQ(zztest::LiveBlocks(), blocksBefore);
}

// The one size limit: the 14-byte file header and the DIB in 32 bits.
TEST(BmpReader, OneSizeLimitForFilesAndDibs) {
    EXPECT_TRUE(zztool::DibFitsInBmp(0xFFFFFFFFu - 14));
    EXPECT_FALSE(zztool::DibFitsInBmp(0xFFFFFFFFu - 13));
    BITMAPINFOHEADER header = {};
    header.biSize = 40;
    header.biBitCount = 8;
    unsigned char fileHeader[14];
    zztool::FAILURE failure = zztool::Failure(0);
    EXPECT_FALSE(zztool::MakeBmpFileHeader(header, 0xFFFFFFFFu - 13, fileHeader, &failure));
    EXPECT_EQ(failure.code, ZEZAZU_ERR_TOO_MANY_BITS);
    ASSERT_TRUE(zztool::MakeBmpFileHeader(header, 0xFFFFFFFFu - 14, fileHeader, &failure));
    // "BM", the file's size, two reserved words, where the pixels begin.
    const Bytes expected = {'B', 'M', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, (14 + 40 + 1024) & 0xFF, (14 + 40 + 1024) >> 8, 0, 0};
    EXPECT_EQ(Bytes(fileHeader, fileHeader + 14), expected);
}

// 65535 pixels wide or tall is read (one more is refused, in the table
// above).
TEST(BmpReader, SidesOf65535PixelsAreRead) {
    for (const auto& size : {std::make_pair(65535u, 2u), std::make_pair(2u, 65535u)}) {
        SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
        zztool::FAILURE failure = zztool::Failure(0);
        const Bytes dib = ReadDib(RleBmp(8, {0, 1}, size.first, size.second), &failure);
        ASSERT_FALSE(dib.empty()) << (failure.reason ? failure.reason : "");
        const zztest::DibView view(dib);
        EXPECT_EQ(std::uint32_t(view.header().biWidth), size.first);
        EXPECT_EQ(std::uint32_t(view.header().biHeight), size.second);
    }
}

// RLE lines expand to exact pixels, bottom line first.  Each row of the
// DIB is checked whole, padding included, so a pixel put past its row (on
// a middle line: into the next row; on the last: past the block) fails.
TEST(BmpReader, RunLengthEncodedRowsExpandToExactPixels) {
    const struct {
        const char* name;
        int bits;
        std::uint32_t width;
        Bytes data;
        std::vector<Bytes> rows;  // the DIB's rows, bottom-up
    } cases[] = {
        // 5 x 3.  Runs, an end of line, pixels given one by one (padded to
        // 16 bits) and a move.
        {"RLE4 runs, pixels given, a move", 4, 5,
         {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 0, 0, 2, 2, 0, 2, 0x77, 0, 1},
         {{0x12, 0x12, 0x10, 0}, {0x34, 0x50, 0, 0}, {0x00, 0x77, 0, 0}}},
        {"RLE8 runs, pixels given, a move over a line", 8, 5,
         {2, 9, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 4, 6, 0, 1},
         {{9, 9, 1, 2, 3, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 6, 6, 6, 6, 0, 0, 0}}},
        // Rows without padding (4 pixels of 8 bits, 8 of 4 bits), and a run
        // longer than its row: the pixels past the row are dropped.
        {"RLE8 run longer than a middle row", 8, 4,
         {4, 1, 0, 0, 6, 2, 0, 0, 0, 1},
         {{1, 1, 1, 1}, {2, 2, 2, 2}, {0, 0, 0, 0}}},
        {"RLE8 run longer than the last row", 8, 4,
         {4, 1, 0, 0, 4, 2, 0, 0, 6, 3, 0, 1},
         {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}},
        {"RLE8 pixels given past a middle row", 8, 4,
         {4, 1, 0, 0, 0, 6, 5, 6, 7, 8, 9, 10, 0, 0, 0, 1},
         {{1, 1, 1, 1}, {5, 6, 7, 8}, {0, 0, 0, 0}}},
        {"RLE4 run longer than a middle row", 4, 8,
         {8, 0x11, 0, 0, 10, 0x23, 0, 0, 0, 1},
         {{0x11, 0x11, 0x11, 0x11}, {0x23, 0x23, 0x23, 0x23}, {0, 0, 0, 0}}},
        {"RLE4 run longer than the last row", 4, 8,
         {8, 0x11, 0, 0, 8, 0x23, 0, 0, 11, 0x45, 0, 1},
         {{0x11, 0x11, 0x11, 0x11}, {0x23, 0x23, 0x23, 0x23}, {0x45, 0x45, 0x45, 0x45}}},
        {"RLE4 pixels given past a middle row", 4, 8,
         {8, 0x11, 0, 0, 0, 9, 0x12, 0x34, 0x56, 0x78, 0x9A, 0, 0, 0, 0, 1},
         {{0x11, 0x11, 0x11, 0x11}, {0x12, 0x34, 0x56, 0x78}, {0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zztool::FAILURE failure = zztool::Failure(0);
        const Bytes block = ReadDib(RleBmp(c.bits, c.data, c.width, 3), &failure);
        ASSERT_FALSE(block.empty()) << zztool::FailureText(failure);
        const std::size_t rowsAt = 40 + 4 * (std::size_t(1) << c.bits);
        Bytes expected(block.begin(), block.begin() + long(rowsAt));
        for (const Bytes& row : c.rows) expected.insert(expected.end(), row.begin(), row.end());
        EXPECT_EQ(block, expected);
        // The header now says uncompressed rows, bottom-up.
        BITMAPINFOHEADER header;
        std::memcpy(&header, block.data(), sizeof header);
        EXPECT_EQ(header.biCompression, DWORD(BI_RGB));
        EXPECT_EQ(header.biHeight, 3);
        EXPECT_EQ(header.biSizeImage, DWORD(block.size() - rowsAt));
    }
}

TEST(BmpReader, TopDownRowsAreTurnedOver) {
    // The rows of a bottom-up file in the other order, with a negative
    // height, give the same DIB.
    const Bytes bottomUp = zztest::ReadFile(zztest::DataPath("bmp/pil-s39n3p04.bmp"));
    const std::size_t stride = (39 * 3 + 3) / 4 * 4, pixels = 54;
    Bytes topDown(bottomUp.begin(), bottomUp.begin() + long(pixels));
    for (std::size_t r = 39; r-- > 0;)
        topDown.insert(topDown.end(), bottomUp.begin() + long(pixels + r * stride),
                       bottomUp.begin() + long(pixels + (r + 1) * stride));
    Patch(topDown, 22, LittleEndian(std::uint32_t(-39), 4));
    zztool::FAILURE failure = zztool::Failure(0);
    const Bytes fromBottomUp = ReadDib(bottomUp, &failure);
    ASSERT_FALSE(fromBottomUp.empty());
    EXPECT_EQ(ReadDib(topDown, &failure), fromBottomUp);
}

}  // namespace
