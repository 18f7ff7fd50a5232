// SPDX-License-Identifier: Zlib
// The PNG writer: what it writes, checked against an independent decoder
// and the file's own chunks, and what it leaves behind when it fails.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "byteorder.h"
#include "dibkit.h"
#include "rgbadecode.h"
#include "testsupport.h"
#include "lasterror.h"
#include "pngcompress.h"

namespace {

using zztest::FileExists;
using zztest::LastError;

// ---- Source DIBs ----

// A host's DIB, laid out by hand so that any header can be described: the
// header (biSize bytes, the fields beyond 40 zero), the three masks for
// BI_BITFIELDS behind a 40-byte header or inside a longer one, a colour
// table of 2^bits entries and the rows, bottom-up, padding zero.
struct DIBLAYOUT {
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bits = 24;
    std::uint32_t compression = BI_RGB;
    std::uint32_t clrUsed = 0;
    std::uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    std::int64_t sizeAdjust = 0;  // added to the block's size
};

std::size_t Stride(const DIBLAYOUT& layout) {
    return zztest::DibStride(layout.bits, std::uint32_t(layout.width));
}

std::size_t ColourCount(const DIBLAYOUT& layout) {
    return layout.bits <= 8 ? std::size_t(1) << layout.bits : 0;
}

std::size_t MaskBytes(const DIBLAYOUT& layout) {
    return layout.compression == BI_BITFIELDS && layout.headerSize == 40 ? 12 : 0;
}

std::size_t TableOffset(const DIBLAYOUT& layout) {
    return layout.headerSize + MaskBytes(layout);
}

std::size_t RowsOffset(const DIBLAYOUT& layout) {
    return TableOffset(layout) + 4 * ColourCount(layout);
}

// Random colours and pixels; bits past the last pixel of a row stay zero,
// as do the row padding and each table entry's fourth byte.
HGLOBAL BuildDib(const DIBLAYOUT& layout, unsigned seed) {
    const std::size_t stride = Stride(layout);
    const std::size_t size = RowsOffset(layout) + stride * std::size_t(std::max(layout.height, 0));
    // Laid out in full, of which the block takes what its size holds.
    std::vector<unsigned char> image(std::max<std::size_t>(size, 40 + 12));
    unsigned char* block = image.data();
    BITMAPINFOHEADER header = {};
    header.biSize = layout.headerSize;
    header.biWidth = layout.width;
    header.biHeight = layout.height;
    header.biPlanes = 1;
    header.biBitCount = layout.bits;
    header.biCompression = layout.compression;
    header.biClrUsed = layout.clrUsed;
    std::memcpy(block, &header, sizeof header);
    if (layout.compression == BI_BITFIELDS) std::memcpy(block + 40, layout.masks, 12);

    std::mt19937 random(seed);
    unsigned char* table = block + TableOffset(layout);
    for (std::size_t i = 0; i < ColourCount(layout); ++i)
        for (int c = 0; c < 3; ++c) table[4 * i + c] = static_cast<unsigned char>(random());
    const std::size_t used = (std::size_t(layout.width) * layout.bits + 7) / 8;
    const unsigned tail = unsigned(std::size_t(layout.width) * layout.bits % 8);
    unsigned char* rows = block + RowsOffset(layout);
    for (std::int32_t r = 0; r < layout.height; ++r) {
        unsigned char* row = rows + stride * std::size_t(r);
        for (std::size_t i = 0; i < used; ++i) row[i] = static_cast<unsigned char>(random());
        if (tail) row[used - 1] &= static_cast<unsigned char>(0xFF << (8 - tail));
    }
    const SIZE_T blockSize = SIZE_T(std::int64_t(size) + layout.sizeAdjust);
    HGLOBAL dib = GlobalAlloc(GHND, blockSize);
    void* to = GlobalLock(dib);
    if (to) std::memcpy(to, image.data(), std::min<std::size_t>(blockSize, image.size()));
    GlobalUnlock(dib);
    return dib;
}

// What the DIB shows, as RGBA, top line first.
std::vector<unsigned char> ExpectedRgba(HGLOBAL dib, const DIBLAYOUT& layout) {
    const unsigned char* block = static_cast<unsigned char*>(GlobalLock(dib));
    const unsigned char* table = block + TableOffset(layout);
    std::vector<unsigned char> rgba;
    for (std::int32_t line = 0; line < layout.height; ++line) {
        const unsigned char* row =
            block + RowsOffset(layout) + Stride(layout) * std::size_t(layout.height - 1 - line);
        for (std::int32_t x = 0; x < layout.width; ++x) {
            unsigned char px[4] = {0, 0, 0, 255};
            if (layout.bits <= 8) {
                std::size_t bit = std::size_t(x) * layout.bits;
                unsigned index = (row[bit / 8] >> (8 - layout.bits - bit % 8)) & ((1u << layout.bits) - 1);
                px[0] = table[4 * index + 2];
                px[1] = table[4 * index + 1];
                px[2] = table[4 * index];
            } else {
                const unsigned char* p = row + std::size_t(x) * (layout.bits / 8);
                px[0] = p[2];
                px[1] = p[1];
                px[2] = p[0];
                if (layout.bits == 32) px[3] = p[3];
            }
            rgba.insert(rgba.end(), px, px + 4);
        }
    }
    GlobalUnlock(dib);
    return rgba;
}

// A CreateDib DIB of random colours and pixels, as the reader would build.
DIBLAYOUT CreateDibLayout(std::uint16_t bits, std::int32_t width, std::int32_t height) {
    DIBLAYOUT layout;
    layout.bits = bits;
    layout.width = width;
    layout.height = height;
    return layout;
}

HGLOBAL MakeCreateDib(std::uint16_t bits, unsigned short width, unsigned short height,
                      unsigned seed) {
    HGLOBAL dib = zezazu::CreateDib(width, height, nullptr, bits);
    HGLOBAL random = BuildDib(CreateDibLayout(bits, width, height), seed);
    unsigned char* to = static_cast<unsigned char*>(GlobalLock(dib));
    const unsigned char* from = static_cast<unsigned char*>(GlobalLock(random));
    if (to && from && GlobalSize(dib) == GlobalSize(random))
        std::memcpy(to + 40, from + 40, GlobalSize(dib) - 40);
    GlobalUnlock(random);
    GlobalFree(random);
    GlobalUnlock(dib);
    return dib;
}

// ---- The written file's chunks ----

// The chunks of a written file; empty unless it is exactly a signature and
// whole chunks.
std::vector<zztest::Chunk> WrittenChunks(const std::string& file) {
    bool whole = false;
    std::vector<zztest::Chunk> chunks = zztest::ParseChunks(zztest::ReadFile(file), &whole);
    return whole ? chunks : std::vector<zztest::Chunk>();
}

std::vector<unsigned char> Inflate(const std::vector<unsigned char>& stream) {
    std::vector<unsigned char> out;
    z_stream zs = {};
    if (inflateInit(&zs) != Z_OK) return out;
    zs.next_in = const_cast<unsigned char*>(stream.data());
    zs.avail_in = uInt(stream.size());
    unsigned char buffer[65536];
    int status;
    do {
        zs.next_out = buffer;
        zs.avail_out = sizeof buffer;
        status = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - zs.avail_out));
    } while (status == Z_OK);
    inflateEnd(&zs);
    if (status != Z_STREAM_END || zs.avail_in != 0) out.clear();
    return out;
}

