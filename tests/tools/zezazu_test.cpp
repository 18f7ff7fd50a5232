// The zezazu command-line tool, run as a user runs it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rgbadecode.h"
#include "testsupport.h"
#include "zezazu32.h"

namespace {

struct ToolResult {
    int status;
    std::string out, err;
};

std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the tool with `args`; `shellPrefix` runs first in the same shell.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& shellPrefix = "") {
    zztest::TempDir dir;
    const std::string errFile = dir.Path("stderr");
    std::string command = shellPrefix + "exec " + Quote(ZEZAZU_TOOL);
    for (const std::string& arg : args) command += " " + Quote(arg);
    command += " 2>" + Quote(errFile);
    ToolResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, "", "popen failed"};
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    zztest::Bytes err = zztest::ReadFile(errFile);
    result.err.assign(err.begin(), err.end());
    return result;
}

const std::string kSample = zztest::DataPath("pngsuite/basn3p04.png");

TEST(Tool, InfoPrintsTheProbe) {
    ToolResult plain = RunTool({"info", kSample});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, kSample + ": 32 x 32 pixels, 4 bits per pixel, 16 colours\n");

    ToolResult json = RunTool({"info", "--json", zztest::DataPath("pngsuite/basn6a16.png")});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "{\"file\":\"" + zztest::DataPath("pngsuite/basn6a16.png") +
                            "\",\"width\":32,\"height\":32,\"bits\":32,\"colors\":0}\n");
}

TEST(Tool, InfoJsonEscapesTheFileName) {
    zztest::TempDir dir;
    const std::string odd = dir.Path("quote\"back\\slash\ttab.png");
    zztest::WriteFile(odd, zztest::ReadFile(kSample));
    ToolResult json = RunTool({"info", "--json", odd});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("quote\\\"back\\\\slash\\ttab.png\""), std::string::npos) << json.out;
}

TEST(Tool, ToBmpWritesTheFileHeaderAndTheDibAsRead) {
    zztest::TempDir dir;
    const std::string bmp = dir.Path("out.bmp");
    ToolResult result = RunTool({"tobmp", kSample, bmp});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    zztest::Bytes file = zztest::ReadFile(bmp);

    HGLOBAL dib = PNGReadGraphicFile(kSample.c_str());
    ASSERT_NE(dib, nullptr);
    zztest::Bytes block = zztest::DibBytes(dib);
    GlobalFree(dib);
    const std::uint32_t size = std::uint32_t(14 + block.size());
    const std::uint32_t offset = 14 + 40 + 4 * 16;
    zztest::Bytes header = {'B', 'M',
                            std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16), std::uint8_t(size >> 24),
                            0, 0, 0, 0,
                            std::uint8_t(offset), std::uint8_t(offset >> 8), 0, 0};
    header.insert(header.end(), block.begin(), block.end());
    EXPECT_EQ(file, header);
}

TEST(Tool, FailuresPrintOneLineExitOneAndLeaveNoOutput) {
    zztest::TempDir dir;
    const std::string bmp = dir.Path("out.bmp");
    const std::string corrupt = zztest::DataPath("pngsuite/xcrn0g04.png");
    struct {
        std::vector<std::string> args;
        std::string message;
        std::string output;
    } cases[] = {
        {{"info", dir.Path("missing.png")}, "zezazu: " + dir.Path("missing.png") + ": Error opening the file (code 1)\n", ""},
        {{"info", corrupt}, "zezazu: " + corrupt + ": Corrupted or badly formed file (code 2)\n", ""},
        {{"tobmp", corrupt, bmp}, "zezazu: " + corrupt + ": Corrupted or badly formed file (code 2)\n", bmp},
        {{"tobmp", kSample, dir.Path("no/such/dir/out.bmp")},
         "zezazu: " + dir.Path("no/such/dir/out.bmp") + ": Error creating the file (code 6)\n", dir.Path("no/such/dir/out.bmp")},
    };
    for (auto& c : cases) {
        ToolResult result = RunTool(c.args);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
        if (!c.output.empty()) {
            EXPECT_FALSE(zztest::FileExists(c.output)) << c.output;
        }
    }
}

