// The zezazu command-line tool, run as a user runs it.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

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

TEST(Tool, ToBmpThatRunsOutOfSpaceRemovesItsOutput) {
    // A file-size limit of 1 KiB (with SIGXFSZ ignored, so that writes fail
    // instead of killing the tool) stands for a full disk.
    zztest::TempDir dir;
    const std::string bmp = dir.Path("out.bmp");
    ToolResult result = RunTool({"tobmp", zztest::DataPath("pngsuite/basn2c08.png"), bmp},
                                "trap '' XFSZ; ulimit -f 2; ");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "zezazu: " + bmp + ": Error writing the file (code 7)\n");
    EXPECT_FALSE(zztest::FileExists(bmp));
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

}  // namespace