bool HavePngcheck() { return std::system("command -v pngcheck >/dev/null 2>&1") == 0; }

class PngWriter : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(zztest::LockedBlocks(), 0u) << "a DIB was left locked";
    }
    std::string Path(const std::string& name) const { return scratch.Path(name); }
    zztest::TempDir scratch;
    const std::string& dir = scratch.path;
};

// ---- Round trip through the reader ----

struct ROUNDTRIP {
    std::uint16_t bits;
    unsigned short width;
};

class PngWriterRoundTrip : public PngWriter, public ::testing::WithParamInterface<ROUNDTRIP> {};

TEST_P(PngWriterRoundTrip, ReadsBackTheSameDibAndTheSamePixels) {
    const ROUNDTRIP c = GetParam();
    const unsigned short height = 5;
    HGLOBAL dib = MakeCreateDib(c.bits, c.width, height, 1000u * c.bits + c.width);
    ASSERT_NE(dib, nullptr);
    const std::vector<unsigned char> before = zztest::DibBytes(dib);
    const std::string file = Path("round.png");

    zezazu::error.store(99);
    ASSERT_EQ(PNGWriteGraphicFile(file.c_str(), dib), 1);
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(zztest::DibBytes(dib), before) << "the host's DIB was changed";

    // The reader gives back the same header, colour table and rows.
    HGLOBAL back = PNGReadGraphicFile(file.c_str());
    ASSERT_NE(back, nullptr) << "code " << LastError();
    EXPECT_EQ(zztest::DibBytes(back), before);

    // And libpng, on its own, sees the DIB's pixels.
    const zztest::RGBAIMAGE decoded = zztest::DecodeRgba(file);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, height);
    EXPECT_EQ(decoded.pixels, ExpectedRgba(dib, CreateDibLayout(c.bits, c.width, height)));
    GlobalFree(back);
    GlobalFree(dib);
}

std::vector<ROUNDTRIP> RoundTripCases() {
    std::vector<ROUNDTRIP> cases;
    for (std::uint16_t bits : {1, 4, 8, 24, 32})
        for (unsigned short width : {1, 2, 3, 5, 31, 33}) cases.push_back({bits, width});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BitsByWidth, PngWriterRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const ::testing::TestParamInfo<ROUNDTRIP>& info) {
                             return std::to_string(info.param.bits) + "bit_" +
                                    std::to_string(info.param.width) + "wide";
                         });

// ---- The chunks written ----

// A DIB depth and the PNG header fields the writer owes for it.
struct WRITTENFORMAT {
    std::uint16_t bits;
    int pngBitDepth;
    int pngColourType;
};

class PngWriterLayout : public PngWriter, public ::testing::WithParamInterface<WRITTENFORMAT> {};

