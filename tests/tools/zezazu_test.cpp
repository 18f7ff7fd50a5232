// SPDX-License-Identifier: Zlib
// The zezazu command-line tool, run as a user runs it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <regex>
#include <future>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <ctime>
#include <vector>

#include "bmpbytes.h"
#include "rgbadecode.h"
#include "testsupport.h"
#include "lasterror.h"

namespace {

// What one run of the tool left behind. status is the exit status, or -1 when the shell could not
// be started or the process ended by a signal, so a crash cannot pass for an expected 1 or 2.
struct ToolResult {
    int status;
    std::string out, err;
};

// Makes one shell word of any argument. Inside single quotes only the quote itself is special, so
// it closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the tool with `args`; `shellPrefix` runs first in the same shell,
// and `launcher` (a command that runs its arguments) starts the tool.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& shellPrefix = "",
                   const std::string& launcher = "") {
    // Standard error goes to a file, which leaves a single pipe to drain, so the tool cannot block
    // on a second one. The file has a directory of its own, so tests that list their output folder
    // do not find it there.
    zztest::TempDir dir;
    const std::string errFile = dir.Path("stderr");
    // exec puts the tool in the shell's place, so pclose reports the tool's own end and not a
    // shell's translation of it. The launcher is not quoted, because it is a command with
    // arguments.
    std::string command = shellPrefix + "exec " + launcher + Quote(ZEZAZU_TOOL);
    for (const std::string& arg : args) command += " " + Quote(arg);
    // The shell opens this file before the tool or the launcher starts, so it exists even when the
    // tool prints nothing, and a launcher that drops privileges does not need access to it.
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

// ---- processes and events, for the tests that wait on the tool ----

// The longest any wait on the tool may take before the test fails: a bound
// against a hang, never a figure the tool must meet.
constexpr int kPatienceMs = 60000;

// A process started by Spawn: its standard output and standard error go to
// `output` (the reading end of a pipe).
struct CHILD {
    pid_t pid;
    int output;
};

// Starts `argv` with standard output and standard error into a pipe, or
// with standard error alone into `errFile` (and standard output into the
// pipe) when it is not empty.
CHILD Spawn(const std::vector<std::string>& argv, const std::string& errFile = "") {
    CHILD child = {-1, -1};
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        if (errFile.empty()) {
            dup2(pipeEnds[1], STDERR_FILENO);
        } else {
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, STDERR_FILENO);
        }
        std::vector<std::string> copy = argv;
        std::vector<char*> pointers;
        for (std::string& arg : copy) pointers.push_back(&arg[0]);
        pointers.push_back(nullptr);
        execvp(pointers[0], pointers.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    child.output = pipeEnds[0];
    return child;
}

// Reads the child's output into `seen` until it holds `text` (true), or the
// output ends or kPatienceMs pass (false).
bool ReadUntil(const CHILD& child, const std::string& text, std::string* seen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (seen->find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        struct pollfd wait = {child.output, POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, int(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t got = read(child.output, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen->append(buffer, std::size_t(got));
    }
    return true;
}

// Reads the rest of the child's output into `seen` and waits for it to end;
// returns its exit status, or -1 when it did not exit.
int FinishChild(CHILD* child, std::string* seen) {
    char buffer[4096];
    for (ssize_t got; (got = read(child->output, buffer, sizeof buffer)) > 0;) seen->append(buffer, std::size_t(got));
    close(child->output);
    int status = 0;
    if (waitpid(child->pid, &status, 0) != child->pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Opens the FIFO `fifo` for writing, which returns once the tool has opened
// it to read: the tool is then blocked on that input.  -1 when that has not
// happened within kPatienceMs (the wait is then ended by opening the FIFO
// here).
int OpenFifoWriter(const std::string& fifo) {
    auto opening = std::async(std::launch::async, [fifo] { return open(fifo.c_str(), O_WRONLY | O_CLOEXEC); });
    if (opening.wait_for(std::chrono::milliseconds(kPatienceMs)) == std::future_status::ready) return opening.get();
    const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = opening.get();
    if (writer >= 0) close(writer);
    if (unblock >= 0) close(unblock);
    return -1;
}

// The signal mask of `field` ("ShdPnd:", "SigPnd:", "SigBlk:") in a
// /proc status file, or 0.
unsigned long long SignalMask(const std::string& statusFile, const char* field) {
    const zztest::Bytes bytes = zztest::ReadFile(statusFile);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find(field);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + std::strlen(field), nullptr, 16);
}

// The threads of process `pid` that block `signal`.
std::set<std::string> ThreadsBlocking(pid_t pid, int signal) {
    const unsigned long long bit = 1ull << (signal - 1);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    std::set<std::string> blocking;
    for (const std::string& task : zztest::ListDirectory(tasks))
        if (SignalMask(tasks + task + "/status", "SigBlk:") & bit) blocking.insert(task);
    return blocking;
}

// Waits until process `pid` has run its handler of `signal`, sent to it
// after `blockedBefore` (ThreadsBlocking) was taken: the signal pending for
// none of its threads nor the process, and blocked by no thread but those
// that blocked it before (a handler blocks its signal while it runs; a
// sanitizer's own thread may block every signal throughout).  False when
// that has not happened within kPatienceMs.
bool WaitUntilHandled(pid_t pid, int signal, const std::set<std::string>& blockedBefore) {
    const unsigned long long bit = 1ull << (signal - 1);
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (std::chrono::steady_clock::now() < end) {
        bool busy = (SignalMask(proc + "/status", "ShdPnd:") & bit) != 0;
        for (const std::string& task : zztest::ListDirectory(proc + "/task")) {
            const std::string status = proc + "/task/" + task + "/status";
            busy = busy || (SignalMask(status, "SigPnd:") & bit) != 0 ||
                   ((SignalMask(status, "SigBlk:") & bit) != 0 && !blockedBefore.count(task));
        }
        if (!busy) return true;
        sched_yield();
    }
    return false;
}

// Whether strace can run here (it needs ptrace).
bool HaveStrace() { return std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0; }

// The launcher that runs the tool under strace with `options`, logging the
// system calls it traces to `log` (or nowhere).  A sanitizer's leak check,
// which needs ptrace itself, is off there.
std::string Strace(const std::string& options, const std::string& log = "/dev/null") {
    return "env ASAN_OPTIONS=symbolize=0:detect_leaks=0 strace -f -qq --seccomp-bpf -o " + Quote(log) + " " +
           options + " ";
}

// The usual good input: 32 x 32 pixels at 4 bits with 16 colours. Its BMP is 14 + 40 + 4 * 16 + 32
// * 16 = 630 bytes, as a row of 32 half-bytes takes 16 bytes and needs no padding.
const std::string kSample = zztest::DataPath("pngsuite/basn3p04.png");

// What the tests put in an output before the tool replaces it.
const zztest::Bytes kOld = {'o', 'l', 'd', '\n'};

// The files under `root` (links are listed, never followed), as paths
// relative to it, sorted.
std::vector<std::string> FilesUnder(const std::string& root, const std::string& relative = "") {
    // relative is empty or ends in a slash, so it can be put in front of a name as it is. Folders
    // are not listed themselves, so an empty one does not show in the result.
    std::vector<std::string> files;
    for (const std::string& name : zztest::ListDirectory(root + "/" + relative)) {
        const std::string path = relative + name;
        // lstat looks at the link and not at its target. A link to a folder is therefore listed
        // like a file, and a link that points back up cannot make the recursion endless.
        struct stat status;
        if (lstat((root + "/" + path).c_str(), &status) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            for (const std::string& inner : FilesUnder(root, path + "/")) files.push_back(inner);
        } else {
            files.push_back(path);
        }
    }
    // Visiting folders in order does not give sorted paths: "sub" comes before "sub.txt", but
    // "sub.txt" comes before "sub/b", since a dot sorts before a slash.
    std::sort(files.begin(), files.end());
    return files;
}


TEST(Tool, InfoPrintsTheProbe) {
    ToolResult plain = RunTool({"info", kSample});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, kSample + ": 32 x 32 pixels, 4 bits per pixel, 16 colours\n");

    // An image without a colour table is reported with 0 colours, and 16-bit samples with alpha
    // count as 32 bits per pixel, the depth of the DIB and not of the file.
    ToolResult json = RunTool({"info", "--json", zztest::DataPath("pngsuite/basn6a16.png")});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "{\"file\":\"" + zztest::DataPath("pngsuite/basn6a16.png") +
                            "\",\"width\":32,\"height\":32,\"bits\":32,\"colors\":0}\n");
}

TEST(Tool, InfoJsonEscapesTheFileName) {
    zztest::TempDir dir;
    // Every byte below 0x20 is escaped, 0x01 and 0x1F included.
    const std::string odd = dir.Path("quote\"back\\slash\ttab\x01one\x1Funit.png");
    zztest::WriteFile(odd, zztest::ReadFile(kSample));
    ToolResult json = RunTool({"info", "--json", odd});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("quote\\\"back\\\\slash\\ttab\\u0001one\\u001funit.png\""), std::string::npos)
        << json.out;
}

TEST(Tool, ToBmpWritesTheFileHeaderAndTheDibAsRead) {
    zztest::TempDir dir;
    const std::string bmp = dir.Path("out.bmp");
    ToolResult result = RunTool({"tobmp", kSample, bmp});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    zztest::Bytes file = zztest::ReadFile(bmp);

    // The same file is read in-process through the library, and the tool's BMP must be that block,
    // byte for byte, behind a 14-byte file header.
    HGLOBAL dib = PNGReadGraphicFile(kSample.c_str());
    ASSERT_NE(dib, nullptr);
    zztest::Bytes block = zztest::DibBytes(dib);
    GlobalFree(dib);
    const std::uint32_t size = std::uint32_t(14 + block.size());
    // The pixels begin after the file header, the 40-byte info header and 16 colours of 4 bytes:
    // 14 + 40 + 64 = 118. Both numbers are laid out below by hand, low byte first, to check the
    // tool's own byte order.
    const std::uint32_t offset = 14 + 40 + 4 * 16;
    zztest::Bytes header = {'B', 'M',
                            std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16), std::uint8_t(size >> 24),
                            0, 0, 0, 0,
                            std::uint8_t(offset), std::uint8_t(offset >> 8), 0, 0};
    header.insert(header.end(), block.begin(), block.end());
    EXPECT_EQ(file, header);
}

// "zezazu: FILE: TEXT: REASON (code N)", TEXT being the code's own.
std::string FailureLine(const std::string& file, int code, const std::string& reason) {
    // The code's text comes from the library, so a change of its wording does not break these
    // tests. An empty reason drops its colon too, which leaves "zezazu: FILE: TEXT (code 2)".
    return "zezazu: " + file + ": " + zezazu::GetErrorText(std::uint16_t(code)) +
           (reason.empty() ? "" : ": " + reason) + " (code " + std::to_string(code) + ")";
}

// The command that runs the tool without privilege: a root user reads and
// writes what mode bits deny.
std::string Unprivileged() {
    // For root this is a setpriv command that switches to user and group 65534 and drops the extra
    // groups. The trailing space matters, as the quoted tool name is joined directly to it.
    return geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

// Each failure says why: the operating system's reason, or the tool's own
// where it knows better.
TEST(Tool, FailuresSayWhyExitOneAndLeaveNoOutput) {
    zztest::TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string bmp = dir.Path("out.bmp"), png = dir.Path("out.png");
    const std::string corrupt = zztest::DataPath("pngsuite/xcrn0g04.png");  // its signature is damaged
    const std::string badChecksum = zztest::DataPath("pngsuite/xcsn0g01.png");
    const std::string bmpIn = zztest::DataPath("bmp/pil-basn6a08.bmp");
    const std::string wide = dir.Path("wide.png");
    zztest::WriteFile(wide, zztest::MakePng(70000, 1, 1, 0, {zztest::Bytes(8750, 0)}));
    const std::string locked = dir.Path("locked.png");
    zztest::WriteFile(locked, zztest::ReadFile(kSample));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const std::string readOnly = dir.Path("read-only");
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    const std::string nowhere = dir.Path("no/such/dir/out");
    const struct {
        std::vector<std::string> args;
        std::string message;
        std::string output;  // must not exist afterwards
        bool unprivileged;
    } cases[] = {
        {{"info", dir.Path("missing.png")}, FailureLine(dir.Path("missing.png"), 1, "No such file or directory"), "", false},
        {{"info", corrupt}, FailureLine(corrupt, 2, "not a PNG file"), "", false},
        // No system call failed and the tool knows no more than the code.
        {{"tobmp", badChecksum, bmp}, FailureLine(badChecksum, 2, ""), bmp, false},
        {{"info", locked}, FailureLine(locked, 1, "Permission denied"), "", true},
        {{"tobmp", corrupt, bmp}, FailureLine(corrupt, 2, "not a PNG file"), bmp, false},
        {{"tobmp", wide, bmp}, FailureLine(wide, 4, "image wider than 65535 pixels"), bmp, false},
        {{"tobmp", kSample, nowhere + ".bmp"}, FailureLine(nowhere + ".bmp", 6, "No such file or directory"), nowhere + ".bmp", false},
        {{"tobmp", kSample, readOnly + "/out.bmp"}, FailureLine(readOnly + "/out.bmp", 6, "Permission denied"), readOnly + "/out.bmp", true},
        {{"tobmp", kSample, "/dev/full"}, FailureLine("/dev/full", 7, "No space left on device"), "", false},
        {{"topng", dir.Path("missing.bmp"), png}, FailureLine(dir.Path("missing.bmp"), 1, "No such file or directory"), "", false},
        {{"topng", dir.path, png}, FailureLine(dir.path, 3, "Is a directory"), "", false},
        {{"topng", kSample, png}, FailureLine(kSample, 2, "not a BMP file"), png, false},
        {{"topng", bmpIn, nowhere + ".png"}, FailureLine(nowhere + ".png", 6, "No such file or directory"), nowhere + ".png", false},
        {{"topng", bmpIn, readOnly + "/out.png"}, FailureLine(readOnly + "/out.png", 6, "Permission denied"), readOnly + "/out.png", true},
        {{"topng", bmpIn, "/dev/full"}, FailureLine("/dev/full", 7, "No space left on device"), "", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.message);
        ToolResult result = RunTool(c.args, "", c.unprivileged ? Unprivileged() : "");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.message + "\n");
        EXPECT_EQ(result.out, "");
        if (!c.output.empty()) {
            EXPECT_FALSE(zztest::FileExists(c.output)) << c.output;
        }
    }
}

TEST(Tool, ToBmpThatRunsOutOfSpaceKeepsTheEarlierFile) {
    // A file-size limit of 1 KiB stands for a full disk: the tool ignores
    // SIGXFSZ (at its default action it would be killed with a temporary
    // left), so the write fails with EFBIG.  Neither a new name nor an
    // earlier file of the name is left changed.
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "a new name");
        zztest::TempDir dir;
        const std::string bmp = dir.Path("out.bmp");
        const zztest::Bytes old(100, 'o');
        if (earlier) zztest::WriteFile(bmp, old);
        ToolResult result = RunTool({"tobmp", zztest::DataPath("pngsuite/basn2c08.png"), bmp}, "",
                                    "prlimit --fsize=1024 ");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, FailureLine(bmp, 7, "File too large") + "\n");
        EXPECT_EQ(zztest::FileExists(bmp), earlier);
        if (earlier) {
            EXPECT_EQ(zztest::ReadFile(bmp), old);
        }
        EXPECT_EQ(zztest::ListDirectory(dir.path).size(), earlier ? 1u : 0u) << "a temporary was left";
    }
}