TEST(Tool, ToBmpThatRunsOutOfSpaceKeepsTheEarlierFile) {
    // A file-size limit of 1 KiB (with SIGXFSZ ignored, so that writes fail
    // instead of killing the tool) stands for a full disk.  Neither a new
    // name nor an earlier file of the name is left changed.
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "a new name");
        zztest::TempDir dir;
        const std::string bmp = dir.Path("out.bmp");
        const zztest::Bytes old(100, 'o');
        if (earlier) zztest::WriteFile(bmp, old);
        ToolResult result = RunTool({"tobmp", zztest::DataPath("pngsuite/basn2c08.png"), bmp},
                                    "trap '' XFSZ; ulimit -f 2; ");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "zezazu: " + bmp + ": Error writing the file (code 7)\n");
        EXPECT_EQ(zztest::FileExists(bmp), earlier);
        if (earlier) EXPECT_EQ(zztest::ReadFile(bmp), old);
        EXPECT_EQ(zztest::ListDirectory(dir.path).size(), earlier ? 1u : 0u) << "a temporary was left";
    }
}

TEST(Tool, ToBmpReplacesAnEarlierFileAndKeepsItsMode) {
    zztest::TempDir dir;
    const std::string bmp = dir.Path("out.bmp");
    zztest::WriteFile(bmp, zztest::Bytes(100, 'o'));
    ASSERT_EQ(chmod(bmp.c_str(), 0640), 0);
    ToolResult result = RunTool({"tobmp", zztest::DataPath("pngsuite/basn2c08.png"), bmp});
    EXPECT_EQ(result.status, 0) << result.err;
    const zztest::Bytes written = zztest::ReadFile(bmp);
    ASSERT_GE(written.size(), 54u);
    EXPECT_EQ(written[0], 'B');
    EXPECT_EQ(written[1], 'M');
    struct stat status;
    ASSERT_EQ(stat(bmp.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(zztest::ListDirectory(dir.path), std::vector<std::string>{"out.bmp"});
}

TEST(Tool, ToBmpReadsFromAPipe) {
    // Files whose compressed stream ends in later IDAT chunks, interlaced and
    // not: the reader may read nothing twice.
    for (const char* name : {"oi9n0g16.png", "oi9n2c16.png", "basi0g01.png"}) {
        SCOPED_TRACE(name);
        zztest::TempDir dir;
        const std::string png = zztest::DataPath(std::string("pngsuite/") + name);
        ASSERT_EQ(RunTool({"tobmp", png, dir.Path("file.bmp")}).status, 0);
        ToolResult piped = RunTool({"tobmp", "/dev/stdin", dir.Path("pipe.bmp")}, "cat " + Quote(png) + " | ");
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(zztest::ReadFile(dir.Path("pipe.bmp")), zztest::ReadFile(dir.Path("file.bmp")));
    }
}

TEST(Tool, UsageHelpAndVersion) {
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {{{}, 2}, {{"frobnicate"}, 2}, {{"info"}, 2}, {{"info", "a", "b"}, 2},
                 {{"tobmp", "a.png"}, 2}, {{"--help"}, 0}, {{"--version"}, 0}};
    for (auto& c : cases) {
        ToolResult result = RunTool(c.args);
        EXPECT_EQ(result.status, c.status) << (c.args.empty() ? "(none)" : c.args[0]);
        const std::string& text = c.status == 0 ? result.out : result.err;
        if (c.args.empty() || c.args[0] != "--version") {
            EXPECT_NE(text.find("usage: zezazu"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(RunTool({"--version"}).out.rfind("zezazu ", 0), 0u);
}

// ---- topng ----

zztest::Bytes LittleEndian(std::uint32_t value, int bytes) {
    zztest::Bytes out;
    for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
    return out;
}

void Patch(zztest::Bytes& file, std::size_t at, const zztest::Bytes& bytes) {
    if (at + bytes.size() > file.size()) file.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), file.begin() + long(at));
}

// The colour type byte of a PNG file's header chunk.
int ColourType(const std::string& png) {
    std::vector<zztest::Chunk> chunks = zztest::ParseChunks(zztest::ReadFile(png));
    return chunks.empty() || chunks[0].data.size() != 13 ? -1 : chunks[0].data[9];
}

TEST(ToolToPng, BmpFilesFromOtherProgramsShowTheirSourceImage) {
    // Each BMP was made from the PngSuite image of the same name; the PNG
    // written from it must decode to that image's pixels.
    const struct {
        const char* bmp;
        const char* source;
        int colourType;
    } cases[] = {
        {"im-basn2c08.bmp", "basn2c08", 2},  // 24-bit
        {"im-s35n3p04.bmp", "s35n3p04", 3},  // 4-bit, 35 pixels wide
        {"im-basn0g08.bmp", "basn0g08", 3},  // RLE8
        {"im-basn6a08.bmp", "basn6a08", 6},  // 108-byte header, BI_BITFIELDS
        {"pil-basn0g01.bmp", "basn0g01", 3}, // 1-bit
        {"pil-s33n3p04.bmp", "s33n3p04", 3}, // 8-bit with a 13-entry table
        {"pil-basn6a08.bmp", "basn6a08", 6}, // 32-bit BI_RGB with alpha
        {"pil-s39n3p04.bmp", "s39n3p04", 2}, // 24-bit, 39 pixels wide
    };
    zztest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bmp);
        const std::string png = dir.Path(std::string(c.bmp) + ".png");
        ToolResult result = RunTool({"topng", zztest::DataPath(std::string("bmp/") + c.bmp), png});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out + result.err, "");
        EXPECT_EQ(ColourType(png), c.colourType);
        const zztest::RGBAIMAGE written = zztest::DecodeRgba(png);
        const zztest::RGBAIMAGE source =
            zztest::DecodeRgba(zztest::DataPath(std::string("pngsuite/") + c.source + ".png"));
        ASSERT_TRUE(written.ok && source.ok);
        EXPECT_EQ(written.width, source.width);
        EXPECT_EQ(written.height, source.height);
        EXPECT_TRUE(written.pixels == source.pixels) << "pixels differ";
    }
}

TEST(ToolToPng, TobmpTopngTobmpGivesTheSameBmp) {
    const char* names[] = {"basn0g01", "basn0g02", "basn0g04", "basn0g08", "basn0g16",
                           "basn2c08", "basn2c16", "basn3p01", "basn3p02", "basn3p04",
                           "basn3p08", "basn4a08", "basn4a16", "basn6a08", "basn6a16",
                           "basi0g04", "basi6a08", "s01n3p01", "s35n3p04", "tbbn3p08"};
    zztest::TempDir dir;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string first = dir.Path(std::string(name) + ".bmp");
        const std::string png = dir.Path(std::string(name) + ".png");
        const std::string second = dir.Path(std::string(name) + "-again.bmp");
        const std::string source = zztest::DataPath(std::string("pngsuite/") + name + ".png");
        ASSERT_EQ(RunTool({"tobmp", source, first}).status, 0);
        ToolResult result = RunTool({"topng", first, png});
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(RunTool({"tobmp", png, second}).status, 0);
        EXPECT_TRUE(zztest::ReadFile(first) == zztest::ReadFile(second)) << "the BMPs differ";
    }
}