// What the writer owes of the file: its chunks and their order, the header,
// the palette, one non-interlaced zlib stream at the default level, and the
// DIB's pixels.  How libpng splits the stream into chunks and filters its
// rows is libpng's own affair.
TEST_P(PngWriterLayout, ChunksHeaderPaletteAndCompressedStream) {
    const WRITTENFORMAT& format = GetParam();
    DIBLAYOUT layout;
    layout.bits = format.bits;
    layout.width = 600;
    layout.height = 300;
    HGLOBAL dib = BuildDib(layout, 7);
    const std::string file = Path("layout.png");
    ASSERT_EQ(PNGWriteGraphicFile(file.c_str(), dib), 1);

    const std::vector<zztest::Chunk> chunks = WrittenChunks(file);
    ASSERT_GE(chunks.size(), 3u) << "bad signature or truncated chunk";
    const bool palette = format.pngColourType == 3;
    std::size_t at = 0;
    ASSERT_EQ(chunks[at].type, "IHDR");
    const std::vector<unsigned char>& ihdr = chunks[at++].data;
    ASSERT_EQ(ihdr.size(), 13u);
    EXPECT_EQ(zezazu::LoadBigEndian32(&ihdr[0]), 600u);
    EXPECT_EQ(zezazu::LoadBigEndian32(&ihdr[4]), 300u);
    EXPECT_EQ(ihdr[8], format.pngBitDepth);
    EXPECT_EQ(ihdr[9], format.pngColourType);
    EXPECT_EQ(ihdr[10], 0);                                          // compression
    EXPECT_EQ(ihdr[11], 0);                                          // filter method
    EXPECT_EQ(ihdr[12], 0);                                          // interlace

    if (palette) {
        ASSERT_EQ(chunks[at].type, "PLTE");
        const std::vector<unsigned char>& plte = chunks[at++].data;
        ASSERT_EQ(plte.size(), 3 * ColourCount(layout));
        const unsigned char* block = static_cast<unsigned char*>(GlobalLock(dib));
        for (std::size_t i = 0; i < ColourCount(layout); ++i) {
            ASSERT_EQ(plte[3 * i], block[40 + 4 * i + 2]) << "entry " << i;
            ASSERT_EQ(plte[3 * i + 1], block[40 + 4 * i + 1]) << "entry " << i;
            ASSERT_EQ(plte[3 * i + 2], block[40 + 4 * i]) << "entry " << i;
        }
        GlobalUnlock(dib);
    }

    std::vector<unsigned char> stream;
    std::size_t idats = 0;
    for (; at < chunks.size() && chunks[at].type == "IDAT"; ++at, ++idats)
        stream.insert(stream.end(), chunks[at].data.begin(), chunks[at].data.end());
    EXPECT_GE(idats, 1u);
    ASSERT_EQ(at + 1, chunks.size()) << "a chunk other than IDAT before the end";
    EXPECT_EQ(chunks[at].type, "IEND");
    EXPECT_TRUE(chunks[at].data.empty());
    for (const zztest::Chunk& chunk : chunks) EXPECT_FALSE(chunk.badCrc) << chunk.type;

    // zlib, deflate, marked with the level the writer chose (FLEVEL 2 is
    // what level 6 alone gives, 3 levels 7 to 9; zlib's default is 6); the
    // window is the library's choice.
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[0] & 0x0F, 8) << "not deflate";
    EXPECT_LE(stream[0] >> 4, 7) << "not a deflate window";
    const int level = zezazu::ChooseCompressionLevel(ihdr[9], ihdr[8], 600, 300);
#ifndef ZLIBNG_VERSION
    EXPECT_EQ(level, Z_DEFAULT_COMPRESSION);
#endif
    const int flevel = level == Z_DEFAULT_COMPRESSION || level == 6 ? 2
                       : level > 6                                  ? 3
                       : level > 1                                  ? 1
                                                                    : 0;
    EXPECT_EQ(stream[1] >> 6, flevel) << "not the writer's compression level " << level;
    EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0);
    EXPECT_EQ(stream[1] & 0x20, 0) << "a preset dictionary";

    // One stream of 300 whole rows, each behind a filter type byte: what a
    // non-interlaced image holds.
    const std::vector<unsigned char> filtered = Inflate(stream);
    const std::size_t rowBytes = (600 * std::size_t(layout.bits) + 7) / 8;
    ASSERT_EQ(filtered.size(), 300 * (1 + rowBytes));
    for (std::size_t line = 0; line < 300; ++line)
        ASSERT_LE(filtered[line * (1 + rowBytes)], 4) << "line " << line;

    // And it decodes to the DIB's pixels.
    const zztest::RGBAIMAGE decoded = zztest::DecodeRgba(file);
    ASSERT_TRUE(decoded.ok);
    EXPECT_TRUE(decoded.pixels == ExpectedRgba(dib, layout)) << "pixels differ";

    if (HavePngcheck()) {
        const std::string command = "pngcheck -q '" + file + "' >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << "pngcheck rejects the file";
    }
    GlobalFree(dib);
}