TEST(Tool, ToBmpReplacesAnEarlierFileAndKeepsItsMode) {
    zztest::TempDir dir;
    const std::string bmp = dir.Path("out.bmp");
    zztest::WriteFile(bmp, zztest::Bytes(100, 'o'));
    // 0640 is chosen to stand out: under the common umask 022 a newly created file would have
    // 0644, and a private temporary typically has 0600. Finding 0640 afterwards shows that the
    // mode was carried over.
    ASSERT_EQ(chmod(bmp.c_str(), 0640), 0);
    ToolResult result = RunTool({"tobmp", zztest::DataPath("pngsuite/basn2c08.png"), bmp});
    EXPECT_EQ(result.status, 0) << result.err;
    const zztest::Bytes written = zztest::ReadFile(bmp);
    // The two header bytes are indexed below, so a shorter file must end the test here.
    ASSERT_GE(written.size(), 54u);
    EXPECT_EQ(written[0], 'B');
    EXPECT_EQ(written[1], 'M');
    struct stat status;
    ASSERT_EQ(stat(bmp.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // The listing must hold the output alone, so a temporary left beside it fails the test.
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
        // The tool is the last command of the pipeline, so the shell's status is still the tool's.
        // A pipe cannot be rewound, and a reader that seeks back or skips the end of the
        // compressed data would give a BMP unlike the one made from the regular file.
        ToolResult piped = RunTool({"tobmp", "/dev/stdin", dir.Path("pipe.bmp")}, "cat " + Quote(png) + " | ");
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(zztest::ReadFile(dir.Path("pipe.bmp")), zztest::ReadFile(dir.Path("file.bmp")));
    }
}

// A usage error is two lines on standard error: what was wrong, and where
// to look (the command's own --help once the command is known).
TEST(Tool, UsageErrorsSayWhatWasWrongInOneLine) {
    zztest::TempDir dir;
    const std::string in = dir.Path("in.png");
    zztest::WriteFile(in, zztest::ReadFile(kSample));
    const struct {
        std::vector<std::string> args;
        std::string message;
        std::string command;  // the command whose --help is named, if any
    } cases[] = {
        {{}, "no command given", ""},
        {{"frobnicate"}, "unknown command 'frobnicate'", ""},
        {{"--json", in}, "unknown option '--json' before a command", ""},
        {{"help", "frobnicate"}, "unknown command 'frobnicate'", ""},
        {{"--help", "info", "tobmp"}, "--help takes one command at most", ""},
        {{"info"}, "info: missing file operand", "info"},
        {{"info", "--json"}, "info: missing file operand", "info"},
        {{"info", "-o", dir.path, in}, "info: unknown option '-o'", "info"},
        {{"tobmp"}, "tobmp: missing file operand", "tobmp"},
        {{"topng", "-q"}, "topng: missing file operand", "topng"},
        {{"tobmp", "-j", "0", in}, "tobmp: -j takes a number from 1 to 1024", "tobmp"},
        // An option before --help is parsed first, as getopt does.
        {{"tobmp", "-x", "--help"}, "tobmp: unknown option '-x'", "tobmp"},
        {{"tobmp", in, in}, "tobmp: " + in + " and " + in + " would both be written to " + dir.Path("in.bmp"), "tobmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ToolResult result = RunTool(c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "zezazu: " + c.message + "\nTry 'zezazu " + (c.command.empty() ? "" : c.command + " ") +
                                  "--help' for more information.\n");
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(zztest::ListDirectory(dir.path), std::vector<std::string>{"in.png"});
}

// The lines of a usage text that name `command` ("zezazu COMMAND ..."), and
// its options (the words that begin with a dash in the options block).
// `command` is a regular expression.
std::set<std::string> FormsOf(const std::string& usage, const std::string& command) {
    std::set<std::string> forms;
    std::regex form("(usage: | {7})(zezazu " + command + " [^\n]*)");
    for (std::sregex_iterator it(usage.begin(), usage.end(), form), end; it != end; ++it) forms.insert((*it)[2]);
    return forms;
}
std::set<std::string> OptionsOf(const std::string& usage) {
    std::set<std::string> options;
    const std::size_t at = usage.find("options: ");
    if (at == std::string::npos) return options;
    std::regex option("(options: | {9})(-[-a-z]+)");
    const std::string block = usage.substr(at);
    for (std::sregex_iterator it(block.begin(), block.end(), option), end; it != end; ++it) options.insert((*it)[2]);
    return options;
}

// --help is the whole usage; COMMAND --help (or -h, or help COMMAND) that
// command's own forms and options, on standard output, status 0, and
// nothing is run.
TEST(Tool, HelpForTheToolAndForEachCommand) {
    ToolResult whole = RunTool({"--help"});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(whole.out.rfind("usage: zezazu ", 0), 0u) << whole.out;
    EXPECT_EQ(RunTool({"-h"}).out, whole.out);
    EXPECT_EQ(RunTool({"help"}).out, whole.out);
    EXPECT_EQ(OptionsOf(whole.out), (std::set<std::string>{"--json", "-j", "-o", "-q"}));

    zztest::TempDir dir;
    const std::string in = dir.Path("in.png");
    zztest::WriteFile(in, zztest::ReadFile(kSample));
    const struct {
        std::string command;
        std::set<std::string> options;
    } commands[] = {{"info", {"--json"}}, {"tobmp", {"-j", "-o", "-q"}}, {"topng", {"-j", "-o", "-q"}}};
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        ToolResult own = RunTool({c.command, "--help"});
        EXPECT_EQ(own.status, 0);
        EXPECT_EQ(own.err, "");
        EXPECT_EQ(own.out.rfind("usage: zezazu " + c.command + " ", 0), 0u) << own.out;
        // Every form of the command that the whole usage lists, and no other.
        const std::set<std::string> forms = FormsOf(whole.out, c.command);
        EXPECT_FALSE(forms.empty());
        EXPECT_EQ(FormsOf(own.out, c.command), forms);
        EXPECT_EQ(FormsOf(own.out, "[^ ]+"), forms) << own.out;  // and no other
        EXPECT_EQ(OptionsOf(own.out), c.options);
        // Each of its lines is one of the whole usage's (after the lead of
        // a block: "usage: ", "options: " or the indent), but for info's
        // note on "-", which the whole usage says for all commands.
        for (std::size_t at = 0, next; (next = own.out.find('\n', at)) != std::string::npos; at = next + 1) {
            std::string line = own.out.substr(at, next - at);
            for (const char* lead : {"usage: ", "options: "})
                if (line.rfind(lead, 0) == 0) line.erase(0, std::strlen(lead));
            line.erase(0, line.find_first_not_of(' '));
            EXPECT_TRUE(whole.out.find(line + "\n") != std::string::npos || line == "A file named - is standard input.")
                << line;
        }
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{c.command, "-h"}, {"help", c.command}, {"--help", c.command},
              // --help ends the parse: what follows is neither checked nor run.
              {c.command, "--help", "--no-such-option"}, {c.command, in, "--help", dir.Path("out.bmp")}}) {
            ToolResult again = RunTool(args);
            EXPECT_EQ(again.status, 0) << args[1];
            EXPECT_EQ(again.out, own.out) << args[1];
        }
    }
    // "--" ends the options: a file named --help is a file.
    ToolResult named = RunTool({"info", "--", "--help"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, FailureLine("--help", 1, "No such file or directory") + "\n");
    EXPECT_EQ(zztest::ListDirectory(dir.path), std::vector<std::string>{"in.png"});

    ToolResult version = RunTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("zezazu ", 0), 0u);
}