TEST(ToolToPng, TopDownAndRunLengthEncodedRowsAreExpanded) {
    zztest::TempDir dir;
    // Top-down: the rows of a bottom-up file in the other order, with a
    // negative height, give the same image.
    zztest::Bytes bottomUp = zztest::ReadFile(zztest::DataPath("bmp/pil-s39n3p04.bmp"));
    const std::size_t stride = (39 * 3 + 3) / 4 * 4, pixels = 54;
    zztest::Bytes topDown(bottomUp.begin(), bottomUp.begin() + long(pixels));
    for (std::size_t r = 39; r-- > 0;)
        topDown.insert(topDown.end(), bottomUp.begin() + long(pixels + r * stride),
                       bottomUp.begin() + long(pixels + (r + 1) * stride));
    Patch(topDown, 22, LittleEndian(std::uint32_t(-39), 4));

    // RLE: 5 x 3 pixels, bottom line first.  Runs, an end of line, a run of
    // pixels given one by one (padded to 16 bits) and a move.
    const zztest::Bytes rle4Data = {5, 0x12, 0, 0,             // 1 2 1 2 1
                                    0, 3, 0x34, 0x50, 0, 0,    // 3 4 5
                                    0, 2, 2, 0, 2, 0x77, 0, 1}; // . . 7 7
    const zztest::Bytes rle8Data = {2, 9, 0, 3, 1, 2, 3, 0, 0, 0,  // 9 9 1 2 3
                                    0, 2, 1, 1, 4, 6, 0, 1};       // (row 1 skipped) . 6 6 6 6
    const std::vector<std::vector<int>> rle4Lines = {{0, 0, 7, 7, 0}, {3, 4, 5, 0, 0}, {1, 2, 1, 2, 1}};
    const std::vector<std::vector<int>> rle8Lines = {{0, 6, 6, 6, 6}, {0, 0, 0, 0, 0}, {9, 9, 1, 2, 3}};
    auto rleBmp = [](int bits, const zztest::Bytes& data) {
        const std::uint32_t colours = 1u << bits, offset = 14 + 40 + 4 * colours;
        zztest::Bytes file = {'B', 'M'};
        auto put = [&](std::uint32_t value, int bytes) {
            zztest::Bytes le = LittleEndian(value, bytes);
            file.insert(file.end(), le.begin(), le.end());
        };
        put(offset + std::uint32_t(data.size()), 4);
        put(0, 4);
        put(offset, 4);
        put(40, 4); put(5, 4); put(3, 4); put(1, 2); put(std::uint32_t(bits), 2);
        put(bits == 8 ? BI_RLE8 : BI_RLE4, 4); put(std::uint32_t(data.size()), 4);
        put(0, 4); put(0, 4); put(0, 4); put(0, 4);
        for (std::uint32_t i = 0; i < colours; ++i) put(i * 0x010203u, 4);  // blue 3i, green 2i, red i
        file.insert(file.end(), data.begin(), data.end());
        return file;
    };
    const std::string topDownBmp = dir.Path("topdown.bmp"), rle4Bmp = dir.Path("rle4.bmp"),
                      rle8Bmp = dir.Path("rle8.bmp");
    zztest::WriteFile(topDownBmp, topDown);
    zztest::WriteFile(rle4Bmp, rleBmp(4, rle4Data));
    zztest::WriteFile(rle8Bmp, rleBmp(8, rle8Data));

    ASSERT_EQ(RunTool({"topng", topDownBmp, dir.Path("topdown.png")}).status, 0);
    EXPECT_TRUE(zztest::DecodeRgba(dir.Path("topdown.png")).pixels ==
                zztest::DecodeRgba(zztest::DataPath("pngsuite/s39n3p04.png")).pixels);

    // Data that ends inside a run of pixels given one by one is corrupt.
    const std::string cutBmp = dir.Path("cut.bmp");
    zztest::WriteFile(cutBmp, rleBmp(8, {0, 5, 1, 2}));
    ToolResult cut = RunTool({"topng", cutBmp, dir.Path("cut.png")});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "zezazu: " + cutBmp + ": Corrupted or badly formed file (code 2)\n");
    EXPECT_FALSE(zztest::FileExists(dir.Path("cut.png")));

    const struct {
        std::string bmp;
        const std::vector<std::vector<int>>& lines;
    } rles[] = {{rle4Bmp, rle4Lines}, {rle8Bmp, rle8Lines}};
    for (const auto& c : rles) {
        SCOPED_TRACE(c.bmp);
        const std::string png = c.bmp + ".png";
        ToolResult result = RunTool({"topng", c.bmp, png});
        ASSERT_EQ(result.status, 0) << result.err;
        zztest::Bytes expected;
        for (const std::vector<int>& line : c.lines)
            for (int index : line) expected.insert(expected.end(), {std::uint8_t(index), std::uint8_t(2 * index), std::uint8_t(3 * index), 255});
        EXPECT_EQ(zztest::DecodeRgba(png).pixels, expected);
    }
}