INSTANTIATE_TEST_SUITE_P(Depths, PngWriterLayout,
                         ::testing::Values(WRITTENFORMAT{1, 1, 3}, WRITTENFORMAT{2, 2, 3},
                                           WRITTENFORMAT{4, 4, 3}, WRITTENFORMAT{8, 8, 3},
                                           WRITTENFORMAT{24, 8, 2}, WRITTENFORMAT{32, 8, 6}),
                         [](const ::testing::TestParamInfo<WRITTENFORMAT>& info) {
                             return std::to_string(info.param.bits) + "bit";
                         });

TEST_F(PngWriter, PngcheckAcceptsEveryDepthAndWidth) {
    if (!HavePngcheck()) GTEST_SKIP() << "pngcheck is not installed";
    std::string files;
    for (const ROUNDTRIP& c : RoundTripCases()) {
        HGLOBAL dib = MakeCreateDib(c.bits, c.width, 3, c.width);
        const std::string file = Path(std::to_string(c.bits) + "-" + std::to_string(c.width) + ".png");
        ASSERT_EQ(PNGWriteGraphicFile(file.c_str(), dib), 1);
        GlobalFree(dib);
        files += " '" + file + "'";
    }
    EXPECT_EQ(std::system(("pngcheck -q" + files + " >/dev/null").c_str()), 0);
}

// ---- DIBs from hosts, beyond what CreateDib builds ----

struct HOSTDIB {
    const char* name;
    DIBLAYOUT layout;
    int pngBitDepth;
    int pngColourType;
};

DIBLAYOUT Layout(std::uint32_t headerSize, std::int32_t width, std::int32_t height,
                 std::uint16_t bits, std::uint32_t compression = BI_RGB,
                 std::uint32_t clrUsed = 0) {
    DIBLAYOUT layout;
    layout.headerSize = headerSize;
    layout.width = width;
    layout.height = height;
    layout.bits = bits;
    layout.compression = compression;
    layout.clrUsed = clrUsed;
    return layout;
}

TEST_F(PngWriter, HostDibsWithOtherHeadersAndDepths) {
    const HOSTDIB cases[] = {
        {"2-bit palette", Layout(40, 7, 3, 2), 2, 3},
        {"4-bit, biClrUsed 3 still gives 16 entries", Layout(40, 9, 4, 4, BI_RGB, 3), 4, 3},
        {"8-bit behind a 124-byte header", Layout(124, 5, 3, 8), 8, 3},
        {"24-bit behind a 64-byte header", Layout(64, 6, 2, 24), 8, 2},
        {"32-bit BI_BITFIELDS, masks behind a 40-byte header", Layout(40, 4, 3, 32, BI_BITFIELDS), 8, 6},
        {"32-bit BI_BITFIELDS, masks inside a 108-byte header", Layout(108, 4, 3, 32, BI_BITFIELDS), 8, 6},
        {"1-bit, wider than libpng's default limit", Layout(40, 1000001, 2, 1), 1, 3},
    };
    for (const HOSTDIB& c : cases) {
        SCOPED_TRACE(c.name);
        HGLOBAL dib = BuildDib(c.layout, 11);
        const std::string file = Path("host.png");
        ASSERT_EQ(PNGWriteGraphicFile(file.c_str(), dib), 1) << "code " << LastError();
        const std::vector<zztest::Chunk> chunks = WrittenChunks(file);
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].data[8], c.pngBitDepth);
        EXPECT_EQ(chunks[0].data[9], c.pngColourType);
        if (c.pngColourType == 3) {
            ASSERT_EQ(chunks[1].type, "PLTE");
            EXPECT_EQ(chunks[1].data.size(), 3 * ColourCount(c.layout));
        }
        const zztest::RGBAIMAGE decoded = zztest::DecodeRgba(file);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.width, unsigned(c.layout.width));
        EXPECT_TRUE(decoded.pixels == ExpectedRgba(dib, c.layout)) << "pixels differ";
        GlobalFree(dib);
    }
}

TEST_F(PngWriter, AlphaIsTheFourthByteUnchanged) {
    // Bytes blue, green, red, alpha: 0,0,255,0 is a fully transparent red.
    DIBLAYOUT layout = Layout(40, 2, 1, 32);
    HGLOBAL dib = BuildDib(layout, 0);
    unsigned char* row = static_cast<unsigned char*>(GlobalLock(dib)) + 40;
    const unsigned char pixels[8] = {0, 0, 255, 0, 10, 20, 30, 128};
    std::memcpy(row, pixels, sizeof pixels);
    GlobalUnlock(dib);
    const std::string file = Path("alpha.png");
    ASSERT_EQ(PNGWriteGraphicFile(file.c_str(), dib), 1);
    const zztest::RGBAIMAGE decoded = zztest::DecodeRgba(file);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.pixels, (std::vector<unsigned char>{255, 0, 0, 0, 30, 20, 10, 128}));
    GlobalFree(dib);
}

// ---- Failures leave the file system as it was ----

struct REFUSED {
    const char* name;
    DIBLAYOUT layout;
};

DIBLAYOUT Refused(DIBLAYOUT layout, std::uint32_t masks0 = 0x00FF0000, std::int64_t sizeAdjust = 0) {
    layout.masks[0] = masks0;
    layout.sizeAdjust = sizeAdjust;
    return layout;
}