// The options and commands of --help and of the manual page are the same.
TEST(Tool, ManualPageKeepsInStepWithHelp) {
    auto words = [](std::string text) {
        for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
        std::set<std::string> found;
        std::regex word("(^|[^A-Za-z0-9-])(--?[a-z]+|info|tobmp|topng)\\b");
        for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it)
            found.insert((*it)[2]);
        return found;
    };
    ToolResult help = RunTool({"--help"});
    ASSERT_EQ(help.status, 0);
    const zztest::Bytes page = zztest::ReadFile(ZEZAZU_MAN_PAGE);
    const std::set<std::string> inHelp = words(help.out);
    EXPECT_EQ(inHelp, (std::set<std::string>{"--help", "--json", "--version", "-h", "-j", "-o", "-q", "info",
                                             "tobmp", "topng"}));
    EXPECT_EQ(words(std::string(page.begin(), page.end())), inHelp);
    // Each option's value has the same name in both.
    auto values = [](const std::string& text, const std::regex& pattern) {
        std::set<std::string> found;
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
            found.insert("-" + (*it)[1].str() + " " + (*it)[2].str());
        return found;
    };
    const std::string options = help.out.substr(help.out.find("options:"));
    EXPECT_EQ(values(options, std::regex("-([a-z]) ([A-Z]+) ")), (std::set<std::string>{"-j N", "-o DIR"}));
    EXPECT_EQ(values(std::string(page.begin(), page.end()), std::regex("\\.BI \\\\-([a-z]) \" ([A-Z]+)\"")),
              values(options, std::regex("-([a-z]) ([A-Z]+) ")));
}

// ---- topng ----

using zztest::LittleEndian;
using zztest::Patch;

// The colour type byte of a PNG file's header chunk.
int ColourType(const std::string& png) {
    // The header chunk's 13 bytes are width (4), height (4), bit depth, colour type and three
    // more, so the colour type is byte 9. A file without such a first chunk gives -1, which
    // matches no expected type.
    std::vector<zztest::Chunk> chunks = zztest::ParseChunks(zztest::ReadFile(png));
    return chunks.empty() || chunks[0].data.size() != 13 ? -1 : chunks[0].data[9];
}

TEST(ToolToPng, BmpFilesFromOtherProgramsShowTheirSourceImage) {
    // Each BMP was made from the PngSuite image of the same name; the PNG
    // written from it must decode to that image's pixels.
    const struct {
        // The expected colour type follows the BMP and not the source: s39n3p04 has a palette but
        // its BMP is 24-bit, so type 2 is expected, and the grey basn0g08 comes back as type 3
        // because its BMP has a colour table.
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
        // Checked before the pixels are compared: two failed decodes could otherwise look equal.
        ASSERT_TRUE(written.ok && source.ok);
        EXPECT_EQ(written.width, source.width);
        EXPECT_EQ(written.height, source.height);
        EXPECT_TRUE(written.pixels == source.pixels) << "pixels differ";
    }
}

TEST(ToolToPng, TobmpTopngTobmpGivesTheSameBmp) {
    // The set takes in 1 to 16 bits per sample, grey, colour, palette and alpha, two interlaced
    // files and widths of 1 and 35 pixels, whose rows need padding.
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
        // The comparison starts from the first BMP and not from the source, because this first
        // step may lose detail, such as the low bytes of 16-bit samples. From there on nothing may
        // change.
        ASSERT_EQ(RunTool({"tobmp", source, first}).status, 0);
        ToolResult result = RunTool({"topng", first, png});
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(RunTool({"tobmp", png, second}).status, 0);
        EXPECT_TRUE(zztest::ReadFile(first) == zztest::ReadFile(second)) << "the BMPs differ";
    }
}

TEST(ToolToPng, HugeEndlessAndMissingInputsFailCleanly) {
    zztest::TempDir dir;
    const std::string png = dir.Path("out.png");
    // A regular file larger than any BMP is refused before it is read (the
    // file is sparse: nothing of it is on disk).
    const std::string huge = dir.Path("huge.bmp");
    zztest::WriteFile(huge, zztest::ReadFile(zztest::DataPath("bmp/pil-s39n3p04.bmp")));
    ASSERT_EQ(truncate(huge.c_str(), off_t(14 + 0xFFFFFFFFull + 1)), 0);
    // An RLE file of a few bytes as tall as no PNG the filter reads back.
    const std::string tall = dir.Path("tall.bmp");
    zztest::WriteFile(tall, zztest::RleBmp(4, {0, 1}, 127, 8323136));
    // An endless device is not read to its end.
    const struct {
        std::string input;
        int code;
        const char* reason;
    } cases[] = {{huge, 4, "file larger than any BMP"}, {tall, 5, "image taller than 65535 pixels"},
                 {"/dev/zero", 2, "not a BMP file"},
                 {dir.Path("missing.bmp"), 1, "No such file or directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ToolResult result = RunTool({"topng", c.input, png});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, FailureLine(c.input, c.code, c.reason) + "\n");
        EXPECT_FALSE(zztest::FileExists(png));
    }
#if !ZEZAZU_TEST_UNDER_SANITIZER
    // 2 GiB of input under a 1 GiB address-space limit: the allocation
    // failure is the memory error, not an abort.
    ASSERT_EQ(truncate(huge.c_str(), off_t(2) << 30), 0);
    ToolResult limited = RunTool({"topng", huge, png}, "ulimit -v 1048576; ");
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, FailureLine(huge, 4, "not enough memory for the file's bytes") + "\n");
    EXPECT_FALSE(zztest::FileExists(png));
#endif
}

