// SPDX-License-Identifier: Zlib
// The probe and the reader: PngSuite conformance against independently
// computed DIBs, the depth and palette rules, the acceptance rules on crafted
// files, and the limits of the DIB's data model.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "byteorder.h"
#include "dibkit.h"
#include "pngaccept.h"
#include "testsupport.h"
#include "lasterror.h"

namespace {

using zztest::Bytes;
using zztest::Chunk;
using zztest::DibView;

// ---- PngSuite conformance ----

struct ReferenceDib {
    // The file's name in the suite's directory, extension included. It also becomes the test's
    // name through CaseName, so two lines with the same stem would clash.
    std::string name;
    // Bytes of the whole DIB block: header, colour table and padded rows together.
    std::size_t size;
    // zlib's crc32 over the same bytes. A change in any header field, table entry or padding byte
    // therefore shows, not just a change in the pixels.
    std::uint32_t crc;
};

// Reads the reference list as triples separated by white space: name, size in decimal, CRC in
// hexadecimal. Reading stops at the first triple that is not complete, and a list that cannot be
// opened gives an empty vector.
std::vector<ReferenceDib> LoadReferences() {
    std::vector<ReferenceDib> references;
    std::ifstream in(zztest::DataPath("pngsuite/reference.txt"));
    ReferenceDib ref;
    std::string crc;
    while (in >> ref.name >> ref.size >> crc) {
        // The CRC is extracted as a string and converted here because a plain extraction into an
        // integer would read the digits as decimal. stoul throws on a field that does not begin
        // with a hexadecimal digit.
        ref.crc = std::uint32_t(std::stoul(crc, nullptr, 16));
        references.push_back(ref);
    }
    return references;
}

// Makes a test name from a file name: GoogleTest takes letters, digits and underscores in a
// parameter's name. The part from the first dot on is dropped, so "basn0g01.png" gives "basn0g01";
// a name without a dot is kept whole, since substr accepts npos as a length.
std::string CaseName(const std::string& file) {
    std::string name = file.substr(0, file.find('.'));
    // The cast below is needed because isalnum is undefined for a negative char, which a byte
    // above 127 can be where char is signed.
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class PngSuiteValid : public testing::TestWithParam<ReferenceDib> {};

// Reads one suite file whole, compares the block with the reference, then probes the same file and
// derives the expected probe from the block just checked. The probe thus needs no reference of its
// own: it must equal the start of the full DIB.
TEST_P(PngSuiteValid, ReadsToTheReferenceDibAndProbesItsHeader) {
    const ReferenceDib& ref = GetParam();
    const std::string path = zztest::DataPath("pngsuite/" + ref.name);
    // Taken before the first call and compared at the very end, after both handles are freed, so a
    // block left behind by either the read or the probe fails the test.
    const std::size_t blocksBefore = zztest::LiveBlocks();

    HGLOBAL dib = PNGReadGraphicFile(path.c_str());
    ASSERT_NE(dib, nullptr) << "code " << zztest::LastError();
    EXPECT_EQ(zztest::LastError(), 0);
    // Copies the contents out, so the comparisons below still have the bytes after the handle is
    // freed.
    Bytes block = zztest::DibBytes(dib);
    EXPECT_EQ(zztest::LockedBlocks(), 0u) << "the returned DIB is unlocked";
    EXPECT_EQ(GlobalFree(dib), nullptr);
    // Fatal on a mismatch: the code further down slices the block by offsets that hold only if the
    // size is right.
    ASSERT_EQ(block.size(), ref.size);
    // Zero is the starting value of zlib's crc32, so this is the CRC of the block taken in one
    // piece.
    EXPECT_EQ(std::uint32_t(crc32(0, block.data(), uInt(block.size()))), ref.crc)
        << "the DIB differs from the reference; tests/scripts/pngsuite_reference.py "
        << ref.name << " writes the expected block";

    // The probe gives the same header (without the image size) and table.
    HGLOBAL info = PNGGetFileInformation(path.c_str());
    ASSERT_NE(info, nullptr) << "code " << zztest::LastError();
    Bytes probed = zztest::DibBytes(info);
    EXPECT_EQ(GlobalFree(info), nullptr);
    DibView full(block);
    // 40 bytes of BITMAPINFOHEADER and 4 for each RGBQUAD. With 256 colours that is 40 + 1024 =
    // 1064 bytes; with biClrUsed at 0 the probe is the bare header.
    const std::size_t headerAndTable = 40 + 4 * std::size_t(full.header().biClrUsed);
    ASSERT_EQ(probed.size(), headerAndTable);
    Bytes expected(block.begin(), block.begin() + long(headerAndTable));
    // Offset 20 follows biSize, biWidth and biHeight (4 bytes each), biPlanes and biBitCount (2
    // each) and biCompression (4). The full DIB carries an image size there and the probe carries
    // 0, so the field is cleared before the comparison.
    std::memset(&expected[20], 0, 4);  // biSizeImage
    EXPECT_EQ(probed, expected);
    EXPECT_EQ(zztest::LiveBlocks(), blocksBefore);
}

INSTANTIATE_TEST_SUITE_P(PngSuite, PngSuiteValid, testing::ValuesIn(LoadReferences()),
                         [](const testing::TestParamInfo<ReferenceDib>& info) {
                             return CaseName(info.param.name);
                         });

class PngSuiteCorrupt : public testing::TestWithParam<std::string> {};

// A damaged file must give a null handle and code 2. The two counts show that whatever had been
// allocated or locked before the damage was met has been released again.
TEST_P(PngSuiteCorrupt, IsRefusedWithCode2AndLeavesNothing) {
    const std::string path = zztest::DataPath("pngsuite/" + GetParam());
    const std::size_t blocksBefore = zztest::LiveBlocks();
    EXPECT_EQ(PNGReadGraphicFile(path.c_str()), nullptr);
    EXPECT_EQ(zztest::LastError(), 2);
    EXPECT_EQ(zztest::LiveBlocks(), blocksBefore);
    EXPECT_EQ(zztest::LockedBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    PngSuite, PngSuiteCorrupt,
    testing::Values("xc1n0g08.png", "xc9n2c08.png", "xcrn0g04.png", "xcsn0g01.png",
                    "xd0n2c08.png", "xd3n2c08.png", "xd9n2c08.png", "xdtn0g01.png",
                    "xhdn0g08.png", "xlfn0g04.png", "xs1n0g01.png", "xs2n0g01.png",
                    "xs4n0g01.png", "xs7n0g01.png"),
    [](const testing::TestParamInfo<std::string>& info) { return CaseName(info.param); });

// The suite holds each basic image twice, under names that differ in the fourth letter.
// Interlacing changes the order of the pixels in the file and not the picture, so both DIBs must
// be equal byte for byte, headers included.
TEST(PngSuite, InterlacedFilesGiveTheDibsOfTheirNonInterlacedTwins) {
    for (const ReferenceDib& ref : LoadReferences()) {
        if (ref.name.compare(0, 4, "basi") != 0) continue;
        // Keeps everything behind the prefix: "basi0g01.png" is compared with "basn0g01.png".
        std::string twin = "basn" + ref.name.substr(4);
        HGLOBAL a = PNGReadGraphicFile(zztest::DataPath("pngsuite/" + ref.name).c_str());
        HGLOBAL b = PNGReadGraphicFile(zztest::DataPath("pngsuite/" + twin).c_str());
        ASSERT_NE(a, nullptr) << ref.name;
        ASSERT_NE(b, nullptr) << twin;
        EXPECT_EQ(zztest::DibBytes(a), zztest::DibBytes(b)) << ref.name << " vs " << twin;
        GlobalFree(a);
        GlobalFree(b);
    }
}

// Reads `png` through a FIFO, as from a pipe: nothing can be read twice.
HGLOBAL ThroughFifo(const Bytes& png, HGLOBAL (*WINAPI operation)(const char*)) {
    // Lives until the function returns, so the pipe's directory outlasts both the reader and the
    // writer thread.
    zztest::TempDir dir;
    const std::string fifo = dir.Path("pipe.png");
    // Without a pipe there is nothing to read, and the null handle makes the caller's assertion
    // fail.
    if (mkfifo(fifo.c_str(), 0600) != 0) return nullptr;
    // A reader that stops early (the probe) closes the pipe on the writer.
    std::signal(SIGPIPE, SIG_IGN);
    // The writer needs its own thread: opening a FIFO for writing blocks until someone opens it
    // for reading, and the other way round, so a single thread would wait for itself. With SIGPIPE
    // ignored, a write to a closed pipe returns an error here instead of ending the process.
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (std::size_t at = 0; at < png.size();) {
            // A write to a pipe may take fewer bytes than it is offered, so the loop advances by
            // what was accepted.
            ssize_t n = write(fd, png.data() + at, png.size() - at);
            // Ends the loop when the reader has closed its end, which is expected of the probe and
            // not a failure of the test.
            if (n <= 0) break;
            at += std::size_t(n);
        }
        // Closing is what gives the reader its end of file; a reader that asks for more than the
        // file holds would otherwise wait for ever.
        close(fd);
    });
    HGLOBAL dib = operation(fifo.c_str());
    // The thread refers to `png`, `fifo` and this function's frame, so it has to finish before the
    // function returns.
    writer.join();
    return dib;
}

// The reader may not seek or read a part twice, and this holds it to that: the same bytes through
// a FIFO must give the same DIB as the file on disk, for the read and for the probe.
TEST(PngSuite, FilesReadThroughAPipeGiveTheDibsOfTheFiles) {
    for (const ReferenceDib& ref : LoadReferences()) {
        SCOPED_TRACE(ref.name);
        const std::string path = zztest::DataPath("pngsuite/" + ref.name);
        for (auto operation : {PNGReadGraphicFile, PNGGetFileInformation}) {
            HGLOBAL fromFile = operation(path.c_str());
            HGLOBAL fromPipe = ThroughFifo(zztest::ReadFile(path), operation);
            ASSERT_NE(fromPipe, nullptr) << "code " << zztest::LastError();
            EXPECT_EQ(zztest::DibBytes(fromPipe), zztest::DibBytes(fromFile));
            GlobalFree(fromFile);
            GlobalFree(fromPipe);
        }
    }
}

// ---- the probe's depth rule and colour tables ----

struct ProbeCase {
    const char* file;
    // The depth of the DIB, which differs from the file's where the DIB has no such format.
    WORD bitCount;
    // Entries in the colour table, the padded ones included; 0 for the depths without a table.
    DWORD colors;
};

class ProbeDepth : public testing::TestWithParam<ProbeCase> {};

// Checks the mapping from a file's format to the DIB's depth by the probe alone. The size of the
// block is checked against the table size as well, so a header that announces 16 colours must be
// followed by 64 bytes of table.
TEST_P(ProbeDepth, GivesTheDibDepthAndTableSize) {
    const ProbeCase& c = GetParam();
    HGLOBAL info = PNGGetFileInformation(zztest::DataPath(std::string("pngsuite/") + c.file).c_str());
    ASSERT_NE(info, nullptr);
    Bytes block = zztest::DibBytes(info);
    GlobalFree(info);
    DibView dib(block);
    EXPECT_EQ(dib.header().biBitCount, c.bitCount);
    EXPECT_EQ(dib.header().biClrUsed, c.colors);
    EXPECT_EQ(dib.header().biSizeImage, 0u);
    EXPECT_EQ(block.size(), 40 + 4 * c.colors);
}

// Grey and palette files keep 1, 4 and 8 bits, while 2 bits widen to 4. Grey of 16 bits and grey
// with 8-bit alpha become 24 bits. The formats that give 32 bits are RGB of 16 bits, grey with
// 16-bit alpha, and RGB with alpha at either depth.
INSTANTIATE_TEST_SUITE_P(PngSuite, ProbeDepth,
                         testing::Values(ProbeCase{"basn0g01.png", 1, 2},
                                         ProbeCase{"basn0g02.png", 4, 16},
                                         ProbeCase{"basn0g04.png", 4, 16},
                                         ProbeCase{"basn0g08.png", 8, 256},
                                         ProbeCase{"basn0g16.png", 24, 0},
                                         ProbeCase{"basn2c08.png", 24, 0},
                                         ProbeCase{"basn2c16.png", 32, 0},
                                         ProbeCase{"basn3p01.png", 1, 2},
                                         ProbeCase{"basn3p02.png", 4, 16},
                                         ProbeCase{"basn3p04.png", 4, 16},
                                         ProbeCase{"basn3p08.png", 8, 256},
                                         ProbeCase{"basn4a08.png", 24, 0},
                                         ProbeCase{"basn4a16.png", 32, 0},
                                         ProbeCase{"basn6a08.png", 32, 0},
                                         ProbeCase{"basn6a16.png", 32, 0}),
                         [](const testing::TestParamInfo<ProbeCase>& info) {
                             return CaseName(info.param.file);
                         });

// The raw bytes of a suite file, the starting point for the crafted variants further down.
Bytes SuiteFile(const std::string& name) { return zztest::ReadFile(zztest::DataPath("pngsuite/" + name)); }

// Writes `png` into a temporary file and runs `operation` on it.
struct CraftedFile {
    // The file is written while the object is constructed, so its path can be handed to the reader
    // at once.
    explicit CraftedFile(const Bytes& png) : path(dir.Path("crafted.png")) {
        zztest::WriteFile(path, png);
    }
    // Must stay declared before `path`: members are initialised in the order of their declaration,
    // and the constructor builds `path` from this one.
    zztest::TempDir dir;
    std::string path;
};

// The probe's header and colour table of a file, written out by hand: the
// table as RGBQUADs, 2^depth entries, zero beyond the file's colours.
TEST(Probe, GivesTheHeaderAndColourTable) {
    // Fills a table up to 64 bytes, which is 16 entries of 4 bytes, with zeros: the full table of
    // a 4-bit DIB whatever number of colours the file has.
    auto padded = [](Bytes table) {
        table.resize(64, 0);
        return table;
    };
    // Three entries in the file's order of red, green, blue. The first, 10 20 30, must appear in
    // the table as 30 20 10 0.
    const Chunk plte = zztest::MakeChunk("PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90});
    const struct {
        const char* name;
        Bytes png;
        LONG width, height;
        WORD bitCount;
        DWORD colors;
        // The bytes expected behind the 40-byte header.
        Bytes table;
    } cases[] = {
        {"1-bit grey: black and white", zztest::MakePng(3, 2, 1, 0, {{0xA0}, {0x40}}), 3, 2, 1, 2,
         {0, 0, 0, 0, 255, 255, 255, 0}},
        {"2-bit grey: four greys, then zero entries", SuiteFile("basn0g02.png"), 32, 32, 4, 16,
         padded({0, 0, 0, 0, 0x54, 0x54, 0x54, 0, 0xA8, 0xA8, 0xA8, 0, 0xFF, 0xFF, 0xFF, 0})},
        // Nothing beyond the file's palette is read.
        {"three palette entries at 4 bits: padded, in RGBQUAD order",
         zztest::MakePng(2, 1, 4, 3, {{0x12}}, {plte}), 2, 1, 4, 16,
         padded({30, 20, 10, 0, 60, 50, 40, 0, 90, 80, 70, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CraftedFile file(c.png);
        HGLOBAL info = PNGGetFileInformation(file.path.c_str());
        ASSERT_NE(info, nullptr);
        Bytes block = zztest::DibBytes(info);
        GlobalFree(info);
        // Fatal on a mismatch, since the table is sliced out from offset 40 below.
        ASSERT_EQ(block.size(), 40 + c.table.size());
        DibView dib(block);
        EXPECT_EQ(dib.header().biWidth, c.width);
        EXPECT_EQ(dib.header().biHeight, c.height);
        EXPECT_EQ(dib.header().biBitCount, c.bitCount);
        // For the palette file this is 16 and not 3: the field counts the entries of the padded
        // table, not the colours that the file names.
        EXPECT_EQ(dib.header().biClrUsed, c.colors);
        EXPECT_EQ(dib.header().biSizeImage, 0u);
        EXPECT_EQ(Bytes(block.begin() + 40, block.end()), c.table);
    }
}

// One file serves for both calls: its chunks up to the image data are intact and the compressed
// stream stops halfway. The probe must succeed on it and the reader must refuse it, which shows
// that the probe's answer does not depend on the pixels.
TEST(Probe, StopsBeforeTheImageData) {
    Bytes png = zztest::ReadFile(zztest::DataPath("pngsuite/basn2c08.png"));
    std::vector<Chunk> chunks = zztest::ParseChunks(png);
    for (Chunk& chunk : chunks)
        if (chunk.type == "IDAT") chunk.data.resize(chunk.data.size() / 2);
    CraftedFile file(zztest::AssemblePng(chunks));
    HGLOBAL info = PNGGetFileInformation(file.path.c_str());
    EXPECT_NE(info, nullptr);
    EXPECT_EQ(zztest::LastError(), 0);
    GlobalFree(info);
    EXPECT_EQ(PNGReadGraphicFile(file.path.c_str()), nullptr);
    EXPECT_EQ(zztest::LastError(), 2);
}

// A directory opens as a stream on Linux, where its first read fails: a
// file that is not a PNG.  Windows refuses to open it.
#ifdef _WIN32
constexpr std::uint16_t kDirectoryCode = 1;
#else
constexpr std::uint16_t kDirectoryCode = 2;
#endif

// Code 1 stands for a file that cannot be opened and code 2 for one that opens but is not a PNG.
// An empty file belongs to the second kind, although it has no byte that could be wrong.
TEST(ProbeAndRead, MissingAndNonPngFilesFailWithTheirCodes) {
    zztest::TempDir dir;
    const std::string text = dir.Path("notes.txt");
    zztest::WriteFile(text, Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string empty = dir.Path("empty.png");
    zztest::WriteFile(empty, {});
    struct {
        std::string path;
        std::uint16_t code;
    } cases[] = {{dir.Path("missing.png"), 1}, {dir.path, kDirectoryCode}, {text, 2}, {empty, 2}};
    for (auto& c : cases) {
        for (auto operation : {PNGGetFileInformation, PNGReadGraphicFile}) {
            EXPECT_EQ(operation(c.path.c_str()), nullptr) << c.path;
            EXPECT_EQ(zztest::LastError(), c.code) << c.path;
        }
    }
    // A null name is reported like a file that cannot be opened.
    EXPECT_EQ(PNGReadGraphicFile(nullptr), nullptr);
    EXPECT_EQ(zztest::LastError(), 1);
}

// The error is state that outlives a call, so a success has to reset it; otherwise a caller that
// looks at the code afterwards would see an old failure.
TEST(ProbeAndRead, SuccessClearsTheLastError) {
    const std::string good = zztest::DataPath("pngsuite/basn0g08.png");
    for (auto operation : {PNGGetFileInformation, PNGReadGraphicFile}) {
        // Sets the error anew in each round. Without it the second operation would start from the
        // 0 that the first one left and the check would prove nothing.
        EXPECT_EQ(PNGReadGraphicFile("/nonexistent/file.png"), nullptr);
        ASSERT_EQ(zztest::LastError(), 1);
        HGLOBAL dib = operation(good.c_str());
        EXPECT_NE(dib, nullptr);
        EXPECT_EQ(zztest::LastError(), 0);
        GlobalFree(dib);
    }
}

// ---- the reader's pixel layout ----

Bytes ReadDib(const Bytes& png) {
    // Shared by most tests below. An empty result stands for a refused file, which no real DIB can
    // be confused with since its header alone is 40 bytes; the caller can still ask LastError for
    // the code.
    CraftedFile file(png);
    HGLOBAL dib = PNGReadGraphicFile(file.path.c_str());
    if (!dib) return {};
    Bytes block = zztest::DibBytes(dib);
    GlobalFree(dib);
    return block;
}

// The smallest image that shows both the order of the rows and their padding. Two pixels take 2
// bytes and are padded to a stride of 4, so the block is 40 bytes of header, 256 x 4 of table and
// 2 x 4 of rows.
TEST(Read, GreyTwoByTwoLandsBottomUpWithAGreyRamp) {
    Bytes block = ReadDib(zztest::MakePng(2, 2, 8, 0, {{0, 255}, {128, 64}}));
    ASSERT_EQ(block.size(), 40u + 1024u + 8u);
    DibView dib(block);
    // The first row in memory is the last line of the image, with its two padding bytes at zero.
    EXPECT_EQ(Bytes(dib.row(0), dib.row(0) + 4), (Bytes{128, 64, 0, 0}));
    EXPECT_EQ(Bytes(dib.row(1), dib.row(1) + 4), (Bytes{0, 255, 0, 0}));
    for (int i = 0; i < 256; ++i) {
        // Grey samples are used as indices, so entry i has to be grey i for the picture to keep
        // its shades.
        RGBQUAD q = dib.color(i);
        ASSERT_TRUE(q.rgbRed == i && q.rgbGreen == i && q.rgbBlue == i && q.rgbReserved == 0) << i;
    }
}

struct PixelCase {
    const char* name;
    // The colour types are PNG's numbers: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with
    // alpha.
    int bitDepth, colorType;
    Bytes row;        // one PNG row
    Bytes dibRow;     // the DIB row it must become, padding included
    std::uint32_t width = 0;  // 0: as many pixels as the row holds
};

class ReadPixels : public testing::TestWithParam<PixelCase> {};

// Builds an image of one line from the case and compares its DIB row whole. The expected bytes are
// written out by hand, so the test does not repeat the reader's arithmetic.
TEST_P(ReadPixels, BecomeTheDibsPixelBytes) {
    const PixelCase& c = GetParam();
    std::vector<Chunk> extra;
    // A palette image needs a PLTE to be valid. Sixteen entries cover each index that 2 or 4 bits
    // can hold; their colours are not looked at here.
    if (c.colorType == 3) extra.push_back(zztest::MakeChunk("PLTE", Bytes(3 * 16, 7)));
    const unsigned channels = c.colorType == 2 ? 3 : c.colorType == 4 ? 2 : c.colorType == 6 ? 4 : 1;
    // Derived from the row where the case gives no width: 4 bytes of 16-bit grey are 32 bits,
    // hence 2 pixels. A case names its width when the row ends in unused bits, which this division
    // would count as pixels.
    const std::uint32_t width =
        c.width ? c.width : std::uint32_t(c.row.size() * 8 / (unsigned(c.bitDepth) * channels));
    Bytes block = ReadDib(zztest::MakePng(width, 1, c.bitDepth, c.colorType, {c.row}, extra));
    ASSERT_FALSE(block.empty()) << "code " << zztest::LastError();
    DibView dib(block);
    // The stride is compared first because the row is then read over that length. The expected row
    // includes its padding, so stray bits there fail too.
    ASSERT_EQ(dib.stride(), c.dibRow.size());
    EXPECT_EQ(Bytes(dib.row(0), dib.row(0) + dib.stride()), c.dibRow);
}

// Two-bit samples become nibbles of the same value, unscaled: 0x1B holds 0, 1, 2, 3 and gives 0x01
// 0x23, the shade coming from the table. With five pixels, 0xE4 0xFF holds 3, 2, 1, 0, 3 and then
// set bits that belong to no pixel, so the third byte must be 0x30 and not 0x33. Samples of 16
// bits keep their high byte, as 0x1234 gives 0x12.
INSTANTIATE_TEST_SUITE_P(
    Formats, ReadPixels,
    testing::Values(
        PixelCase{"Rgb8RedIsBgr", 8, 2, {255, 0, 0}, {0, 0, 255, 0}},
        PixelCase{"Rgba8", 8, 6, {1, 2, 3, 4}, {3, 2, 1, 4}},
        PixelCase{"Rgba16HighBytes", 16, 6, {0x11, 0x01, 0x22, 0x02, 0x33, 0x03, 0x44, 0x04},
                  {0x33, 0x22, 0x11, 0x44}},
        PixelCase{"Rgb16GetsOpaqueAlpha", 16, 2, {0xAB, 0xFF, 0xCD, 0x00, 0xEF, 0x80},
                  {0xEF, 0xCD, 0xAB, 0xFF}},
        PixelCase{"Grey16ToBgr", 16, 0, {0x12, 0x34, 0xFE, 0xDC}, {0x12, 0x12, 0x12, 0xFE, 0xFE, 0xFE, 0, 0}},
        PixelCase{"GreyAlpha8DropsAlpha", 8, 4, {0x40, 0x99, 0x80, 0x00}, {0x40, 0x40, 0x40, 0x80, 0x80, 0x80, 0, 0}},
        PixelCase{"GreyAlpha16KeepsAlpha", 16, 4, {0x40, 1, 0x99, 2}, {0x40, 0x40, 0x40, 0x99}},
        PixelCase{"Grey2ToNibbles", 2, 0, {0x1B}, {0x01, 0x23, 0, 0}},
        PixelCase{"Palette2", 2, 3, {0xE4, 0xC0}, {0x32, 0x10, 0x30, 0}},
        // Five pixels: the bits after the last pixel are set in the file and
        // must not reach the DIB.
        PixelCase{"Palette2OddWidthDropsPaddingBits", 2, 3, {0xE4, 0xFF}, {0x32, 0x10, 0x30, 0}, 5},
        PixelCase{"Grey2SixPixels", 2, 0, {0x1B, 0xBF}, {0x01, 0x23, 0x23, 0}, 6},
        PixelCase{"Grey1", 1, 0, {0x81}, {0x81, 0, 0, 0}},
        PixelCase{"Palette4", 4, 3, {0x1F}, {0x1F, 0, 0, 0}}),
    [](const testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// The widened formats at widths around the widening's 16-pixel blocks (64
// pixels for 2 bits), so that whole blocks and the pixels right of them
// both occur, with the samples of a hash so that every byte position is
// checked against the pixel rule.
struct WideCase {
    const char* name;
    int bitDepth, colorType;
};

class ReadWideRows : public testing::TestWithParam<WideCase> {};

// Recomputes each row with a plain loop over the pixels and compares it with the reader's. Any
// path that treats many pixels at once has to agree with this loop at each width, also where a few
// pixels are left over.
TEST_P(ReadWideRows, WidenEveryPixel) {
    const WideCase& c = GetParam();
    // Covers the colour types in the list below; RGB with alpha, which has four channels, is not
    // among them.
    const unsigned channels = c.colorType == 2 ? 3 : c.colorType == 4 ? 2 : 1;
    const unsigned sampleBytes = c.bitDepth == 16 ? 2 : 1;
    std::vector<Chunk> extra;
    // Four entries are enough, as a palette image in this test has 2 bits a pixel.
    if (c.colorType == 3) extra.push_back(zztest::MakeChunk("PLTE", Bytes(3 * 4, 9)));
    for (std::uint32_t width : {1u, 15u, 16u, 17u, 31u, 33u, 63u, 64u, 65u, 127u, 129u, 200u, 257u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        // Rounds up to whole bytes: 15 pixels of 2 bits are 30 bits and take 4 bytes, the last of
        // them with 2 unused bits.
        const std::size_t rowBytes = (std::size_t(width) * channels * unsigned(c.bitDepth) + 7) / 8;
        std::vector<Bytes> rows(3, Bytes(rowBytes));
        // Seeded by the width, so each width has its own samples and a failure repeats exactly.
        // The arithmetic is unsigned and wraps by definition.
        std::uint32_t h = width * 2654435761u;
        // The state runs on from one row to the next, so the three rows differ and a row in the
        // wrong place is noticed. The top byte is taken because the low bits of such a generator
        // repeat after a short period.
        for (Bytes& row : rows)
            for (std::uint8_t& byte : row) byte = std::uint8_t((h = h * 1103515245u + 12345u) >> 24);
        Bytes block = ReadDib(zztest::MakePng(width, 3, c.bitDepth, c.colorType, rows, extra));
        ASSERT_FALSE(block.empty()) << "code " << zztest::LastError();
        DibView dib(block);
        // Taken from the DIB itself and then used to place the pixels. That this depth is the
        // right one for the format is what ProbeDepth checks for the probe.
        const unsigned depth = dib.header().biBitCount;
        for (std::uint32_t line = 0; line < 3; ++line) {
            const Bytes& in = rows[line];
            const std::uint8_t* out = dib.row(2 - line);
            // Starts as zeros over the whole stride, so the padding and an unused last nibble must
            // be zero in the DIB, though the file's unused bits may be set.
            Bytes expected(dib.stride(), 0);
            for (std::uint32_t x = 0; x < width; ++x) {
                if (c.bitDepth == 2) {
                    // The leftmost pixel lies in the highest bits. Pixel 5 is in byte 1 with a
                    // shift of 6 - 2 x 1 = 4; being odd, it goes into the low nibble of output
                    // byte 2.
                    unsigned v = (in[x / 4] >> (6 - 2 * (x % 4))) & 3;
                    expected[x / 2] |= std::uint8_t(x % 2 ? v : v << 4);
                    continue;
                }
                // The high byte of each sample, as the 8-bit reader sees it.
                auto sample = [&](unsigned channel) {
                    // PNG stores 16-bit samples with the high byte first, so the first byte of a
                    // sample is the one that the DIB keeps.
                    return in[(std::size_t(x) * channels + channel) * sampleBytes];
                };
                // Whole bytes here, since the 2-bit formats have left the loop body above: 3 a
                // pixel at 24 bits, 4 at 32.
                std::uint8_t* to = &expected[std::size_t(x) * depth / 8];
                if (c.colorType == 2) {
                    // Blue first, as the DIB wants it. The fourth byte is the opaque alpha given
                    // to 16-bit RGB, the one RGB format in this test.
                    to[0] = sample(2), to[1] = sample(1), to[2] = sample(0), to[3] = 0xFF;
                } else {
                    // Grey is repeated in all three colours. The alpha sample survives at 32 bits,
                    // which is 16-bit grey with alpha; the 8-bit form becomes 24 bits and loses
                    // it.
                    to[0] = to[1] = to[2] = sample(0);
                    if (depth == 32) to[3] = sample(1);
                }
            }
            ASSERT_EQ(Bytes(out, out + dib.stride()), expected) << "line " << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ReadWideRows,
    testing::Values(WideCase{"Grey2", 2, 0}, WideCase{"Palette2", 2, 3},
                    WideCase{"Grey16", 16, 0}, WideCase{"GreyAlpha8", 8, 4},
                    WideCase{"GreyAlpha16", 16, 4}, WideCase{"Rgb16", 16, 2}),
    [](const testing::TestParamInfo<WideCase>& info) { return std::string(info.param.name); });

// ---- acceptance rules, on crafted variants of real files ----
//
// Each row is a file that breaks a rule and is refused with code 2, or one
// that libpng reads with a warning and that must read; for those, `plain` is
// the same file without the fault, whose DIB the read must give.

// Inserts `chunk` before the first chunk of type `before`.
Bytes InsertBefore(const Bytes& png, const std::string& before, const Chunk& chunk) {
    // If no chunk has the type, the file comes back with the same chunks. Several insertions
    // before the same chunk stay in the order of the calls: each new one lands behind the one
    // inserted before it.
    std::vector<Chunk> chunks = zztest::ParseChunks(png);
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == before) {
            chunks.insert(chunks.begin() + long(i), chunk);
            // Required and not just a saving: the insertion moves the chunk that matched one place
            // on, so the loop would find it again at the next index and go on inserting.
            break;
        }
    return zztest::AssemblePng(chunks);
}

// Marks the chunks of the type and leaves the wrong checksum to AssemblePng. The data stays
// correct, so a refusal can come from the checksum alone.
Bytes BreakCrc(const Bytes& png, const std::string& type) {
    std::vector<Chunk> chunks = zztest::ParseChunks(png);
    for (Chunk& chunk : chunks)
        if (chunk.type == type) chunk.badCrc = true;
    return zztest::AssemblePng(chunks);
}

// The file with the length field of its first chunk of `type` set to
// `length`, the rest of the bytes as they were.
Bytes WithChunkLength(Bytes png, const std::string& type, std::uint32_t length) {
    // Starts behind the 8 bytes of the PNG signature and walks from chunk to chunk.
    std::size_t at = 8;
    for (const Chunk& chunk : zztest::ParseChunks(png)) {
        if (chunk.type == type) {
            // The length is the first field of a chunk and is not covered by its checksum, so this
            // changes nothing else that could be objected to.
            zezazu::StoreBigEndian32(&png[at], length);
            break;
        }
        // A chunk takes 12 bytes besides its data: length, type and checksum, 4 each.
        at += 12 + chunk.data.size();
    }
    return png;
}

// The data of the first IDAT chunk alone; empty for a file without one.
Bytes IdatCopy(const Bytes& png) {
    for (const Chunk& chunk : zztest::ParseChunks(png))
        if (chunk.type == "IDAT") return chunk.data;
    return {};
}

// The file with its image data (all IDAT chunks joined) split again into
// chunks that start at the given offsets of the data; `extra` is appended to
// the last chunk.
Bytes RechunkImageData(const Bytes& png, std::vector<std::size_t> cuts, const Bytes& extra = {}) {
    std::vector<Chunk> chunks = zztest::ParseChunks(png), out;
    Bytes data;
    for (const Chunk& chunk : chunks)
        if (chunk.type == "IDAT") data.insert(data.end(), chunk.data.begin(), chunk.data.end());
    // With 0 in front and the total size behind, each pair of neighbours bounds one chunk: cuts at
    // 3 and 7 in 10 bytes give chunks of 3, 4 and 3 bytes. The offsets must ascend and stay within
    // the data, as they are used for iterators unchecked.
    cuts.insert(cuts.begin(), 0);
    cuts.push_back(data.size());
    // The new chunks all take the place of the first old IDAT, and the later ones are dropped,
    // their data being joined already. The other chunks keep their order.
    bool placed = false;
    for (const Chunk& chunk : chunks) {
        if (chunk.type != "IDAT") {
            out.push_back(chunk);
        } else if (!placed) {
            placed = true;
            for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
                out.push_back(zztest::MakeChunk(
                    "IDAT", Bytes(data.begin() + long(cuts[i]), data.begin() + long(cuts[i + 1]))));
            // Behind the end of the stream but still inside the last image chunk, which differs
            // from sending the bytes in a chunk of their own.
            out.back().data.insert(out.back().data.end(), extra.begin(), extra.end());
        }
    }
    return zztest::AssemblePng(out);
}

// Cuts before each of the last `count` bytes of the image data.
std::vector<std::size_t> LastBytesApart(const Bytes& png, std::size_t count) {
    // The total over all IDAT chunks, because RechunkImageData counts its offsets in the joined
    // data.
    std::size_t size = 0;
    for (const Chunk& chunk : zztest::ParseChunks(png))
        if (chunk.type == "IDAT") size += chunk.data.size();
    std::vector<std::size_t> cuts;
    // For 100 bytes and a count of 3 the cuts are 97, 98 and 99, which gives one chunk of 97 bytes
    // and three of a single byte. The count may not exceed the size, or the unsigned subtraction
    // would wrap.
    for (std::size_t i = count; i > 0; --i) cuts.push_back(size - i);
    return cuts;
}

std::vector<std::size_t> EveryByteApart(const Bytes& png) {
    std::size_t size = 0;
    for (const Chunk& chunk : zztest::ParseChunks(png))
        if (chunk.type == "IDAT") size += chunk.data.size();
    // The cuts run from 1 to size - 1, so no chunk holds more than one byte; a cut at 0 as well
    // would add an empty chunk.
    return LastBytesApart(png, size - 1);
}

// One 8-bit grey line in stored deflate blocks, sized so that the stream
// is `end` bytes long: 2 bytes of header, 5 per block, the line with its
// filter byte, 4 bytes of checksum.  `line` receives the filtered line.
Bytes StoredGreyLine(std::size_t end, Bytes* line) {
    // A full stored block is 65535 bytes of data and 5 of header, 65540 in all. For an end of 100
    // there is 94 / 65540 + 1 = 1 block, the width is 100 - 6 - 5 - 1 = 88, and 2 + 5 + 89 + 4
    // gives 100 again. When end - 6 is an exact multiple of 65540, the data leaves room for one
    // more header and the last block may be empty.
    const std::size_t blocks = (end - 6) / 65540 + 1;
    const std::size_t width = end - 6 - 5 * blocks - 1;
    // The zero at index 0 is the filter byte for no filter, so the stored bytes behind it are the
    // pixels themselves.
    line->assign(width + 1, 0);
    // The second term shifts the pattern every 251 bytes; without it the line would repeat every
    // 256 bytes, and data lost or doubled by such a step could go unnoticed.
    for (std::size_t i = 1; i < line->size(); ++i) (*line)[i] = std::uint8_t(i * 13 + i / 251);
    // The two bytes of a zlib header: deflate with a 32 KB window and no preset dictionary. Read
    // as one number they are divisible by 31, as the format demands.
    Bytes stream = {0x78, 0x01};
    for (std::size_t at = 0, b = 0; b < blocks; ++b) {
        // A stored block gives its length in 16 bits, hence the limit of 65535.
        const std::size_t n = std::min<std::size_t>(65535, line->size() - at);
        // The lowest bit marks the last block and the next two, both 0, the stored type. The rest
        // of the byte is padding, as stored data starts on a byte boundary.
        stream.push_back(b + 1 == blocks ? 1 : 0);
        // The length, low byte first, and then its complement, which an inflater compares with it.
        stream.insert(stream.end(), {std::uint8_t(n), std::uint8_t(n >> 8),
                                     std::uint8_t(~n), std::uint8_t(~n >> 8)});
        stream.insert(stream.end(), line->begin() + long(at), line->begin() + long(at + n));
        at += n;
    }
    // The checksum covers the uncompressed line with its filter byte. The inner call with a null
    // buffer returns Adler-32's starting value, which is 1 and not 0.
    const uLong adler = adler32(adler32(0, nullptr, 0), line->data(), uInt(line->size()));
    stream.resize(stream.size() + 4);
    // Unlike the block lengths, the checksum of a zlib stream is stored with its high byte first.
    zezazu::StoreBigEndian32(&stream[stream.size() - 4], std::uint32_t(adler));
    return stream;
}

// The image of StoredGreyLine(end) with `extra` bytes behind its stream in
// the same chunk.
Bytes GreyLineFollowedBy(std::size_t end, const Bytes& extra) {
    // `line` is declared first, so it exists when the second initialiser fills it. The width in
    // the header below is one less than the line, which has the filter byte in front.
    Bytes line, data = StoredGreyLine(end, &line);
    data.insert(data.end(), extra.begin(), extra.end());
    return zztest::AssemblePng({zztest::MakeIhdr(std::uint32_t(line.size() - 1), 1, 8, 0),
                                zztest::MakeChunk("IDAT", data), zztest::MakeChunk("IEND", {})});
}

// The file reads; every other outcome is a refusal with code 2, for the
// reason given.
constexpr zezazu::REFUSAL kReads = zezazu::REFUSAL_NONE;

struct AcceptanceCase {
    const char* name;
    // A function and not the bytes themselves, so the file is built when its test runs and not
    // while the tests are being listed.
    std::function<Bytes()> make;
    // The exact reason expected. Code 2 covers all the refusals, so without it a file could be
    // refused for another fault than the one it was made for.
    zezazu::REFUSAL outcome;
    // Left null where there is no twin to compare with; the test then checks that the file reads,
    // but not what it gives.
    std::function<Bytes()> plain = nullptr;  // for a file that reads: the same without the fault
};

class Acceptance : public testing::TestWithParam<AcceptanceCase> {};

// Runs one file against its rule. A refusal must agree in three places, the null handle, code 2
// and the reason, and a success must clear both the code and the reason.
TEST_P(Acceptance, ReaderFollowsTheRule) {
    const AcceptanceCase& c = GetParam();
    CraftedFile file(c.make());
    const std::size_t blocksBefore = zztest::LiveBlocks();
    HGLOBAL dib = PNGReadGraphicFile(file.path.c_str());
    // Code and reason are looked at straight after the read, because the ReadDib of the plain twin
    // further down is another read and sets them anew.
    EXPECT_EQ(zztest::LastError(), c.outcome == kReads ? 0 : 2);
    EXPECT_EQ(zezazu::LastRefusal(), c.outcome);
    EXPECT_EQ(dib != nullptr, c.outcome == kReads);
    if (dib && c.plain) {
        // An empty result would mean that the twin itself was refused, so it is ruled out before
        // the comparison.
        const Bytes expected = ReadDib(c.plain());
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(zztest::DibBytes(dib), expected);
    }
    GlobalFree(dib);
    EXPECT_EQ(zztest::LiveBlocks(), blocksBefore);
}

const Bytes kGamma = {0, 0, 0xB1, 0x8F};
const Bytes kPhys = {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1};

// InsertBefore applied to a file of the suite, for the cases that change a single chunk.
Bytes WithBefore(const std::string& file, const std::string& before, const Chunk& chunk) {
    return InsertBefore(SuiteFile(file), before, chunk);
}

// An iCCP chunk with `profile`, compressed.
Chunk ProfileChunk(const Bytes& profile) {
    // compress2 takes the room available in `size` and leaves the length written there.
    // compressBound gives room enough for the worst case, and the buffer is cut to the real length
    // afterwards.
    uLongf size = compressBound(uLong(profile.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, profile.data(), uLong(profile.size()), 9);
    packed.resize(size);
    // An iCCP chunk begins with the profile's name and its terminating zero, then the number of
    // the compression method, 0 for deflate.
    Bytes data = {'i', 'c', 'c', 0, 0};
    data.insert(data.end(), packed.begin(), packed.end());
    return zztest::MakeChunk("iCCP", data);
}

// An iCCP chunk whose profile is never looked at: a file that already has
// sRGB may not have it.
Chunk SomeProfile() { return ProfileChunk(Bytes(64, 0x41)); }

// The reason depends on where surplus data lies. Bytes behind the stream's end in its own chunk,
// or in an IDAT that follows directly, are mostly a decoding warning; those that start exactly at
// the end of a piece of kImageDataPiece bytes are data after the rows; those in an IDAT behind
// some other chunk are image data after the image. An empty IDAT is accepted in both places.
INSTANTIATE_TEST_SUITE_P(
    Rules, Acceptance,
    testing::Values(
        AcceptanceCase{"BadCrcInHeader", [] { return BreakCrc(SuiteFile("basn0g08.png"), "IHDR"); }, zezazu::REFUSAL_CHECKSUM},
        AcceptanceCase{"BadCrcInImageData", [] { return BreakCrc(SuiteFile("basn0g08.png"), "IDAT"); }, zezazu::REFUSAL_CHECKSUM},
        AcceptanceCase{"BadCrcInEnd", [] { return BreakCrc(SuiteFile("basn0g08.png"), "IEND"); }, zezazu::REFUSAL_CHECKSUM},
        AcceptanceCase{"BadCrcInGamma", [] { return BreakCrc(SuiteFile("basn0g08.png"), "gAMA"); }, zezazu::REFUSAL_CHECKSUM},
        AcceptanceCase{"BadCrcInPalette", [] { return BreakCrc(SuiteFile("basn3p08.png"), "PLTE"); }, zezazu::REFUSAL_CHECKSUM},
        AcceptanceCase{"BadCrcInTextAfterImage",
                       [] {
                           // The damaged chunk follows the last pixel, so the file is refused
                           // although its picture could be complete: checksums count up to the end
                           // of the file's chunks.
                           Chunk text = zztest::MakeChunk("tEXt", {'a', 0, 'b'});
                           text.badCrc = true;
                           return InsertBefore(SuiteFile("basn0g08.png"), "IEND", text);
                       }, zezazu::REFUSAL_CHECKSUM},
        AcceptanceCase{"ChunkLengthBeyond31BitsBeforeImage",
                       [] { return WithChunkLength(SuiteFile("basn0g08.png"), "gAMA", 0x80000000u); },
                       zezazu::REFUSAL_CHUNK_LENGTH},
        AcceptanceCase{"ChunkLengthBeyond31BitsInEnd",
                       [] { return WithChunkLength(SuiteFile("basn0g08.png"), "IEND", 0xFFFFFFFFu); },
                       zezazu::REFUSAL_CHUNK_LENGTH},
        AcceptanceCase{"UnknownCriticalChunk",
                       [] { return InsertBefore(SuiteFile("basn0g08.png"), "IDAT", zztest::MakeChunk("ZZZz", {1})); }, zezazu::REFUSAL_CODEC},
        AcceptanceCase{"UnknownAncillaryChunkIsSkipped",
                       [] { return InsertBefore(SuiteFile("basn0g08.png"), "IDAT", zztest::MakeChunk("zzZz", {1})); }, kReads},
        AcceptanceCase{"UnknownAncillaryChunkAfterImageIsSkipped",
                       [] { return InsertBefore(SuiteFile("basn0g08.png"), "IEND", zztest::MakeChunk("zzZz", {1})); }, kReads},
        AcceptanceCase{"HeaderAfterImage",
                       [] { return InsertBefore(SuiteFile("basn0g08.png"), "IEND", zztest::MakeIhdr(32, 32, 8, 0)); }, zezazu::REFUSAL_CHUNK_AFTER_IMAGE},
        AcceptanceCase{"PaletteAfterImage",
                       [] { return InsertBefore(SuiteFile("basn2c08.png"), "IEND", zztest::MakeChunk("PLTE", {1, 2, 3})); }, zezazu::REFUSAL_CHUNK_AFTER_IMAGE},
        AcceptanceCase{"GammaAfterImage",
                       [] { return InsertBefore(SuiteFile("basn2c08.png"), "IEND", zztest::MakeChunk("gAMA", kGamma)); }, zezazu::REFUSAL_CHUNK_AFTER_IMAGE},
        AcceptanceCase{"SignificantBitsAfterImage",
                       [] { return InsertBefore(SuiteFile("basn2c08.png"), "IEND", zztest::MakeChunk("sBIT", {8, 8, 8})); }, zezazu::REFUSAL_CHUNK_AFTER_IMAGE},
        AcceptanceCase{"ChromaticityAfterImage",
                       [] {
                           Bytes chrm = {0, 0, 0x7A, 0x26, 0, 0, 0x80, 0x84, 0, 0, 0xFA, 0, 0, 0, 0x80, 0xE8,
                                         0, 0, 0x75, 0x30, 0, 0, 0xEA, 0x60, 0, 0, 0x3A, 0x98, 0, 0, 0x17, 0x70};
                           return InsertBefore(SuiteFile("basn2c08.png"), "IEND", zztest::MakeChunk("cHRM", chrm));
                       }, zezazu::REFUSAL_CHUNK_AFTER_IMAGE},
        AcceptanceCase{"TransparencyAfterImage",
                       [] { return InsertBefore(SuiteFile("basn2c08.png"), "IEND", zztest::MakeChunk("tRNS", {0, 1, 0, 2, 0, 3})); }, zezazu::REFUSAL_CHUNK_AFTER_IMAGE},
        AcceptanceCase{"BackgroundAfterImage",
                       [] { return InsertBefore(SuiteFile("basn2c08.png"), "IEND", zztest::MakeChunk("bKGD", {0, 1, 0, 2, 0, 3})); }, zezazu::REFUSAL_CHUNK_AFTER_IMAGE},
        AcceptanceCase{"HistogramAfterImage",
                       [] { return InsertBefore(SuiteFile("basn3p01.png"), "IEND", zztest::MakeChunk("hIST", {0, 1, 0, 1})); }, zezazu::REFUSAL_CHUNK_AFTER_IMAGE},
        AcceptanceCase{"PhysicalSizeAfterImage",
                       [] { return InsertBefore(SuiteFile("basn2c08.png"), "IEND", zztest::MakeChunk("pHYs", kPhys)); }, zezazu::REFUSAL_CHUNK_AFTER_IMAGE},
        AcceptanceCase{"OffsetAfterImage",
                       [] { return InsertBefore(SuiteFile("basn2c08.png"), "IEND", zztest::MakeChunk("oFFs", Bytes(9, 0))); }, zezazu::REFUSAL_CHUNK_AFTER_IMAGE},
        AcceptanceCase{"TextAndTimeAfterImageAreRead",
                       [] {
                           // The second insertion also goes directly before IEND, so the order in
                           // the file is text, then time. Both types may follow the image, unlike
                           // those in the cases above.
                           Bytes png = InsertBefore(SuiteFile("basn2c08.png"), "IEND", zztest::MakeChunk("tEXt", {'k', 0, 'v'}));
                           return InsertBefore(png, "IEND", zztest::MakeChunk("tIME", {0x07, 0xEA, 12, 23, 1, 2, 3}));
                       }, kReads},
        AcceptanceCase{"NonEmptyImageDataAfterCompleteStream",
                       [] {
                           // Repeats image data that is valid in itself directly behind the
                           // complete stream. It is the position that makes it surplus, not its
                           // contents.
                           Bytes png = SuiteFile("basn2c08.png");
                           return InsertBefore(png, "IEND", zztest::MakeChunk("IDAT", IdatCopy(png)));
                       }, zezazu::REFUSAL_DECODING_WARNING},
        AcceptanceCase{"OneByteOfImageDataAfterCompleteStream",
                       [] { return InsertBefore(SuiteFile("basn2c08.png"), "IEND", zztest::MakeChunk("IDAT", {0})); }, zezazu::REFUSAL_DECODING_WARNING},
        AcceptanceCase{"ImageDataAfterAStreamSplitIntoOneByteChunks",
                       [] { return InsertBefore(SuiteFile("oi9n2c16.png"), "IEND", zztest::MakeChunk("IDAT", {0, 0})); }, zezazu::REFUSAL_DECODING_WARNING},
        AcceptanceCase{"EmptyImageDataAfterCompleteStream",
                       [] { return InsertBefore(SuiteFile("basn2c08.png"), "IEND", zztest::MakeChunk("IDAT", {})); }, kReads},
        AcceptanceCase{"EmptyImageDataAfterAnotherChunkIsRead",
                       [] {
                           // The text chunk ends the run of image chunks, and the empty IDAT then
                           // stands apart from it. It carries no data, so the file reads as its
                           // twin, which has the text and not the IDAT.
                           Bytes png = InsertBefore(SuiteFile("basn2c08.png"), "IEND", zztest::MakeChunk("tEXt", {'k', 0, 'v'}));
                           return InsertBefore(png, "IEND", zztest::MakeChunk("IDAT", {}));
                       }, kReads,
                       [] { return InsertBefore(SuiteFile("basn2c08.png"), "IEND", zztest::MakeChunk("tEXt", {'k', 0, 'v'})); }},
        AcceptanceCase{"ImageDataAfterAnotherChunk",
                       [] {
                           // Differs from the case above by one byte of data in the stray chunk,
                           // which is enough for a refusal, with a reason of its own.
                           Bytes png = InsertBefore(SuiteFile("basn2c08.png"), "IEND", zztest::MakeChunk("tEXt", {'k', 0, 'v'}));
                           return InsertBefore(png, "IEND", zztest::MakeChunk("IDAT", {0}));
                       }, zezazu::REFUSAL_IMAGE_DATA_AFTER_IMAGE},
        // The compressed stream's end in chunks of its own after the last
        // row: read whole, from a file as from a pipe.
        AcceptanceCase{"InterlacedStreamEndingInLaterChunks",
                       [] { Bytes png = SuiteFile("basi0g01.png"); return RechunkImageData(png, LastBytesApart(png, 5)); }, kReads,
                       [] { return SuiteFile("basi0g01.png"); }},
        AcceptanceCase{"SubByteStreamEndingInLaterChunks",
                       [] { Bytes png = SuiteFile("basn0g02.png"); return RechunkImageData(png, LastBytesApart(png, 5)); }, kReads,
                       [] { return SuiteFile("basn0g02.png"); }},
        AcceptanceCase{"InterlacedSubBytePaletteStreamInOneByteChunks",
                       [] { Bytes png = SuiteFile("basi3p02.png"); return RechunkImageData(png, EveryByteApart(png)); }, kReads,
                       [] { return SuiteFile("basi3p02.png"); }},
        AcceptanceCase{"TailChunkWithBytesAfterTheStreamEnd",
                       [] { Bytes png = SuiteFile("basn0g02.png"); return RechunkImageData(png, LastBytesApart(png, 3), {0, 1}); }, zezazu::REFUSAL_DECODING_WARNING},
        AcceptanceCase{"InterlacedTailChunkWithAByteAfterTheStreamEnd",
                       [] { Bytes png = SuiteFile("basi0g01.png"); return RechunkImageData(png, LastBytesApart(png, 2), {0}); }, zezazu::REFUSAL_DECODING_WARNING},
        AcceptanceCase{"StreamCutBeforeItsEnd",
                       [] {
                           Bytes png = SuiteFile("basn0g02.png");
                           // The last two bytes of the stream get a chunk each, so that the final
                           // byte can be taken away as a whole chunk.
                           std::vector<Chunk> chunks = zztest::ParseChunks(RechunkImageData(png, LastBytesApart(png, 2)));
                           // The last chunk in the list is IEND, so the one before it is the image
                           // chunk with the final byte. Without it the stream's checksum is
                           // incomplete, although the pixels are all there.
                           chunks.erase(chunks.end() - 2);  // the chunk with the last byte
                           return zztest::AssemblePng(chunks);
                       }, zezazu::REFUSAL_CODEC},
        // A stream that ends exactly where one of the reader's pieces of
        // image data ends, then one or two pieces of zeros in its chunk.
        AcceptanceCase{"StreamOfOnePieceThenAPieceOfZeros",
                       [] { return GreyLineFollowedBy(zezazu::kImageDataPiece, Bytes(zezazu::kImageDataPiece, 0)); }, zezazu::REFUSAL_DATA_AFTER_ROWS},
        AcceptanceCase{"StreamOfOnePieceThenTwoPiecesOfZeros",
                       [] { return GreyLineFollowedBy(zezazu::kImageDataPiece, Bytes(2 * zezazu::kImageDataPiece, 0)); }, zezazu::REFUSAL_DATA_AFTER_ROWS},
        AcceptanceCase{"StreamOfTwoPiecesThenAPieceOfZeros",
                       [] { return GreyLineFollowedBy(2 * zezazu::kImageDataPiece, Bytes(zezazu::kImageDataPiece, 0)); }, zezazu::REFUSAL_DATA_AFTER_ROWS},
        AcceptanceCase{"StreamOfTwoPiecesThenTwoPiecesOfZeros",
                       [] { return GreyLineFollowedBy(2 * zezazu::kImageDataPiece, Bytes(2 * zezazu::kImageDataPiece, 0)); }, zezazu::REFUSAL_DATA_AFTER_ROWS},
        AcceptanceCase{"ExtraCompressedDataInsideTheLastChunk",
                       [] {
                           // The bytes are added within the image chunk, so they arrive together
                           // with the stream's end and not as a chunk that could be judged by its
                           // place.
                           std::vector<Chunk> chunks = zztest::ParseChunks(SuiteFile("basn2c08.png"));
                           for (Chunk& chunk : chunks)
                               if (chunk.type == "IDAT") chunk.data.insert(chunk.data.end(), {1, 2, 3});
                           return zztest::AssemblePng(chunks);
                       }, zezazu::REFUSAL_DECODING_WARNING},
        AcceptanceCase{"WrongStreamChecksum",
                       [] {
                           // The last byte of the image data belongs to the stream's own checksum.
                           // The pixels inflate completely and the comparison at the end fails,
                           // which is expected as the codec's refusal and not as a chunk with a
                           // bad checksum.
                           std::vector<Chunk> chunks = zztest::ParseChunks(SuiteFile("basn2c08.png"));
                           for (Chunk& chunk : chunks)
                               if (chunk.type == "IDAT") chunk.data.back() ^= 1;
                           return zztest::AssemblePng(chunks);
                       }, zezazu::REFUSAL_CODEC},
        AcceptanceCase{"StreamHoldsALineMoreThanTheImage",
                       [] {
                           // The header announces two lines of 2 pixels, but the data holds three
                           // groups of 3 bytes, each a filter byte and 2 pixels. The third group
                           // is surplus inside the stream itself.
                           return zztest::AssemblePng({zztest::MakeIhdr(2, 2, 8, 0),
                                                       zztest::MakeIdat({0, 1, 2, 0, 3, 4, 0, 5, 6}),
                                                       zztest::MakeChunk("IEND", {})});
                       }, zezazu::REFUSAL_DECODING_WARNING},
        AcceptanceCase{"TruncatedImageData",
                       [] {
                           // Shortens the stream but leaves the file's chunks whole, so it is the
                           // codec that runs out of data; the next cases cut the file and expect
                           // the reason for a short file instead.
                           std::vector<Chunk> chunks = zztest::ParseChunks(SuiteFile("basn2c08.png"));
                           for (Chunk& chunk : chunks)
                               if (chunk.type == "IDAT") chunk.data.resize(chunk.data.size() - 10);
                           return zztest::AssemblePng(chunks);
                       }, zezazu::REFUSAL_CODEC},
        AcceptanceCase{"FileCutInsideTheImageData",
                       [] { Bytes png = SuiteFile("basn2c08.png"); png.resize(png.size() / 2); return png; }, zezazu::REFUSAL_FILE_SHORT},
        AcceptanceCase{"FileCutBeforeTheEndChunk",
                       [] { Bytes png = SuiteFile("basn2c08.png"); png.resize(png.size() - 12); return png; }, zezazu::REFUSAL_FILE_SHORT},
        AcceptanceCase{"NothingAfterTheEndChunkIsRead",
                       [] { Bytes png = SuiteFile("basn2c08.png"); png.insert(png.end(), 100, 0xEE); return png; }, kReads},
        AcceptanceCase{"TransparencyWithGreyAlpha",
                       [] { return InsertBefore(SuiteFile("basn4a08.png"), "IDAT", zztest::MakeChunk("tRNS", {0, 1})); }, zezazu::REFUSAL_TRNS_WITH_ALPHA},
        AcceptanceCase{"TransparencyWithRgbAlpha",
                       [] { return InsertBefore(SuiteFile("basn6a08.png"), "IDAT", zztest::MakeChunk("tRNS", {0, 1, 0, 2, 0, 3})); }, zezazu::REFUSAL_TRNS_WITH_ALPHA},
        AcceptanceCase{"TransparencyWithRgbIsRead",
                       [] { return InsertBefore(SuiteFile("basn2c08.png"), "IDAT", zztest::MakeChunk("tRNS", {0, 1, 0, 2, 0, 3})); }, kReads},
        // What libpng reads with a warning is read, and changes nothing.
        // A profile libpng takes for a known incorrect sRGB profile
        // (tests/scripts/make_lookalike_profile.py).
        AcceptanceCase{"KnownIncorrectStandardRgbProfile",
                       [] { return WithBefore("basn2c08.png", "IDAT", ProfileChunk(zztest::ReadFile(zztest::DataPath("icc/srgb-lookalike.icc")))); }, kReads,
                       [] { return SuiteFile("basn2c08.png"); }},
        AcceptanceCase{"BackgroundGreyBeyondTheBitDepth",
                       [] { return WithBefore("basn0g01.png", "IDAT", zztest::MakeChunk("bKGD", {0, 5})); }, kReads,
                       [] { return SuiteFile("basn0g01.png"); }},
        AcceptanceCase{"TwoColourProfiles",
                       [] { return InsertBefore(WithBefore("basn2c08.png", "IDAT", zztest::MakeChunk("sRGB", {0})), "IDAT", SomeProfile()); }, kReads,
                       [] { return SuiteFile("basn2c08.png"); }},
        AcceptanceCase{"StandardRgbAfterThePalette",
                       [] { return WithBefore("basn3p04.png", "IDAT", zztest::MakeChunk("sRGB", {0})); }, kReads,
                       [] { return SuiteFile("basn3p04.png"); }},
        AcceptanceCase{"StandardRgbIntentSeven",
                       [] { return WithBefore("basn2c08.png", "IDAT", zztest::MakeChunk("sRGB", {7})); }, kReads,
                       [] { return SuiteFile("basn2c08.png"); }},
        AcceptanceCase{"SignificantBitsOfZero",
                       [] { return WithBefore("basn2c08.png", "IDAT", zztest::MakeChunk("sBIT", {0, 0, 0})); }, kReads,
                       [] { return SuiteFile("basn2c08.png"); }},
        AcceptanceCase{"ChromaticitiesOfZero",
                       [] { return WithBefore("basn2c08.png", "IDAT", zztest::MakeChunk("cHRM", Bytes(32, 0))); }, kReads,
                       [] { return SuiteFile("basn2c08.png"); }},
        AcceptanceCase{"SuggestedPaletteOf257Entries",
                       [] { return WithBefore("basn2c08.png", "IDAT", zztest::MakeChunk("PLTE", Bytes(3 * 257, 9))); }, kReads,
                       [] { return SuiteFile("basn2c08.png"); }},
        AcceptanceCase{"TransparencyLongerThanThePalette",
                       [] { return WithBefore("basn3p04.png", "IDAT", zztest::MakeChunk("tRNS", Bytes(16, 0x80))); }, kReads,
                       [] { return SuiteFile("basn3p04.png"); }},
        AcceptanceCase{"AncillaryChunksBeforeImageAreRead",
                       [] {
                           // The three insertions stay in this order between the palette and the
                           // image data. They have no plain twin here, so the case shows that the
                           // file is accepted.
                           Bytes png = InsertBefore(SuiteFile("basn3p04.png"), "IDAT", zztest::MakeChunk("pHYs", kPhys));
                           png = InsertBefore(png, "IDAT", zztest::MakeChunk("oFFs", Bytes(9, 0)));
                           return InsertBefore(png, "IDAT", zztest::MakeChunk("tEXt", {'k', 0, 'v'}));
                       }, kReads}),
    [](const testing::TestParamInfo<AcceptanceCase>& info) { return std::string(info.param.name); });

// The reader hands libpng the image data in pieces of kImageDataPiece
// bytes; a stream whose end (here the 4 bytes of its checksum) falls on
// either side of a boundary between them reads, and a stream cut short or
// followed by one byte more, wherever it lies, does not.
TEST(Acceptance, StreamEndsAroundTheReadersPiecesOfImageData) {
    const std::size_t piece = zezazu::kImageDataPiece;
    // With an end of piece + 1 to piece + 3 the 4 checksum bytes straddle the boundary; at piece +
    // 4 they lie wholly in the second piece, and at piece + 5 one byte of the compressed data is
    // there as well. The larger ends move the boundary further into the stream.
    for (std::size_t end : {std::size_t(100), piece - 1, piece, piece + 1, piece + 2, piece + 4,
                            piece + 5, 2 * piece + 2, 3 * piece + 3, 4 * piece + 1}) {
        SCOPED_TRACE(end);
        Bytes line;
        const Bytes stream = StoredGreyLine(end, &line);
        // Checks the builder: if the stream did not have this length, the cases would no longer
        // meet the boundaries they are meant for.
        ASSERT_EQ(stream.size(), end);
        const std::size_t width = line.size() - 1;
        const Chunk ihdr = zztest::MakeIhdr(std::uint32_t(width), 1, 8, 0);
        const Chunk iend = zztest::MakeChunk("IEND", {});
        const Bytes png = zztest::AssemblePng({ihdr, zztest::MakeChunk("IDAT", stream), iend});

        Bytes dib = ReadDib(png);
        ASSERT_FALSE(dib.empty()) << "code " << zztest::LastError();
        // Stored pixels pass through unchanged, so the row must equal the line without its filter
        // byte. The comparison stops at the width and leaves the padding out.
        EXPECT_EQ(Bytes(DibView(dib).row(0), DibView(dib).row(0) + width), Bytes(line.begin() + 1, line.end()));
        // The same stream in 1000-byte chunks.
        std::vector<std::size_t> cuts;
        // Stops short of `end`, because a cut there would add an empty chunk behind the data.
        for (std::size_t at = 1000; at < end; at += 1000) cuts.push_back(at);
        EXPECT_EQ(ReadDib(RechunkImageData(png, cuts)), dib);

        // Two faults of one byte at the same end: the first stream lacks the last byte of its
        // checksum, the second is complete and has a zero behind it. Both keep the header of the
        // intact image.
        Bytes cut(stream.begin(), stream.end() - 1), longer = stream;
        longer.push_back(0);
        EXPECT_TRUE(ReadDib(zztest::AssemblePng({ihdr, zztest::MakeChunk("IDAT", cut), iend})).empty());
        EXPECT_EQ(zztest::LastError(), 2);
        EXPECT_TRUE(ReadDib(zztest::AssemblePng({ihdr, zztest::MakeChunk("IDAT", longer), iend})).empty());
        EXPECT_EQ(zztest::LastError(), 2);
    }
}

TEST(Acceptance, ChecksumsAfterTheImageDoNotChangeTheDib) {
    Bytes plain = SuiteFile("basn2c08.png");
    Bytes withText = InsertBefore(plain, "IEND", zztest::MakeChunk("tEXt", {'k', 0, 'v'}));
    EXPECT_EQ(ReadDib(plain), ReadDib(withText));
    // Two refused files would both give an empty block and compare as equal, so the read must also
    // have succeeded.
    EXPECT_FALSE(ReadDib(plain).empty());
}

// Where the first chunk of `type` starts in the file.
std::size_t ChunkOffset(const Bytes& png, const std::string& type) {
    // Returns the position of the chunk's length field, walking as WithChunkLength does. For a
    // type that is not in the file the walk ends behind the last chunk, so the result is the size
    // of the file.
    std::size_t at = 8;
    for (const Chunk& chunk : zztest::ParseChunks(png)) {
        if (chunk.type == type) break;
        at += 12 + chunk.data.size();
    }
    return at;
}

// The refusal of a probe and of a read of `png`, with the reason of each.
struct Refusals {
    zezazu::REFUSAL probe, read;
};
// Runs both operations on one file and notes the reason after each, before the next call can
// replace it. A success is recorded as no refusal without asking, so LastRefusal is consulted just
// where a handle was null.
Refusals RefusalsOf(const Bytes& png) {
    CraftedFile file(png);
    Refusals r;
    HGLOBAL dib = PNGGetFileInformation(file.path.c_str());
    r.probe = dib ? zezazu::REFUSAL_NONE : zezazu::LastRefusal();
    GlobalFree(dib);
    dib = PNGReadGraphicFile(file.path.c_str());
    r.read = dib ? zezazu::REFUSAL_NONE : zezazu::LastRefusal();
    GlobalFree(dib);
    return r;
}

// A small chunk is read ahead, its data and checksum at once, and handed
// to libpng from the gate's copy (libpng may ask for a palette three bytes
// at a time).  A file cut anywhere from the header chunk to the image data,
// the palette included, is refused as a file that ends early, by the probe
// and the reader alike; so is one cut inside a chunk on either side of the
// read-ahead's size, whose wrong checksum is refused as such and whose
// intact copy reads to the same DIB as the file without it.
TEST(Acceptance, ChunksReadAheadFailAsTheFileDoes) {
    const Bytes palette = SuiteFile("basn3p08.png");
    const std::size_t idatAt = ChunkOffset(palette, "IDAT");
    // Makes sure that the palette lies inside the range of cuts; if it came later, the loop would
    // never cut through it.
    ASSERT_GT(idatAt, ChunkOffset(palette, "PLTE"));
    // Begins with the bare signature and ends one byte before the image data is reached. Each
    // length in between is tried, so the cuts fall inside each field of the chunks ahead of the
    // image.
    for (std::size_t cut = 8; cut < idatAt; ++cut) {
        const Refusals r = RefusalsOf(Bytes(palette.begin(), palette.begin() + long(cut)));
        EXPECT_EQ(r.probe, zezazu::REFUSAL_FILE_SHORT) << "cut at " << cut;
        EXPECT_EQ(r.read, zezazu::REFUSAL_FILE_SHORT) << "cut at " << cut;
    }

    const Bytes plain = SuiteFile("basn2c08.png");
    // The checksum's 4 bytes are read along with the data. At kChunkAhead - 4 the two fill the
    // read-ahead exactly, at kChunkAhead - 5 they leave a byte of it free, and at kChunkAhead - 3
    // they are one byte too many.
    for (std::size_t length : {zezazu::kChunkAhead - 5, zezazu::kChunkAhead - 4,
                               zezazu::kChunkAhead - 3}) {
        SCOPED_TRACE(length);
        // A keyword of one letter and its terminating zero, then filler up to the length wanted,
        // so the chunk is valid text at each of the three sizes.
        Bytes text = {'k', 0};
        text.resize(length, 'v');
        const Bytes png = InsertBefore(plain, "IDAT", zztest::MakeChunk("tEXt", text));
        EXPECT_EQ(ReadDib(png), ReadDib(plain));
        EXPECT_FALSE(ReadDib(png).empty());
        const Refusals broken = RefusalsOf(BreakCrc(png, "tEXt"));
        EXPECT_EQ(broken.probe, zezazu::REFUSAL_CHECKSUM);
        EXPECT_EQ(broken.read, zezazu::REFUSAL_CHECKSUM);
        const std::size_t textAt = ChunkOffset(png, "tEXt");
        // The first 8 bytes of a chunk are its length and type. The cuts therefore leave no data,
        // one byte of it, all but one byte, all the data without a checksum, and all but the
        // checksum's last byte.
        for (std::size_t into : {std::size_t(8), std::size_t(9), 8 + length - 1, 8 + length,
                                 8 + length + 3}) {
            const Refusals cut = RefusalsOf(Bytes(png.begin(), png.begin() + long(textAt + into)));
            EXPECT_EQ(cut.probe, zezazu::REFUSAL_FILE_SHORT) << "cut " << into << " bytes in";
            EXPECT_EQ(cut.read, zezazu::REFUSAL_FILE_SHORT) << "cut " << into << " bytes in";
        }
    }
}

// ---- limits of the DIB's data model ----

// A header that declares the size, then a little image data: enough for the
// probe and for the reader to reach its size check.
Bytes Declaring(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType) {
    // The 64 zeros are far less than the images declared by the tests, so a read that gets past
    // the size check must fail on missing data.
    return zztest::AssemblePng({zztest::MakeIhdr(width, height, bitDepth, colorType),
                                zztest::MakeIdat(Bytes(64, 0)), zztest::MakeChunk("IEND", {})});
}

TEST(Limits, ImagesBeyondTheDibAreRefusedWithCode4) {
    // The first three exceed 65535 in one dimension although their pixels would fit. The others
    // are refused for their bytes: 32768 x 32768 x 4 is exactly 4 GiB, and 65535 x 16385 x 4 is
    // 4,295,163,900, also past what 32 bits can count, although both dimensions are allowed.
    struct {
        std::uint32_t width, height;
        int bitDepth, colorType;
    } cases[] = {{65536, 1, 8, 0},   {1, 65536, 8, 0},       {0x7FFFFFFF, 1, 1, 0},
                 {32768, 32768, 8, 6}, {65535, 65535, 8, 2}, {65535, 16385, 8, 6}};
    for (auto& c : cases) {
        CraftedFile file(Declaring(c.width, c.height, c.bitDepth, c.colorType));
        // The probe applies the limit as well, so a caller learns from it that a read would fail,
        // before any pixel is touched.
        for (auto operation : {PNGGetFileInformation, PNGReadGraphicFile}) {
            const std::size_t blocksBefore = zztest::LiveBlocks();
            EXPECT_EQ(operation(file.path.c_str()), nullptr) << c.width << " x " << c.height;
            EXPECT_EQ(zztest::LastError(), 4) << c.width << " x " << c.height;
            EXPECT_EQ(zztest::LiveBlocks(), blocksBefore);
        }
    }
}

TEST(Limits, LargestDimensionsThatFitAreRead) {
    // 65535 x 1 and 1 x 65535 grey pixels, and the probe of an image whose
    // DIB is just below 4 GiB.
    Bytes wideRow(65535);
    // The values wrap at 256, and neighbouring pixels differ, so a row shifted by a byte would not
    // compare equal.
    for (std::size_t i = 0; i < wideRow.size(); ++i) wideRow[i] = std::uint8_t(i * 7);
    Bytes wide = ReadDib(zztest::MakePng(65535, 1, 8, 0, {wideRow}));
    ASSERT_FALSE(wide.empty()) << "code " << zztest::LastError();
    DibView wideDib(wide);
    EXPECT_EQ(wideDib.header().biWidth, 65535);
    // The row is padded from 65535 to 65536 bytes; the last one is left out of the comparison.
    EXPECT_EQ(Bytes(wideDib.row(0), wideDib.row(0) + 65535), wideRow);

    std::vector<Bytes> tallRows(65535);
    // Each line holds its own number modulo 256, which lets the two rows checked below be told
    // apart by their value.
    for (std::size_t r = 0; r < tallRows.size(); ++r) tallRows[r] = {std::uint8_t(r)};
    Bytes tall = ReadDib(zztest::MakePng(1, 65535, 8, 0, tallRows));
    ASSERT_FALSE(tall.empty()) << "code " << zztest::LastError();
    DibView tallDib(tall);
    EXPECT_EQ(tallDib.header().biHeight, 65535);
    EXPECT_EQ(tallDib.row(0)[0], std::uint8_t(65534));
    EXPECT_EQ(tallDib.row(65534)[0], 0);

    CraftedFile big(Declaring(65535, 16383, 8, 6));  // 4 294 705 220 + 40 bytes
    // Only the probe runs on this image: it has to accept the size, and it needs no memory for the
    // pixels.
    HGLOBAL info = PNGGetFileInformation(big.path.c_str());
    EXPECT_NE(info, nullptr) << "code " << zztest::LastError();
    GlobalFree(info);
}

TEST(Limits, DecompressionBombFailsFast) {
    // 20000 x 20000 RGBA declared, a few bytes of data: the DIB is allocated
    // (untouched, zero-filled pages) and the read fails on the missing data.
    CraftedFile file(Declaring(20000, 20000, 8, 6));
    // The DIB would take 20000 x 20000 x 4 bytes, 1.6 GB, which is within the limit. The expected
    // code is thus 2 for the missing data and not 4, and the count shows that the large block is
    // released after the failure.
    const std::size_t blocksBefore = zztest::LiveBlocks();
    EXPECT_EQ(PNGReadGraphicFile(file.path.c_str()), nullptr);
    EXPECT_EQ(zztest::LastError(), 2);
    EXPECT_EQ(zztest::LiveBlocks(), blocksBefore);
}

TEST(Limits, FileNamesOfAnyLengthAndContent) {
    zztest::TempDir dir;
    // One valid DIB serves the whole test: it is what the writer is given in both loops and what
    // the files are compared with when they are read back.
    HGLOBAL dib = PNGReadGraphicFile(zztest::DataPath("pngsuite/basn3p04.png").c_str());
    ASSERT_NE(dib, nullptr);
    const Bytes expected = zztest::DibBytes(dib);

    // Names that no file can have: empty, and far beyond any path limit
    // (an overrun of a fixed-size copy shows under AddressSanitizer).
    for (const std::string& name : {std::string(), std::string(100000, 'n'),
                                    dir.path + "/" + std::string(5000, 'x') + ".png"}) {
        SCOPED_TRACE(name.size());
        EXPECT_EQ(PNGGetFileInformation(name.c_str()), nullptr);
        EXPECT_EQ(zztest::LastError(), 1);
        EXPECT_EQ(PNGReadGraphicFile(name.c_str()), nullptr);
        EXPECT_EQ(zztest::LastError(), 1);
        // A write reports a file that it cannot create as 0 with code 6, where the two reading
        // calls give a null handle and code 1 for the same name.
        EXPECT_EQ(PNGWriteGraphicFile(name.c_str(), dib), 0);
        EXPECT_EQ(zztest::LastError(), 6);
        zezazu::DeleteFileA(name.c_str());
    }

    // Every byte a file name may hold (all but 0 and '/'), passed on
    // unchanged: written, probed, read back and removed under that name.
    std::string low, high;
    // Two names together hold the 254 bytes possible: 126 in the low one and 128 in the high one.
    // The zero is left out because it ends a C string, and the slash because it separates
    // directories.
    for (int c = 1; c < 128; ++c)
        if (c != '/') low += char(c);
    for (int c = 128; c < 256; ++c) high += char(c);
    // The name with percent signs would change, or worse, if it were ever used as a format string;
    // the single space would vanish if names were trimmed.
    for (const std::string& component : {low, high, std::string("%s%n%x %d\n"), std::string(" ")}) {
        const std::string name = dir.path + "/" + component;
        ASSERT_EQ(PNGWriteGraphicFile(name.c_str(), dib), 1) << "code " << zztest::LastError();
        HGLOBAL info = PNGGetFileInformation(name.c_str());
        EXPECT_NE(info, nullptr);
        GlobalFree(info);
        HGLOBAL back = PNGReadGraphicFile(name.c_str());
        // The same pixels must come back, which shows that the write and the read used the same
        // file and not two different spellings of the name.
        EXPECT_EQ(zztest::DibBytes(back), expected);
        GlobalFree(back);
        zezazu::DeleteFileA(name.c_str());
        // The file must be gone under the very bytes that were used to write it, so the deletion
        // passes names on unchanged too.
        EXPECT_FALSE(zztest::FileExists(name));
    }
    // Freed last, as each round of the loops above writes from it.
    GlobalFree(dib);
}

}  // namespace