TEST_F(PngWriter, RefusedDibsGiveCode4AndLeaveTheFileSystemAsItWas) {
    const REFUSED cases[] = {
        {"height 0", Layout(40, 4, 0, 24)},
        {"height negative (top-down)", Layout(40, 4, -3, 24)},
        {"width 0", Layout(40, 0, 4, 24)},
        {"width negative", Layout(40, -4, 4, 24)},
        {"biSize 12", Layout(12, 4, 4, 24)},
        {"biSize 39", Layout(39, 4, 4, 24)},
        {"biSize beyond the block", Layout(0x7FFFFFF0, 4, 4, 24)},
        {"0 bits", Layout(40, 4, 4, 0)},
        {"3 bits", Layout(40, 4, 4, 3)},
        {"16 bits", Layout(40, 4, 4, 16)},
        {"48 bits", Layout(40, 4, 4, 48)},
        {"RLE8", Layout(40, 4, 4, 8, BI_RLE8)},
        {"RLE4", Layout(40, 4, 4, 4, BI_RLE4)},
        {"BI_BITFIELDS at 24 bits", Layout(40, 4, 4, 24, BI_BITFIELDS)},
        {"BI_BITFIELDS with red in the low byte", Refused(Layout(40, 4, 4, 32, BI_BITFIELDS), 0xFF)},
        {"BI_BITFIELDS with masks cut by a 44-byte header", Layout(44, 4, 4, 32, BI_BITFIELDS)},
        {"JPEG compression", Layout(40, 4, 4, 24, 4)},
        {"block one byte short of its rows", Refused(Layout(40, 5, 4, 24), 0x00FF0000, -1)},
        {"block one byte short of its colour table", Refused(Layout(40, 1, 0, 8), 0x00FF0000, -1)},
        {"block shorter than a header", Refused(Layout(40, 1, 1, 24), 0x00FF0000, -30)},
        {"rows that would overflow a 64-bit size", Layout(40, 0x7FFFFFFF, 0x7FFFFFFF, 32)},
    };
    // The DIB is refused before the file system is touched: an earlier file
    // keeps its bytes, a new name stays absent, nothing else appears.
    const std::string earlier = Path("earlier.png"), absent = Path("absent.png");
    const zztest::Bytes old = {'o', 'l', 'd'};
    zztest::WriteFile(earlier, old);
    for (const REFUSED& c : cases) {
        SCOPED_TRACE(c.name);
        DIBLAYOUT layout = c.layout;
        // Sizes that describe no block, or a huge one, are patched into the
        // header of a small block.
        const bool patch = layout.width <= 0 || layout.height <= 0 || layout.headerSize > 1024 ||
                           std::int64_t(layout.width) * layout.height > (1 << 20);
        HGLOBAL dib = patch ? BuildDib(Layout(40, 4, 4, 24), 0) : BuildDib(layout, 3);
        if (patch) {
            BITMAPINFOHEADER* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
            header->biSize = layout.headerSize;
            header->biWidth = layout.width;
            header->biHeight = layout.height;
            GlobalUnlock(dib);
        }
        ASSERT_NE(dib, nullptr);
        const std::vector<unsigned char> before = zztest::DibBytes(dib);

        for (const std::string& file : {earlier, absent}) {
            EXPECT_EQ(PNGWriteGraphicFile(file.c_str(), dib), 0);
            EXPECT_EQ(LastError(), ZEZAZU_ERR_MEMORY);
            EXPECT_EQ(zztest::LockedBlocks(), 0u) << "the DIB was left locked";
        }
        EXPECT_EQ(zztest::ReadFile(earlier), old);
        EXPECT_EQ(zztest::ListDirectory(dir), std::vector<std::string>{"earlier.png"});
        EXPECT_EQ(zztest::DibBytes(dib), before);
        GlobalFree(dib);
    }

    // A handle that names no block cannot be locked: code 4, nothing touched.
    HGLOBAL freed = GlobalAlloc(GHND, 64);
    GlobalFree(freed);
    EXPECT_EQ(PNGWriteGraphicFile(earlier.c_str(), freed), 0);
    EXPECT_EQ(LastError(), ZEZAZU_ERR_MEMORY);
    EXPECT_EQ(zztest::ReadFile(earlier), old);
    EXPECT_EQ(zztest::ListDirectory(dir), std::vector<std::string>{"earlier.png"});
}

TEST_F(PngWriter, FileThatCannotBeCreatedGivesCode6) {
    HGLOBAL dib = MakeCreateDib(8, 4, 4, 1);
    // A name of 300 characters in directories that exist: it could be
    // created, but not removed through the 260-byte copy that removal makes.
    std::string deep = Path(std::string(100, 'a'));
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    deep += "/" + std::string(100, 'b');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    const std::string tooLong = deep + "/" + std::string(300 - deep.size() - 1, 'n');
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing directory", Path("no/such/dir.png")},
        {"a directory's name", dir},
        {"name of 300 characters", tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PNGWriteGraphicFile(c.path.c_str(), dib), 0);
        EXPECT_EQ(LastError(), ZEZAZU_ERR_CREATE);
    }
    EXPECT_FALSE(FileExists(tooLong));
    EXPECT_FALSE(FileExists(Path("no")));
    EXPECT_EQ(PNGWriteGraphicFile(nullptr, dib), 0);
    EXPECT_EQ(LastError(), ZEZAZU_ERR_CREATE);
    GlobalFree(dib);
}