// The fourth byte of a 32-bit pixel: alpha, unless it is 0 everywhere; a
// header with an alpha mask says which.
TEST(ToolToPng, FourthBytesOf32BitPixels) {
    zztest::TempDir dir;
    const zztest::Bytes fields = zztest::ReadFile(zztest::DataPath("bmp/im-basn6a08.bmp"));  // alpha mask 0xFF000000
    const zztest::Bytes plain = zztest::ReadFile(zztest::DataPath("bmp/pil-basn6a08.bmp"));  // 40-byte header
    const std::size_t fieldsAt = 14 + 108, plainAt = 54, pixels = 32 * 32;
    // The fourth byte of file pixel i (pixel 0 is the first in the file,
    // the bottom row's first).
    typedef int (*FOURTH)(std::size_t);
    auto fourthBytes = [](zztest::Bytes file, std::size_t at, FOURTH value) {
        for (std::size_t i = 0; i < pixels; ++i) file[at + 4 * i + 3] = std::uint8_t(value(i));
        return file;
    };
    const FOURTH zero = [](std::size_t) { return 0; };
    const FOURTH vary = [](std::size_t i) { return int(i % 256); };
    const FOURTH firstOnly = [](std::size_t i) { return i == 0 ? 0x80 : 0; };
    const FOURTH lastOnly = [](std::size_t i) { return i == pixels - 1 ? 0x80 : 0; };
    const FOURTH opaque = [](std::size_t) { return 255; };
    const struct {
        const char* name;
        zztest::Bytes file;
        FOURTH alpha;  // the alpha of file pixel i
    } cases[] = {
        {"40-byte header, fourth bytes all 0", fourthBytes(plain, plainAt, zero), opaque},
        {"40-byte header, fourth bytes vary", fourthBytes(plain, plainAt, vary), vary},
        {"40-byte header, only the first pixel's fourth byte not 0", fourthBytes(plain, plainAt, firstOnly), firstOnly},
        {"40-byte header, only the last pixel's fourth byte not 0", fourthBytes(plain, plainAt, lastOnly), lastOnly},
        {"alpha mask 0xFF000000, all 0", fourthBytes(fields, fieldsAt, zero), zero},
        {"alpha mask 0, fourth bytes vary", [&] {
             zztest::Bytes file = fourthBytes(fields, fieldsAt, vary);
             Patch(file, 66, LittleEndian(0, 4));
             return file;
         }(), opaque},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bmp = dir.Path("in.bmp"), png = dir.Path("out.png");
        zztest::WriteFile(bmp, c.file);
        ToolResult result = RunTool({"topng", bmp, png});
        ASSERT_EQ(result.status, 0) << result.err;
        const zztest::RGBAIMAGE image = zztest::DecodeRgba(png);
        ASSERT_TRUE(image.ok);
        ASSERT_EQ(image.pixels.size(), 4 * pixels);
        int wrong = 0;
        for (std::size_t i = 0; i < pixels; ++i) {
            // Rows are bottom-up in the file, top-down in the image.
            const std::size_t fileIndex = (31 - i / 32) * 32 + i % 32;
            wrong += image.pixels[4 * i + 3] != c.alpha(fileIndex);
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ToolToPng, WriteFailuresNameTheOutputAndKeepTheEarlierFile) {
    zztest::TempDir dir;
    const std::string bmp = zztest::DataPath("bmp/pil-basn6a08.bmp");
    const std::string nowhere = dir.Path("no/such/dir/out.png");
    ToolResult create = RunTool({"topng", bmp, nowhere});
    EXPECT_EQ(create.status, 1);
    EXPECT_EQ(create.err, FailureLine(nowhere, 6, "No such file or directory") + "\n");

    // 1 KiB of file size (SIGXFSZ at its default action: the tool ignores
    // it): 64 x 64 pixels of noise do not fit.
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
    ToolResult full = RunTool({"topng", noiseBmp, png}, "", "prlimit --fsize=1024 ");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, FailureLine(png, 7, "File too large") + "\n");
    EXPECT_EQ(zztest::ReadFile(png), zztest::Bytes(10, 'x'));
    EXPECT_EQ(zztest::ListDirectory(dir.path), before) << "a temporary was left";
}

// Wherever a write fails, a temporary that cannot be removed (strace fails
// every removal) is named, and one that can is removed: in tobmp when the
// last bytes are stored (FinishReplacement), when the write itself fails,
// and at the commit; in topng, to a file and to standard output (through a
// private folder).  The write fails under a file-size limit of 1 KiB, the
// commit by a failed rename.
TEST(Tool, EveryTemporaryThatStaysIsNamed) {
    const bool strace = HaveStrace();
    zztest::TempDir inputs;
    // A BMP of 64 x 64 pixels of noise, and a PNG whose BMP is larger than
    // a stream's buffer.
    const std::string noiseBmp = inputs.Path("noise.bmp"), largePng = inputs.Path("large.png");
    {
        zztest::Bytes noise = zztest::ReadFile(zztest::DataPath("bmp/pil-s39n3p04.bmp"));
        noise.resize(54);
        Patch(noise, 2, LittleEndian(54 + 64 * 64 * 3, 4));
        Patch(noise, 18, LittleEndian(64, 4));
        Patch(noise, 22, LittleEndian(64, 4));
        Patch(noise, 34, LittleEndian(64 * 64 * 3, 4));
        std::uint32_t state = 1;
        for (int i = 0; i < 64 * 64 * 3; ++i) {
            state = state * 1103515245u + 12345u;
            noise.push_back(std::uint8_t(state >> 16));
        }
        zztest::WriteFile(noiseBmp, noise);
        ASSERT_EQ(RunTool({"topng", noiseBmp, largePng}).status, 0);
    }
    const struct {
        const char* name;
        std::vector<std::string> args;  // OUT replaced by the test's folder + "/out.*"
        const char* output;             // the output's name in the folder
        bool earlier;                   // an earlier file of that name
        const char* limit;              // the launcher that makes the write fail
        const char* inject;             // strace's injections besides the removals'
        const char* reason;
    } cases[] = {
        {"tobmp, the last bytes", {"tobmp", zztest::DataPath("pngsuite/basn2c08.png")}, "out.bmp", false,
         "prlimit --fsize=1024 ", "", "File too large"},
        {"tobmp, the write", {"tobmp", largePng}, "out.bmp", true, "prlimit --fsize=1024 ", "", "File too large"},
        {"tobmp, the commit", {"tobmp", zztest::DataPath("pngsuite/basn2c08.png")}, "out.bmp", true, "",
         "-e inject=renameat:error=EPERM ", "Operation not permitted"},
        {"topng to a file", {"topng", noiseBmp}, "out.png", true, "prlimit --fsize=1024 ", "", "File too large"},
        {"topng to standard output", {"topng", noiseBmp}, "-", false, "prlimit --fsize=1024 ", "", "File too large"},
    };
    for (const auto& c : cases) {
        for (bool removable : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (removable ? "" : ", the temporary not removable"));
            if (!strace && (!removable || *c.inject)) continue;
            zztest::TempDir dir;
            const std::string out = dir.Path(c.output), privateFolders = dir.Path("tmp");
            ASSERT_EQ(mkdir(privateFolders.c_str(), 0700), 0);
            const bool toStandardOutput = std::string(c.output) == "-";
            if (c.earlier) zztest::WriteFile(out, kOld);
            std::vector<std::string> args = c.args;
            args.push_back(toStandardOutput ? "-" : out);
            std::string launcher = c.limit;
            if (!removable || *c.inject)
                launcher += Strace(std::string("-e trace=unlink,unlinkat,rmdir,renameat ") + c.inject +
                                   (removable ? "" : "-e inject=unlink,unlinkat:error=EPERM "));
            ToolResult result = RunTool(args, "TMPDIR=" + Quote(privateFolders) + "; export TMPDIR; ", launcher);
            EXPECT_EQ(result.status, 1);
            // The files left: the earlier one, and the temporary named, if any.
            std::vector<std::string> left;
            for (const std::string& name : FilesUnder(dir.path)) left.push_back(name);
            std::vector<std::string> expectedFiles;
            if (c.earlier) expectedFiles.push_back(c.output);
            std::string expectedErr;
            if (!removable) {
                std::string temporary;
                for (const std::string& name : left)
                    if (name.find(".zezazu-") != std::string::npos) temporary = name;
                ASSERT_NE(temporary, "") << "no temporary stayed";
                expectedFiles.push_back(temporary);
                expectedErr += "zezazu: " + dir.Path(temporary) + ": a temporary that could not be removed\n";
                if (toStandardOutput)
                    expectedErr += "zezazu: " + dir.Path(temporary.substr(0, temporary.rfind('/'))) +
                                   ": a temporary folder that could not be removed\n";
            }
            std::sort(expectedFiles.begin(), expectedFiles.end());
            EXPECT_EQ(left, expectedFiles);
            EXPECT_EQ(result.err, expectedErr + FailureLine(toStandardOutput ? "-" : out, 7, c.reason) + "\n");
            if (c.earlier) {
                EXPECT_EQ(zztest::ReadFile(out), kOld);
            }
        }
    }
}

}  // namespace