TEST(ToolToPng, BadOrUnsupportedBmpIsOneLineExitOneAndNothingWritten) {
    zztest::TempDir dir;
    const zztest::Bytes rgb = zztest::ReadFile(zztest::DataPath("bmp/pil-s39n3p04.bmp"));
    const zztest::Bytes pal = zztest::ReadFile(zztest::DataPath("bmp/im-s35n3p04.bmp"));
    const zztest::Bytes fields = zztest::ReadFile(zztest::DataPath("bmp/im-basn6a08.bmp"));
    const struct {
        const char* name;
        const zztest::Bytes& base;
        std::size_t at;      // where `bytes` go
        zztest::Bytes bytes;
        std::size_t cut;     // if not 0, the file is cut to cut - 1 bytes
        int code;
    } cases[] = {
        {"not BM", rgb, 0, {'B', 'A'}, 0, 2},
        {"empty", rgb, 0, {}, 1, 2},
        {"cut short", rgb, 0, {}, 2000, 2},
        {"pixels beyond the file", rgb, 10, LittleEndian(100000, 4), 0, 2},
        {"pixels inside the header", rgb, 10, LittleEndian(40, 4), 0, 2},
        {"rows beyond the file", rgb, 22, LittleEndian(40, 4), 0, 2},
        {"header of 12 bytes", rgb, 14, LittleEndian(12, 4), 0, 5},
        {"header of 39 bytes", rgb, 14, LittleEndian(39, 4), 0, 2},
        {"header beyond the file", rgb, 14, LittleEndian(0x7FFFFFF0, 4), 0, 2},
        {"width 0", rgb, 18, LittleEndian(0, 4), 0, 2},
        {"height 0", rgb, 22, LittleEndian(0, 4), 0, 2},
        {"16 bits", rgb, 28, LittleEndian(16, 2), 0, 5},
        {"7 bits", rgb, 28, LittleEndian(7, 2), 0, 2},
        {"JPEG compression", rgb, 30, LittleEndian(4, 4), 0, 5},
        {"RLE8 at 24 bits", rgb, 30, LittleEndian(BI_RLE8, 4), 0, 2},
        {"300 colours at 4 bits", pal, 46, LittleEndian(300, 4), 0, 2},
        {"colour table beyond the pixels", pal, 10, LittleEndian(54 + 4, 4), 0, 2},
        {"masks red and blue exchanged", fields, 54, LittleEndian(0xFF, 4), 0, 5},
        {"masks cut by a 44-byte header", fields, 14, LittleEndian(44, 4), 0, 2},
    };
    const std::string png = dir.Path("out.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zztest::Bytes file = c.base;
        if (c.cut) file.resize(c.cut - 1);
        if (!c.bytes.empty()) Patch(file, c.at, c.bytes);
        const std::string bmp = dir.Path("in.bmp");
        zztest::WriteFile(bmp, file);
        ToolResult result = RunTool({"topng", bmp, png});
        EXPECT_EQ(result.status, 1);
        const std::string text = zezazu::GetErrorText(std::uint16_t(c.code));
        EXPECT_EQ(result.err, "zezazu: " + bmp + ": " + text + " (code " + std::to_string(c.code) + ")\n");
        EXPECT_FALSE(zztest::FileExists(png));
    }

    ToolResult missing = RunTool({"topng", dir.Path("missing.bmp"), png});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "zezazu: " + dir.Path("missing.bmp") + ": Error opening the file (code 1)\n");
    EXPECT_EQ(RunTool({"topng", dir.Path("a.bmp")}).status, 2);
}