// Writes `dib` to `file` in a child process whose file size limit is
// `limit` bytes (SIGXFSZ ignored, so that writes fail with EFBIG); returns
// the child's code, or 91 when it reported success.
int WriteWithSizeLimit(const std::string& file, HGLOBAL dib, rlim_t limit) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(90);
        WORD result = PNGWriteGraphicFile(file.c_str(), dib);
        _exit(result != 0 ? 91 : LastError());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(PngWriter, RunningOutOfSpaceGivesCode7AndKeepsTheEarlierFile) {
    // A 1 x 1 image is held in the stream's buffer until it is flushed at
    // the end, so only that flush fails; a large one fails while libpng
    // writes.  Over an earlier file, which keeps its bytes, and over a new
    // name, which stays absent.
    const struct {
        const char* name;
        unsigned short side;
        rlim_t limit;
    } cases[] = {
        {"fails at the final flush", 1, 16},
        {"fails midway", 400, 20000},
        {"no byte fits", 400, 0},
    };
    const zztest::Bytes old(100, 'x');
    for (const auto& c : cases) {
        for (bool earlier : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (earlier ? ", over an earlier file" : ", a new name"));
            HGLOBAL dib = MakeCreateDib(24, c.side, c.side, c.side);
            const std::string file = Path("full.png");
            if (earlier) zztest::WriteFile(file, old);
            EXPECT_EQ(WriteWithSizeLimit(file, dib, c.limit), ZEZAZU_ERR_WRITE)
                << "reported success";
            EXPECT_EQ(FileExists(file), earlier);
            if (earlier) {
                EXPECT_EQ(zztest::ReadFile(file), old);
            }
            EXPECT_EQ(zztest::ListDirectory(dir).size(), earlier ? 1u : 0u) << "a temporary was left";
            std::remove(file.c_str());
            GlobalFree(dib);
        }
    }
}

TEST_F(PngWriter, AFullFileSystemGivesCode7AndKeepsTheEarlierFile) {
    // A tmpfs of 64 KiB, where mounting is allowed (root); the earlier file
    // fits, the 480 KB of noise do not.
    const std::string mountPoint = Path("small");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
    const std::string command = "mount -t tmpfs -o size=64k zezazu-full '" + mountPoint + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string file = mountPoint + "/full.png";
    const zztest::Bytes old(100, 'x');
    zztest::WriteFile(file, old);
    HGLOBAL dib = MakeCreateDib(24, 400, 400, 4);
    EXPECT_EQ(PNGWriteGraphicFile(file.c_str(), dib), 0);
    EXPECT_EQ(LastError(), ZEZAZU_ERR_WRITE);
    EXPECT_TRUE(FileExists(file) && zztest::ReadFile(file) == old) << "the earlier file changed";
    EXPECT_EQ(zztest::ListDirectory(mountPoint), std::vector<std::string>{"full.png"});
    GlobalFree(dib);
    EXPECT_EQ(std::system(("umount '" + mountPoint + "'").c_str()), 0);
}

// ---- Replacing an earlier file ----