// ---- batches ----

namespace {

// The lines of `text`, sorted: a batch's failures come in any order.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    // Text after the last newline counts as a line too, so a message printed without its newline
    // is not lost from the comparison.
    if (at < text.size()) lines.push_back(text.substr(at));
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(ToolBatch, ConvertsEveryFileAndReportsEachFailureWithItsOwnCode) {
    // 40 files on 8 threads: good ones, missing ones (code 1) and corrupt
    // ones (code 2) in turn, so that failures of both kinds run at the same
    // time; each line must carry its own file's code.
    zztest::TempDir dir;
    const std::string out = dir.Path("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const zztest::Bytes good = zztest::ReadFile(kSample);
    const zztest::Bytes corrupt = zztest::ReadFile(zztest::DataPath("pngsuite/xcrn0g04.png"));
    std::vector<std::string> args = {"tobmp", "-q", "-j", "8", "-o", out};
    std::vector<std::string> expectedErr, goodNames;
    // The remainder of i by 3 picks the kind: 14 good files (0, 3, up to 39), 13 missing and 13
    // corrupt. Neighbours differ in kind, so with 8 threads a code shared between threads would
    // soon turn up on the wrong line.
    for (int i = 0; i < 40; ++i) {
        const std::string name = dir.Path("in" + std::to_string(i) + ".png");
        if (i % 3 == 0) {
            zztest::WriteFile(name, good);
            goodNames.push_back("in" + std::to_string(i));
        } else if (i % 3 == 1) {
            expectedErr.push_back(FailureLine(name, 1, "No such file or directory"));  // never written
        } else {
            zztest::WriteFile(name, corrupt);
            expectedErr.push_back(FailureLine(name, 2, "not a PNG file"));
        }
        args.push_back(name);
    }
    // Sorted in the same way as the tool's lines, because the threads finish in no fixed order.
    std::sort(expectedErr.begin(), expectedErr.end());
    const std::string single = dir.Path("single.bmp");
    // The reference is made by the one-file form from the same image; every good input of the
    // batch is a copy of it, so one file serves for all 14 outputs.
    ASSERT_EQ(RunTool({"tobmp", kSample, single}).status, 0);
    // New outputs, then the same batch over them (committed by groups).
    for (const char* pass : {"new outputs", "over earlier outputs"}) {
        SCOPED_TRACE(pass);
        ToolResult result = RunTool(args);
        // One failed file is enough for status 1, even though the good ones are converted.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(SortedLines(result.err), expectedErr);
        // Each output is what the one-file form writes, and nothing else is there.
        for (const std::string& name : goodNames) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(zztest::ReadFile(out + "/" + name + ".bmp") == zztest::ReadFile(single));
        }
        // Exactly 14 entries: neither a temporary nor an output for a failed input may be in the
        // folder.
        EXPECT_EQ(zztest::ListDirectory(out).size(), goodNames.size());
    }
    for (int i = 1; i < 40; i += 3) EXPECT_FALSE(zztest::FileExists(out + "/in" + std::to_string(i) + ".bmp"));
    for (int i = 2; i < 40; i += 3) EXPECT_FALSE(zztest::FileExists(out + "/in" + std::to_string(i) + ".bmp"));
}

// Files that replace earlier ones are committed together, and each that
// fails there says why with its own reason: in one group of three, strace
// fails the flush of the first (EIO) and the rename of the second (EPERM);
// the third is put in place.
TEST(ToolBatch, EachFailedFileOfAGroupSaysItsOwnReason) {
    if (!HaveStrace()) GTEST_SKIP() << "strace cannot run here";
    zztest::TempDir dir;
    std::vector<std::string> args = {"tobmp", "-q", "-j", "1"};
    for (const char* name : {"a", "b", "c"}) {
        zztest::WriteFile(dir.Path(std::string(name) + ".png"), zztest::ReadFile(kSample));
        zztest::WriteFile(dir.Path(std::string(name) + ".bmp"), kOld);
        args.push_back(dir.Path(std::string(name) + ".png"));
    }
    const std::string log = dir.Path("trace");
    ToolResult result = RunTool(args, "",
                                Strace("-e trace=fsync,syncfs,renameat -e inject=syncfs:error=EIO "
                                       "-e inject=fsync:error=EIO:when=1 -e inject=renameat:error=EPERM:when=1",
                                       log));
    // One group: its flush began with one syncfs for all three (a group of
    // one is flushed by its own fsync).
    const zztest::Bytes trace = zztest::ReadFile(log);
    const std::string calls(trace.begin(), trace.end());
    ASSERT_LT(calls.find("syncfs("), calls.find("fsync(")) << "the three files were not one group:\n" << calls;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(SortedLines(result.err),
              (std::vector<std::string>{FailureLine(dir.Path("a.bmp"), 7, "Input/output error"),
                                        FailureLine(dir.Path("b.bmp"), 7, "Operation not permitted")}));
    EXPECT_EQ(zztest::ReadFile(dir.Path("a.bmp")), kOld);
    EXPECT_EQ(zztest::ReadFile(dir.Path("b.bmp")), kOld);
    EXPECT_EQ(zztest::ReadFile(dir.Path("c.bmp")).size(), 14 + 40 + 64 + 32 * 16u);
    EXPECT_EQ(zztest::ListDirectory(dir.path).size(), 7u) << "a temporary was left";
}

// A failure found while the batch is planned (a folder that cannot be
// read, an output folder that cannot be made) is reported, the other files
// are converted, and the exit status is 1 all the same.
TEST(ToolBatch, FailuresBeforeTheConversionsMakeTheStatusOne) {
    const struct {
        const char* name;
        const char* setUp;  // shell commands run in the folder first
        std::vector<std::string> args;
        std::string message;  // with DIR for the folder
        bool unprivileged;
    } cases[] = {
        {"an output folder blocked by a file", "mkdir -p in/sub out && cp a.png in/sub/ && echo x > out/sub",
         {"-o", "out", "a.png", "in"}, "zezazu: DIR/out/sub/a.bmp: Error creating the file: Not a directory (code 6)", false},
        {"a folder that cannot be read", "mkdir -p in/closed && cp a.png in/closed/ && chmod 0 in/closed",
         {"in", "a.png"}, "zezazu: DIR/in/closed: Error opening the file: Permission denied (code 1)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zztest::TempDir dir;
        ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
        zztest::WriteFile(dir.Path("a.png"), zztest::ReadFile(kSample));
        ASSERT_EQ(std::system(("cd " + Quote(dir.path) + " && " + c.setUp).c_str()), 0);
        std::vector<std::string> args = {"tobmp", "-q"};
        for (const std::string& arg : c.args) args.push_back(arg[0] == '-' ? arg : dir.Path(arg));
        ToolResult result = RunTool(args, "", c.unprivileged ? Unprivileged() : "");
        EXPECT_EQ(result.status, 1);
        std::string message = c.message;
        message.replace(message.find("DIR"), 3, dir.path);
        EXPECT_EQ(result.err, message + "\n");
        EXPECT_TRUE(zztest::FileExists(dir.Path(c.args[0] == "-o" ? "out/a.bmp" : "a.bmp")));
        EXPECT_EQ(std::system(("chmod -R u+rwX " + Quote(dir.path)).c_str()), 0);
    }
}

TEST(ToolBatch, OutputsGoBesideTheInputsWithTheExtensionChanged) {
    zztest::TempDir dir;
    // Three kinds of name: the usual extension, one in capitals, and none at all. The first two
    // have it replaced, and the last has .bmp added.
    zztest::WriteFile(dir.Path("a.png"), zztest::ReadFile(kSample));
    zztest::WriteFile(dir.Path("b.PNG"), zztest::ReadFile(zztest::DataPath("pngsuite/basn6a08.png")));
    zztest::WriteFile(dir.Path("plain"), zztest::ReadFile(kSample));
    ToolResult tobmp = RunTool({"tobmp", dir.Path("a.png"), dir.Path("b.PNG"), dir.Path("plain")});
    ASSERT_EQ(tobmp.status, 0) << tobmp.err;
    EXPECT_EQ(tobmp.out + tobmp.err, "");
    for (const char* bmp : {"a.bmp", "b.bmp", "plain.bmp"}) EXPECT_TRUE(zztest::FileExists(dir.Path(bmp))) << bmp;

    // And back, one at a time, into a folder.
    const std::string back = dir.Path("back");
    ASSERT_EQ(mkdir(back.c_str(), 0755), 0);
    ToolResult topng = RunTool({"topng", "-j", "1", "-o", back, dir.Path("a.bmp"), dir.Path("b.bmp")});
    ASSERT_EQ(topng.status, 0) << topng.err;
    // The PNGs are compared by decoded pixels and not by bytes, since the way back may choose
    // another compression or colour type than the source file had.
    EXPECT_TRUE(zztest::DecodeRgba(back + "/a.png").pixels == zztest::DecodeRgba(kSample).pixels);
    EXPECT_TRUE(zztest::DecodeRgba(back + "/b.png").pixels ==
                zztest::DecodeRgba(zztest::DataPath("pngsuite/basn6a08.png")).pixels);
}

TEST(ToolBatch, RefusesBatchesThatWouldOverwriteTheirOwnFiles) {
    zztest::TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("x").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.Path("y").c_str(), 0755), 0);
    zztest::WriteFile(dir.Path("x/same.png"), zztest::ReadFile(kSample));
    zztest::WriteFile(dir.Path("y/same.png"), zztest::ReadFile(kSample));
    zztest::WriteFile(dir.Path("image.bmp"), zztest::ReadFile(kSample));  // a PNG named .bmp
    // Each message is only a part of what the tool prints. In the first case -o ends in a slash,
    // as Path("") adds one, yet the message must name the output with a single slash.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"tobmp", "-o", dir.Path(""), dir.Path("x/same.png"), dir.Path("y/same.png")},
         "would both be written to " + dir.Path("same.bmp")},
        {{"tobmp", dir.Path("x/same.png"), dir.Path("x/same.png")}, "would both be written"},
        {{"tobmp", dir.Path("image.bmp")}, dir.Path("image.bmp") + " would be its own output"},
        {{"tobmp", "-o", dir.Path("x/same.png"), dir.Path("y/same.png")}, "not a folder"},
        {{"tobmp", "-j", "0", dir.Path("x/same.png")}, "-j takes a number"},
        {{"tobmp", "-j", "many", dir.Path("x/same.png")}, "-j takes a number"},
        {{"tobmp", "-o"}, "-o needs a value"},
        {{"tobmp", "-o", dir.Path("missing"), dir.Path("x/same.png")}, "-o " + dir.Path("missing") + ": No such file or directory"},
        // Unknown options, for every command.
        {{"topng", "-x", dir.Path("image.bmp")}, "unknown option '-x'"},
        {{"tobmp", "--json", dir.Path("x/same.png")}, "unknown option '--json'"},
        {{"info", "--jsn", dir.Path("x/same.png")}, "unknown option '--jsn'"},
        {{"info", "-q", dir.Path("x/same.png")}, "unknown option '-q'"},
        // Standard input and output are for one file.
        {{"tobmp", "-", dir.Path("x/same.png")}, "- (standard input) is for one file"},
        {{"tobmp", "-o", "-", dir.Path("x/same.png")}, "-o -: a batch writes files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ToolResult result = RunTool(c.args);
        // Status 2 marks the batch as refused as a whole, unlike the 1 of a batch in which some
        // file failed.
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // Checked after the loop: had a refused batch started on its first file, same.bmp would be
    // here, or image.bmp would have lost its PNG content.
    EXPECT_FALSE(zztest::FileExists(dir.Path("same.bmp")));
    EXPECT_TRUE(zztest::ReadFile(dir.Path("image.bmp")) == zztest::ReadFile(kSample));
}