TEST(ToolToPng, WriteFailuresNameTheOutputAndKeepTheEarlierFile) {
    zztest::TempDir dir;
    const std::string bmp = zztest::DataPath("bmp/pil-basn6a08.bmp");
    const std::string nowhere = dir.Path("no/such/dir/out.png");
    ToolResult create = RunTool({"topng", bmp, nowhere});
    EXPECT_EQ(create.status, 1);
    EXPECT_EQ(create.err, "zezazu: " + nowhere + ": Error creating the file (code 6)\n");

    // 2 KiB of file size, SIGXFSZ ignored: 64 x 64 pixels of noise do not
    // fit.
    zztest::Bytes noise = zztest::ReadFile(zztest::DataPath("bmp/pil-s39n3p04.bmp"));
    noise.resize(54);
    Patch(noise, 18, LittleEndian(64, 4));
    Patch(noise, 22, LittleEndian(64, 4));
    std::uint32_t state = 1;
    for (int i = 0; i < 64 * 64 * 3; ++i) {
        state = state * 1103515245u + 12345u;
        noise.push_back(std::uint8_t(state >> 16));
    }
    const std::string noiseBmp = dir.Path("noise.bmp");
    zztest::WriteFile(noiseBmp, noise);
    ASSERT_EQ(RunTool({"topng", noiseBmp, dir.Path("noise.png")}).status, 0);

    const std::string png = dir.Path("full.png");
    zztest::WriteFile(png, zztest::Bytes(10, 'x'));  // kept as it was
    const std::vector<std::string> before = zztest::ListDirectory(dir.path);
    ToolResult full = RunTool({"topng", noiseBmp, png}, "trap '' XFSZ; ulimit -f 2; ");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "zezazu: " + png + ": Error writing the file (code 7)\n");
    EXPECT_EQ(zztest::ReadFile(png), zztest::Bytes(10, 'x'));
    EXPECT_EQ(zztest::ListDirectory(dir.path), before) << "a temporary was left";
}

}  // namespace