ino_t InodeOf(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

mode_t ModeOf(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

TEST_F(PngWriter, ReplacesAnEarlierFileWithTheNewPngAndKeepsItsMode) {
    HGLOBAL dib = MakeCreateDib(8, 9, 7, 3);
    const std::string reference = Path("reference.png");
    ASSERT_EQ(PNGWriteGraphicFile(reference.c_str(), dib), 1);
    const mode_t umaskNow = umask(0);
    umask(umaskNow);
    EXPECT_EQ(ModeOf(reference) & 07777, 0666 & ~umaskNow) << "a new file as fopen makes it";

    for (mode_t mode : {0600, 0640, 0755, 02755}) {
        SCOPED_TRACE(mode);
        const std::string file = Path("earlier.png");
        zztest::WriteFile(file, zztest::Bytes(5000, 'x'));
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        const ino_t before = InodeOf(file);
        ASSERT_EQ(PNGWriteGraphicFile(file.c_str(), dib), 1) << "code " << LastError();
        EXPECT_EQ(zztest::ReadFile(file), zztest::ReadFile(reference));
        EXPECT_EQ(ModeOf(file) & 07777, mode);
        EXPECT_NE(InodeOf(file), before) << "not replaced by a rename";
        EXPECT_EQ(zztest::ListDirectory(dir), (std::vector<std::string>{"earlier.png", "reference.png"}));
        std::remove(file.c_str());
    }

    // A file that is not writable is refused as an open for writing refuses
    // it (root may write any file, and so may replace it).
    const std::string locked = Path("locked.png");
    zztest::WriteFile(locked, {'o', 'l', 'd'});
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    const WORD written = PNGWriteGraphicFile(locked.c_str(), dib);
    if (geteuid() == 0) {
        EXPECT_EQ(written, 1);
        EXPECT_EQ(zztest::ReadFile(locked), zztest::ReadFile(reference));
        EXPECT_EQ(ModeOf(locked) & 07777, 0444u);
    } else {
        EXPECT_EQ(written, 0);
        EXPECT_EQ(LastError(), ZEZAZU_ERR_CREATE);
        EXPECT_EQ(zztest::ReadFile(locked), (zztest::Bytes{'o', 'l', 'd'}));
    }
    GlobalFree(dib);
}

TEST_F(PngWriter, LinksAndDeepFoldersAreReplacedByARename) {
    HGLOBAL dib = MakeCreateDib(4, 5, 5, 9);
    const std::string reference = Path("reference.png");
    ASSERT_EQ(PNGWriteGraphicFile(reference.c_str(), dib), 1);
    const zztest::Bytes png = zztest::ReadFile(reference);
    const zztest::Bytes old(300, 'o');

    // A hard-linked file: the name written gets the new PNG, the other name
    // keeps the earlier file.
    const std::string first = Path("first.png"), second = Path("second.png");
    zztest::WriteFile(first, old);
    ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
    const ino_t shared = InodeOf(first);
    ASSERT_EQ(PNGWriteGraphicFile(first.c_str(), dib), 1);
    EXPECT_NE(InodeOf(first), shared);
    EXPECT_EQ(zztest::ReadFile(first), png);
    EXPECT_EQ(InodeOf(second), shared);
    EXPECT_EQ(zztest::ReadFile(second), old);

    // A symbolic link is followed: its final target, in another directory,
    // is replaced, and the link stays a link to it.
    const std::string elsewhere = Path("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    const std::string real = elsewhere + "/real.png", linkName = Path("link.png");
    zztest::WriteFile(real, old);
    ASSERT_EQ(symlink("elsewhere/real.png", linkName.c_str()), 0);
    const ino_t realBefore = InodeOf(real);
    ASSERT_EQ(PNGWriteGraphicFile(linkName.c_str(), dib), 1);
    struct stat status;
    ASSERT_EQ(lstat(linkName.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(zztest::ReadFile(real), png);
    EXPECT_NE(InodeOf(real), realBefore) << "the final target was not replaced by a rename";
    EXPECT_EQ(zztest::ListDirectory(elsewhere), std::vector<std::string>{"real.png"});

    // A dangling link, through a second link: the name it leads to is
    // created, and both links stay.
    const std::string dangling = Path("dangling.png"), chained = Path("chained.png");
    ASSERT_EQ(symlink("elsewhere/missing.png", dangling.c_str()), 0);
    ASSERT_EQ(symlink("dangling.png", chained.c_str()), 0);
    ASSERT_EQ(PNGWriteGraphicFile(chained.c_str(), dib), 1);
    for (const std::string& name : {dangling, chained}) {
        ASSERT_EQ(lstat(name.c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode)) << name;
    }
    EXPECT_EQ(zztest::ReadFile(elsewhere + "/missing.png"), png);

    // A name of its own that fits, in a directory so deep that a temporary
    // beside it would not fit in MAX_PATH bytes.
    std::string deep = Path(std::string(120, 'd'));
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    deep += "/" + std::string(MAX_PATH - 16 - deep.size() - 1, 'e');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    const std::string tight = deep + "/t.png";
    ASSERT_LT(tight.size(), std::size_t(MAX_PATH));
    zztest::WriteFile(tight, old);
    const ino_t tightBefore = InodeOf(tight);
    ASSERT_EQ(PNGWriteGraphicFile(tight.c_str(), dib), 1) << "code " << LastError();
    EXPECT_NE(InodeOf(tight), tightBefore);
    EXPECT_EQ(zztest::ReadFile(tight), png);
    EXPECT_EQ(zztest::ListDirectory(deep), std::vector<std::string>{"t.png"});

    EXPECT_EQ(zztest::ListDirectory(dir),
              (std::vector<std::string>{"chained.png", "dangling.png", std::string(120, 'd'),
                                        "elsewhere", "first.png", "link.png", "reference.png",
                                        "second.png"}));
    GlobalFree(dib);
}

// Sixteen writers of one hard-linked target at once, round after round,
// while a reader polls it: every read is one complete file (the earlier one
// or one writer's PNG), and afterwards the target is one writer's PNG and the
// other name still the earlier file.
TEST_F(PngWriter, SixteenWritersOfAHardLinkedTargetLeaveOneCompleteFile) {
    constexpr int kWriters = 16, kRounds = 30;
    std::vector<HGLOBAL> dibs;
    std::vector<zztest::Bytes> pngs;
    for (int i = 0; i < kWriters; ++i) {
        dibs.push_back(MakeCreateDib(24, 40 + i, 30, 100 + i));
        const std::string reference = Path("reference" + std::to_string(i) + ".png");
        ASSERT_EQ(PNGWriteGraphicFile(reference.c_str(), dibs.back()), 1);
        pngs.push_back(zztest::ReadFile(reference));
        std::remove(reference.c_str());
    }
    const zztest::Bytes old(3000, 'o');
    const std::string target = Path("target.png"), other = Path("other.png");
    int torn = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::remove(target.c_str());
        std::remove(other.c_str());
        zztest::WriteFile(target, old);
        ASSERT_EQ(link(target.c_str(), other.c_str()), 0);
        std::atomic<int> ready{0};
        std::atomic<bool> done{false};
        std::vector<std::thread> writers;
        std::atomic<int> failures{0};
        for (int i = 0; i < kWriters; ++i) {
            writers.emplace_back([&, i] {
                ++ready;
                while (ready < kWriters) std::this_thread::yield();
                if (PNGWriteGraphicFile(target.c_str(), dibs[std::size_t(i)]) != 1) ++failures;
            });
        }
        std::thread reader([&] {
            while (!done) {
                const zztest::Bytes now = zztest::ReadFile(target);
                if (now != old && std::find(pngs.begin(), pngs.end(), now) == pngs.end()) ++torn;
            }
        });
        for (std::thread& writer : writers) writer.join();
        done = true;
        reader.join();
        EXPECT_EQ(failures, 0) << "round " << round;
        const zztest::Bytes final = zztest::ReadFile(target);
        EXPECT_NE(std::find(pngs.begin(), pngs.end(), final), pngs.end()) << "round " << round;
        EXPECT_EQ(zztest::ReadFile(other), old) << "round " << round;
        EXPECT_EQ(zztest::ListDirectory(dir), (std::vector<std::string>{"other.png", "target.png"}))
            << "round " << round;
    }
    EXPECT_EQ(torn, 0) << "reads that were no complete file";
    for (HGLOBAL dib : dibs) GlobalFree(dib);
}

// Runs `work` as an unprivileged user in a child (the test runs as root);
// returns its exit status, 90 when the user cannot be switched.
template <typename Work>
int AsAnotherUser(Work work) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
        _exit(work());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(PngWriter, AWritableFileInADirectoryClosedToNewFilesIsRefused) {
    // Only root can hand the test to another user, and only another user
    // meets the directory's permissions (root passes them all).  Nothing
    // could be written there that a failure would not cost, so nothing is.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    HGLOBAL dib = MakeCreateDib(8, 3, 3, 6);
    const std::string closed = Path("closed"), file = closed + "/picture.png";
    ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
    const zztest::Bytes old(50, 'o');
    zztest::WriteFile(file, old);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const ino_t before = InodeOf(file);
    EXPECT_EQ(AsAnotherUser([&] {
                  return PNGWriteGraphicFile(file.c_str(), dib) == 1 ? 0 : LastError();
              }),
              ZEZAZU_ERR_CREATE)
        << "90: cannot switch user; 0: written";
    EXPECT_EQ(InodeOf(file), before);
    EXPECT_EQ(zztest::ReadFile(file), old);
    EXPECT_EQ(zztest::ListDirectory(closed), std::vector<std::string>{"picture.png"});
    GlobalFree(dib);
}

TEST_F(PngWriter, AFifoIsWrittenInPlaceAndOneWithoutAReaderFailsAtOnce) {
    // A pipe cannot be renamed over: its reader gets the PNG itself.
    HGLOBAL dib = MakeCreateDib(24, 6, 4, 2);
    const std::string reference = Path("reference.png");
    ASSERT_EQ(PNGWriteGraphicFile(reference.c_str(), dib), 1);
    const std::string fifo = Path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Without a reader: code 6 at once, not a wait for ever.
    EXPECT_EQ(PNGWriteGraphicFile(fifo.c_str(), dib), 0);
    EXPECT_EQ(LastError(), ZEZAZU_ERR_CREATE);
    // The reader is there before the write begins, and a writer end of our
    // own keeps the FIFO from reading as ended before the filter opens its
    // end; it is closed once the filter has written and closed.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int ours = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(ours, 0);
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    zztest::Bytes received;
    std::thread drain([&] {
        unsigned char buffer[4096];
        for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;)
            received.insert(received.end(), buffer, buffer + got);
    });
    EXPECT_EQ(PNGWriteGraphicFile(fifo.c_str(), dib), 1);
    close(ours);
    drain.join();
    close(reader);
    EXPECT_EQ(received, zztest::ReadFile(reference));
    EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
    EXPECT_EQ(zztest::ListDirectory(dir), (std::vector<std::string>{"pipe", "reference.png"}));
    GlobalFree(dib);
}

TEST_F(PngWriter, AFailedWriteToADeviceLeavesTheDevice) {
    // A node of the device behind /dev/full takes the file open and fails
    // every write: a write error, and a name that is not a file of ours to
    // remove.  The node is made in a temporary folder, so that a fault here
    // can never take the system's own device away.
    zztest::TempDir dir;
    const std::string device = dir.Path("full");
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here (not root?)";
    int probe = open(device.c_str(), O_WRONLY);
    if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here (nodev?)";
    close(probe);
    HGLOBAL dib = MakeCreateDib(24, 2, 2, 5);
    EXPECT_EQ(PNGWriteGraphicFile(device.c_str(), dib), 0);
    EXPECT_EQ(LastError(), ZEZAZU_ERR_WRITE);
    struct stat after;
    EXPECT_EQ(stat(device.c_str(), &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    GlobalFree(dib);
}

}  // namespace