TEST(ToolBatch, InfoTakesSeveralFiles) {
    zztest::TempDir dir;
    const std::string second = zztest::DataPath("pngsuite/basn6a16.png");
    const std::string missing = dir.Path("missing.png");
    // The missing file stands between two good ones, so the run must go on after a failure. The
    // results keep the order of the arguments, and the failure is reported on standard error
    // alone.
    ToolResult plain = RunTool({"info", kSample, missing, second});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.out, kSample + ": 32 x 32 pixels, 4 bits per pixel, 16 colours\n" + second +
                             ": 32 x 32 pixels, 32 bits per pixel, 0 colours\n");
    EXPECT_EQ(plain.err, FailureLine(missing, 1, "No such file or directory") + "\n");
    ToolResult json = RunTool({"info", "--json", kSample, second});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "{\"file\":\"" + kSample + "\",\"width\":32,\"height\":32,\"bits\":4,\"colors\":16}\n" +
                            "{\"file\":\"" + second + "\",\"width\":32,\"height\":32,\"bits\":32,\"colors\":0}\n");
}

// info takes a folder as tobmp does: the files under it that tobmp would
// convert, in the same order, with the same failures; with --json each of
// them, failures and an unreadable folder included, is one record.
TEST(ToolBatch, InfoProbesAFolderAsTobmpTakesIt) {
    zztest::TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    for (const char* folder : {"in", "in/sub", "in/closed", "empty", "out"})
        ASSERT_EQ(mkdir(dir.Path(folder).c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.Path("out").c_str(), 0777), 0);
    const std::string wide = zztest::DataPath("pngsuite/basn6a16.png");
    zztest::WriteFile(dir.Path("in/a.png"), zztest::ReadFile(kSample));
    zztest::WriteFile(dir.Path("in/sub/B.PNG"), zztest::ReadFile(wide));
    zztest::WriteFile(dir.Path("in/sub/bad.png"), zztest::ReadFile(zztest::DataPath("pngsuite/xcrn0g04.png")));
    zztest::WriteFile(dir.Path("in/closed/c.png"), zztest::ReadFile(kSample));
    zztest::WriteFile(dir.Path("in/notes.txt"), {'x'});
    ASSERT_EQ(symlink("sub/B.PNG", dir.Path("in/link.png").c_str()), 0);  // a link to a file
    ASSERT_EQ(symlink("..", dir.Path("in/sub/loop").c_str()), 0);          // a loop
    ASSERT_EQ(symlink("sub", dir.Path("in/up.png").c_str()), 0);           // a folder named like a file
    ASSERT_EQ(chmod(dir.Path("in/closed").c_str(), 0), 0);

    const std::string in = dir.Path("in"), empty = dir.Path("empty");
    const std::string four = ": 32 x 32 pixels, 4 bits per pixel, 16 colours\n";
    const std::string thirtyTwo = ": 32 x 32 pixels, 32 bits per pixel, 0 colours\n";
    // The folder that cannot be read is found while the folder is walked,
    // before its files are probed.
    const std::string failures = FailureLine(in + "/closed", 1, "Permission denied") + "\n" +
                                 FailureLine(in + "/sub/bad.png", 2, "not a PNG file") + "\n";
    ToolResult plain = RunTool({"info", kSample, in, empty}, "", Unprivileged());
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.out, kSample + four + in + "/a.png" + four + in + "/link.png" + thirtyTwo + in + "/sub/B.PNG" +
                             thirtyTwo);
    EXPECT_EQ(plain.err, failures);

    ToolResult json = RunTool({"info", "--json", kSample, in + "/", empty}, "", Unprivileged());
    EXPECT_EQ(json.status, 1);
    const std::string small = "\",\"width\":32,\"height\":32,\"bits\":4,\"colors\":16}\n";
    const std::string large = "\",\"width\":32,\"height\":32,\"bits\":32,\"colors\":0}\n";
    EXPECT_EQ(json.out, "{\"file\":\"" + kSample + small +
                            "{\"file\":\"" + in + "/closed\",\"error\":\"Error opening the file: Permission denied\","
                            "\"code\":1}\n"
                            "{\"file\":\"" + in + "/a.png" + small +
                            "{\"file\":\"" + in + "/link.png" + large +
                            "{\"file\":\"" + in + "/sub/B.PNG" + large +
                            "{\"file\":\"" + in + "/sub/bad.png\",\"error\":\"Corrupted or badly formed file: "
                            "not a PNG file\",\"code\":2}\n");
    EXPECT_EQ(json.err, failures);

    // tobmp takes the same files from it and fails on the same ones.
    ToolResult tobmp = RunTool({"tobmp", "-q", "-o", dir.Path("out"), in}, "", Unprivileged());
    EXPECT_EQ(tobmp.status, 1);
    EXPECT_EQ(tobmp.err, failures);
    EXPECT_EQ(FilesUnder(dir.Path("out")), (std::vector<std::string>{"a.bmp", "link.bmp", "sub/B.bmp"}));
    ASSERT_EQ(chmod(dir.Path("in/closed").c_str(), 0755), 0);

    // A folder without PNG files gives nothing, and succeeds.
    ToolResult none = RunTool({"info", "--json", empty});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out + none.err, "");
    // "-" is standard input, even beside a folder of that name.
    ASSERT_EQ(mkdir(dir.Path("empty/-").c_str(), 0755), 0);
    zztest::WriteFile(dir.Path("empty/-/d.png"), zztest::ReadFile(kSample));
    ToolResult dash = RunTool({"info", "-"}, "cd " + Quote(empty) + " && exec < " + Quote(wide) + "; ");
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(dash.out, "-" + thirtyTwo);
}

TEST(ToolBatch, ProgressLineOnlyOnATerminalAndNotWithQuiet) {
    // Each batch's second input is a FIFO, written only once the batch that
    // must show the line (a second after it started) has shown it; the
    // batches that must not show it were started, and were blocked on their
    // FIFOs, before it: they have run at least as long.  script(1) gives
    // the tool a terminal.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    zztest::TempDir dir;
    const std::string first = dir.Path("first.png");
    zztest::WriteFile(first, zztest::ReadFile(kSample));
    struct RUNNING {
        CHILD child;
        int writer;
        std::string output;
    };
    auto start = [&](const std::string& name, const std::string& options, bool terminal) {
        const std::string fifo = dir.Path(name + ".png"), out = dir.Path(name);
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        EXPECT_EQ(mkdir(out.c_str(), 0755), 0);
        const std::string tool = Quote(ZEZAZU_TOOL) + " tobmp -j 1 -o " + Quote(out) + " " + options + " " +
                                 Quote(first) + " " + Quote(fifo) + " 2>&1";
        RUNNING run;
        run.child = terminal ? Spawn({"script", "-qec", tool, "/dev/null"}) : Spawn({"sh", "-c", "exec " + tool});
        run.writer = OpenFifoWriter(fifo);
        return run;
    };
    RUNNING quiet = start("quiet", "-q", true), plain = start("plain", "", false);
    RUNNING shown = start("shown", "", true);
    EXPECT_TRUE(ReadUntil(shown.child, "zezazu: 1/2 files, 0 failed, ", &shown.output)) << shown.output;
    const zztest::Bytes png = zztest::ReadFile(kSample);
    for (RUNNING* run : {&quiet, &plain, &shown}) {
        ASSERT_GE(run->writer, 0) << "a batch never opened its FIFO";
        EXPECT_EQ(write(run->writer, png.data(), png.size()), ssize_t(png.size()));
        close(run->writer);
        EXPECT_EQ(FinishChild(&run->child, &run->output), 0) << run->output;
    }
    EXPECT_NE(shown.output.find("zezazu: 2/2 files, 0 failed, "), std::string::npos) << shown.output;
    EXPECT_EQ(quiet.output, "");
    EXPECT_EQ(plain.output, "");
    EXPECT_TRUE(zztest::FileExists(dir.Path("shown/shown.bmp")));
}

}  // namespace

// ---- folders, one output per file, signals, standard streams ----

namespace {

TEST(ToolBatch, FolderTreesAreMirroredAndLinksToFoldersNotFollowed) {
    zztest::TempDir dir;
    const std::string in = dir.Path("in"), out = dir.Path("out"), back = dir.Path("back");
    for (const char* folder : {"in", "in/sub", "in/sub/deep", "in/folder.png", "out", "back"})
        ASSERT_EQ(mkdir(dir.Path(folder).c_str(), 0755), 0);
    const zztest::Bytes png = zztest::ReadFile(kSample);
    for (const char* file : {"in/a.png", "in/sub/b.PNG", "in/sub/deep/c.png", "in/folder.png/d.png"})
        zztest::WriteFile(dir.Path(file), png);
    zztest::WriteFile(dir.Path("in/sub/notes.txt"), {'x'});
    // Names that are only the extension have no base name: not inputs.
    zztest::WriteFile(dir.Path("in/.png"), png);
    zztest::WriteFile(dir.Path("in/sub/.PNG"), png);
    ASSERT_EQ(symlink("..", dir.Path("in/sub/loop").c_str()), 0);        // a loop
    ASSERT_EQ(symlink("deep", dir.Path("in/sub/up.png").c_str()), 0);    // a link to a folder, named like a file
    ASSERT_EQ(symlink("sub/b.PNG", dir.Path("in/link.png").c_str()), 0);  // a link to a file

    ToolResult tobmp = RunTool({"tobmp", "-q", "-o", out, in});
    ASSERT_EQ(tobmp.status, 0) << tobmp.err;
    EXPECT_EQ(tobmp.out + tobmp.err, "");
    const std::vector<std::string> mirrored = {"a.bmp", "folder.png/d.bmp", "link.bmp", "sub/b.bmp", "sub/deep/c.bmp"};
    EXPECT_EQ(FilesUnder(out), mirrored);
    const std::string single = dir.Path("single.bmp");
    ASSERT_EQ(RunTool({"tobmp", kSample, single}).status, 0);
    for (const std::string& file : mirrored) EXPECT_TRUE(zztest::ReadFile(out + "/" + file) == zztest::ReadFile(single)) << file;

    // And back, into a tree of its own; without -o, beside the inputs.
    ToolResult topng = RunTool({"topng", "-q", "-o", back, out});
    ASSERT_EQ(topng.status, 0) << topng.err;
    EXPECT_EQ(FilesUnder(back), (std::vector<std::string>{"a.png", "folder.png/d.png", "link.png", "sub/b.png",
                                                          "sub/deep/c.png"}));
    EXPECT_TRUE(zztest::DecodeRgba(back + "/sub/deep/c.png").pixels == zztest::DecodeRgba(kSample).pixels);
    ToolResult beside = RunTool({"tobmp", "-q", in + "/sub"});
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_TRUE(zztest::FileExists(in + "/sub/b.bmp"));
    EXPECT_TRUE(zztest::FileExists(in + "/sub/deep/c.bmp"));
}

// Outputs are compared as files: another spelling of a path, a link to a
// folder or to an output, or a hard link does not make another file.
TEST(ToolBatch, OneOutputIsOneFile) {
    // Names are relative to the scratch folder. setUp is empty or prepares links and earlier
    // outputs there, and message is the part of the refusal that names the clash.
    const struct {
        const char* name;
        const char* setUp;  // shell commands run in the folder first
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"./", "", {"a.png", "./a.png"}, "a.png and ./a.png would both be written to a.bmp"},
        {"absolute path", "", {"a.png", "$PWD/a.png"}, "would both be written to a.bmp"},
        {"link to the folder", "ln -s . here", {"a.png", "here/a.png"}, "would both be written to a.bmp"},
        {"link to an output", "echo old > a.bmp; ln -s a.bmp b.bmp", {"a.png", "b.png"}, "(b.bmp is the same file)"},
        {"hard link to an output", "echo old > a.bmp; ln a.bmp b.bmp", {"a.png", "b.png"}, "(b.bmp is the same file)"},
        {"output a hard link to its input", "mkdir out; ln a.png out/a.bmp", {"-o", "out", "a.png"}, "a.png would be its own output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zztest::TempDir dir;
        zztest::WriteFile(dir.Path("a.png"), zztest::ReadFile(kSample));
        zztest::WriteFile(dir.Path("b.png"), zztest::ReadFile(kSample));
        const std::string cd = "cd " + Quote(dir.path) + " && ";
        // The "true" keeps the command line complete when a case has no set-up of its own.
        ASSERT_EQ(std::system((cd + "true " + (*c.setUp ? std::string("&& ") + c.setUp : "")).c_str()), 0);
        const std::vector<std::string> before = FilesUnder(dir.path);
        // $PWD is the shell's: the arguments go through it unquoted.
        std::string command = cd + "exec " + Quote(ZEZAZU_TOOL) + " tobmp -q";
        // RunTool is not used here: it quotes its arguments, so $PWD would reach the tool as plain
        // text.
        for (const std::string& arg : c.args) command += " " + arg;
        command += " 2>&1";
        std::string err;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) err.append(buffer, n);
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // No file may have appeared or gone, so the clash must be found before the first output is
        // created.
        EXPECT_EQ(FilesUnder(dir.path), before);
        // Cases that set up an earlier a.bmp expect its four bytes, "old" and a newline, to be
        // untouched.
        if (zztest::FileExists(dir.Path("a.bmp"))) {
            EXPECT_EQ(zztest::ReadFile(dir.Path("a.bmp")), zztest::Bytes({'o', 'l', 'd', '\n'}));
        }
    }
}

// A batch of 11 files, -j 1, over earlier outputs ("old\n" each): in0 to
// in4, of which in3 is corrupt, then in5, a FIFO, then in6 to in10.  It is
// started and left blocked on the FIFO, with in0, in1, in2 and in4 written
// into temporaries that wait for their group's flush, since they replace
// earlier files; the group's wait ends while the batch waits on the FIFO.
struct BLOCKEDBATCH {
    pid_t child;
    int writer;   // the FIFO's writing end, once the tool has opened it
    int renames;  // an inotify descriptor: files renamed into `out`
    std::string out, errFile;
};

void StartBlockedBatch(const zztest::TempDir& dir, BLOCKEDBATCH* batch) {
    batch->out = dir.Path("out");
    batch->errFile = dir.Path("stderr");
    batch->child = -1;
    batch->writer = -1;
    ASSERT_EQ(mkdir(batch->out.c_str(), 0755), 0);
    batch->renames = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(batch->renames, 0);
    ASSERT_GE(inotify_add_watch(batch->renames, batch->out.c_str(), IN_MOVED_TO), 0);
    std::vector<std::string> args = {ZEZAZU_TOOL, "tobmp", "-q", "-j", "1", "-o", batch->out};
    const std::string fifo = dir.Path("in5.png");
    for (int i = 0; i < 11; ++i) {
        const std::string name = dir.Path("in" + std::to_string(i) + ".png");
        if (i == 5)
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        else
            zztest::WriteFile(name, zztest::ReadFile(i == 3 ? zztest::DataPath("pngsuite/xcrn0g04.png") : kSample));
        zztest::WriteFile(batch->out + "/in" + std::to_string(i) + ".bmp", kOld);
        args.push_back(name);
    }
    CHILD child = Spawn(args, batch->errFile);
    ASSERT_GE(child.pid, 0);
    close(child.output);
    batch->child = child.pid;
    batch->writer = OpenFifoWriter(fifo);
    ASSERT_GE(batch->writer, 0) << "the tool never opened the FIFO";
}

// Waits until `count` files have been renamed into the batch's folder, for
// at most kPatienceMs; returns how many were.
int WaitForRenames(BLOCKEDBATCH* batch, int count) {
    int renamed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (renamed < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        struct pollfd wait = {batch->renames, POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, int(left.count())) <= 0) break;
        alignas(struct inotify_event) char buffer[4096];
        const ssize_t got = read(batch->renames, buffer, sizeof buffer);
        for (ssize_t at = 0; got > 0 && at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            renamed += (event->mask & IN_MOVED_TO) != 0;
            at += ssize_t(sizeof *event + event->len);
        }
    }
    return renamed;
}

// Feeds the FIFO its PNG file and waits for the batch to end; returns the
// tool's exit status, or -1 when it did not exit.
int FinishBlockedBatch(BLOCKEDBATCH* batch) {
    const zztest::Bytes png = zztest::ReadFile(kSample);
    EXPECT_EQ(write(batch->writer, png.data(), png.size()), ssize_t(png.size()));
    close(batch->writer);
    close(batch->renames);
    int status = 0;
    if (waitpid(batch->child, &status, 0) != batch->child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The outputs of a blocked batch that hold a new BMP (the others must hold
// "old\n"), and whether nothing else is in the folder.
std::set<std::string> NewOutputs(const BLOCKEDBATCH& batch, bool* onlyOutputs) {
    std::set<std::string> converted;
    const std::vector<std::string> names = zztest::ListDirectory(batch.out);
    *onlyOutputs = names.size() == 11;
    for (const std::string& name : names) {
        const zztest::Bytes file = zztest::ReadFile(batch.out + "/" + name);
        if (file == kOld) continue;
        converted.insert(name);
        EXPECT_EQ(file.size(), 14 + 40 + 64 + 32 * 16u) << name;
    }
    return converted;
}

const std::set<std::string> kCommittedBeforeTheFifo = {"in0.bmp", "in1.bmp", "in2.bmp", "in4.bmp"};

// A group is committed once its first file has waited its while, even
// though no more files come: here the batch waits on the FIFO meanwhile.
TEST(ToolBatch, AGroupIsCommittedAfterItsWaitWhileTheBatchWaits) {
    zztest::TempDir dir;
    BLOCKEDBATCH batch;
    StartBlockedBatch(dir, &batch);
    ASSERT_GE(batch.writer, 0);
    EXPECT_EQ(WaitForRenames(&batch, 4), 4) << "the waiting group was not committed while the batch waited";
    bool onlyOutputs = false;
    EXPECT_EQ(NewOutputs(batch, &onlyOutputs), kCommittedBeforeTheFifo);
    EXPECT_EQ(FinishBlockedBatch(&batch), 1);
    std::set<std::string> all = kCommittedBeforeTheFifo;
    for (int i : {5, 6, 7, 8, 9, 10}) all.insert("in" + std::to_string(i) + ".bmp");
    EXPECT_EQ(NewOutputs(batch, &onlyOutputs), all);
    EXPECT_TRUE(onlyOutputs) << "a temporary was left";
}

// A signal in the middle of a batch: the file in flight is finished, but
// the group it then waits in is abandoned (its temporary removed), no file
// is started, and the summary and the signal's status say so, the
// abandoned files counted apart from the failed one.
TEST(ToolBatch, ASignalStopsTheBatchAndLeavesNoTemporary) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        zztest::TempDir dir;
        BLOCKEDBATCH batch;
        StartBlockedBatch(dir, &batch);
        ASSERT_GE(batch.writer, 0);
        // The first group is in place; in5, read once the signal is
        // handled, joins a group that the stop abandons.
        ASSERT_EQ(WaitForRenames(&batch, 4), 4);
        const std::set<std::string> blocking = ThreadsBlocking(batch.child, signal);
        ASSERT_EQ(kill(batch.child, signal), 0);
        ASSERT_TRUE(WaitUntilHandled(batch.child, signal, blocking));
        EXPECT_EQ(FinishBlockedBatch(&batch), 128 + signal);

        bool onlyOutputs = false;
        EXPECT_EQ(NewOutputs(batch, &onlyOutputs), kCommittedBeforeTheFifo);
        EXPECT_TRUE(onlyOutputs) << "a temporary was left";
        const zztest::Bytes err = zztest::ReadFile(batch.errFile);
        EXPECT_EQ(std::string(err.begin(), err.end()),
                  FailureLine(dir.Path("in3.png"), 2, "not a PNG file") + "\n" +
                      "zezazu: interrupted: 4 of 11 files converted, 1 failed, 6 not converted\n");
    }
}

// After a SIGKILL, temporaries stay; they are never taken for outputs, and
// the next batch into the folder removes them once they are a minute old.
// The batch is killed at its first flush, before any rename.
TEST(ToolBatch, ALaterBatchRemovesTheTemporariesOfAKilledOne) {
    if (!HaveStrace()) GTEST_SKIP() << "strace cannot run here";
    zztest::TempDir dir;
    const std::string out = dir.Path("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> args = {"tobmp", "-q", "-j", "1", "-o", out};
    for (int i = 0; i < 5; ++i) {
        const std::string name = "in" + std::to_string(i);
        zztest::WriteFile(dir.Path(name + ".png"), zztest::ReadFile(kSample));
        zztest::WriteFile(out + "/" + name + ".bmp", kOld);
        args.push_back(dir.Path(name + ".png"));
    }
    RunTool(args, "", Strace("-e inject=fsync,syncfs:signal=SIGKILL"));
    std::vector<std::string> temporaries;
    for (const std::string& name : zztest::ListDirectory(out)) {
        if (name.rfind(".zezazu-", 0) != 0) {
            EXPECT_EQ(zztest::ReadFile(out + "/" + name), kOld) << name;
            continue;
        }
        EXPECT_TRUE(std::regex_match(name, std::regex("\\.zezazu-[0-9a-f]{8}-[0-9]+-[0-9a-f]{8}\\.tmp"))) << name;
        temporaries.push_back(name);
        // Made two minutes ago.
        const struct timespec times[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, (out + "/" + name).c_str(), times, 0), 0);
    }
    EXPECT_GE(temporaries.size(), 1u);
    ToolResult later = RunTool({"tobmp", "-q", "-o", out, dir.Path("in0.png")});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(zztest::ListDirectory(out).size(), 5u);
    for (const std::string& name : temporaries) EXPECT_FALSE(zztest::FileExists(out + "/" + name)) << name;
    EXPECT_NE(zztest::ReadFile(out + "/in0.bmp"), kOld);
}

TEST(ToolBatch, InfoJsonGivesOneRecordPerFileFailuresIncluded) {
    zztest::TempDir dir;
    const std::string missing = dir.Path("missing.png");
    // A name that is not UTF-8 (Latin-1 e acute), and one that is (U+00E9).
    const std::string latin1 = dir.Path("caf\xE9.png"), utf8 = dir.Path("caf\xC3\xA9.png");
    zztest::WriteFile(latin1, zztest::ReadFile(kSample));
    zztest::WriteFile(utf8, zztest::ReadFile(kSample));
    ToolResult json = RunTool({"info", "--json", missing, latin1, utf8});
    EXPECT_EQ(json.status, 1);
    // Begins with the quote that closes the file name, so it can follow a name directly.
    const std::string record = "\",\"width\":32,\"height\":32,\"bits\":4,\"colors\":16}\n";
    EXPECT_EQ(json.out, "{\"file\":\"" + missing +
                            "\",\"error\":\"Error opening the file: No such file or directory\",\"code\":1}\n"
                            "{\"file\":\"" + dir.Path("caf\\udce9.png") + record +
                            "{\"file\":\"" + utf8 + record);
    // The failure is also reported on standard error, as it is without --json.
    EXPECT_EQ(json.err, FailureLine(missing, 1, "No such file or directory") + "\n");
    // "--" ends the options.
    ToolResult dashes = RunTool({"info", "--", kSample});
    EXPECT_EQ(dashes.status, 0) << dashes.err;
    EXPECT_EQ(dashes.out, kSample + ": 32 x 32 pixels, 4 bits per pixel, 16 colours\n");
}

// "-" is standard input or output, in the one-file forms.
TEST(Tool, DashIsStandardInputAndOutput) {
    zztest::TempDir dir;
    const std::string bmp = dir.Path("file.bmp"), png = dir.Path("file.png");
    // The forms with two file names make the references: whatever goes through a dash must give
    // the same bytes.
    ASSERT_EQ(RunTool({"tobmp", kSample, bmp}).status, 0);
    ASSERT_EQ(RunTool({"topng", bmp, png}).status, 0);
    const std::string in = " < " + Quote(kSample) + "; ";
    struct {
        std::vector<std::string> args;
        std::string input;  // fed to standard input
        std::string sameAs;  // the file standard output must equal, if any
        std::string written;  // the file that must equal `sameAs`, if any
    } cases[] = {
        {{"tobmp", "-", dir.Path("in.bmp")}, kSample, "", dir.Path("in.bmp")},
        {{"tobmp", kSample, "-"}, "", bmp, ""},
        {{"tobmp", "-", "-"}, kSample, bmp, ""},
        {{"topng", "-", dir.Path("in.png")}, bmp, "", dir.Path("in.png")},
        {{"topng", bmp, "-"}, "", png, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        std::string prefix;
        // exec without a command redirects the shell's own standard input, which the tool then
        // inherits.
        if (!c.input.empty()) prefix = "exec < " + Quote(c.input) + "; ";
        ToolResult result = RunTool(c.args, prefix);
        ASSERT_EQ(result.status, 0) << result.err;
        if (!c.sameAs.empty()) {
            const zztest::Bytes expected = zztest::ReadFile(c.sameAs);
            EXPECT_TRUE(zztest::Bytes(result.out.begin(), result.out.end()) == expected);
        } else {
            // With the output in a named file, nothing may be printed on standard output.
            EXPECT_EQ(result.out, "");
        }
        if (!c.written.empty()) {
            EXPECT_TRUE(zztest::ReadFile(c.written) == zztest::ReadFile(c.args[0] == "tobmp" ? bmp : png));
        }
    }
    ToolResult info = RunTool({"info", "-"}, "exec < " + Quote(kSample) + "; ");
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "-: 32 x 32 pixels, 4 bits per pixel, 16 colours\n");
    // The two references and the two named outputs, and no temporary from the runs that wrote to
    // standard output.
    EXPECT_EQ(zztest::ListDirectory(dir.path), (std::vector<std::string>{"file.bmp", "file.png", "in.bmp", "in.png"}));
}

}  // namespace
