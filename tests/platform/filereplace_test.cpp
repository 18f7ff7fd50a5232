// The replacement module: group commit, the names of temporaries, the
// removal of stale ones, the rule of waiting for the disk, and every side
// path under failures from outside the process (strace) and from inside
// (the fault-injection build).

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "faults.h"
#include "filereplace.h"
#include "testsupport.h"

namespace {

using zezazu::REPLACEMENT;
using zztest::Bytes;

Bytes Pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + seed);
    return bytes;
}

// Begins a replacement of `target` and writes `bytes` into it.
void BeginWith(REPLACEMENT* replacement, const std::string& target, const Bytes& bytes) {
    ASSERT_TRUE(zezazu::BeginReplacement(replacement, target.c_str())) << target;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), replacement->file), bytes.size());
}

// A number under which no process runs: a child's, once it has been reaped.
pid_t GoneProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

void SetAge(const std::string& path, time_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(Replacement, TemporariesNameTheMachineAndTheProcess) {
    zztest::TempDir dir;
    REPLACEMENT first, second;
    BeginWith(&first, dir.Path("a.png"), {1});
    BeginWith(&second, dir.Path("a.png"), {2});
    const std::regex pattern("\\.zezazu-([0-9a-f]{8})-" + std::to_string(getpid()) +
                             "-[0-9a-f]{8}\\.tmp");
    std::smatch one, two;
    const std::string a = first.temporary, b = second.temporary;
    EXPECT_TRUE(std::regex_match(a, one, pattern)) << a;
    EXPECT_TRUE(std::regex_match(b, two, pattern)) << b;
    EXPECT_NE(a, b);
    EXPECT_EQ(one[1], two[1]) << "one machine, two names for it";
    EXPECT_EQ(zztest::ListDirectory(dir.path), (std::vector<std::string>{a, b}));
    EXPECT_FALSE(zezazu::EndReplacement(&first, false));
    EXPECT_TRUE(zezazu::EndReplacement(&second, true));
    EXPECT_EQ(zztest::ReadFile(dir.Path("a.png")), Bytes{2});
    EXPECT_EQ(zztest::ListDirectory(dir.path), std::vector<std::string>{"a.png"});
}

// A group of earlier files and new names, one of which fails: each gets its
// own result, the failed one keeps its earlier file, no temporary stays.
TEST(GroupCommit, EachReplacementGetsItsOwnResult) {
    zztest::TempDir dir;
    const std::vector<std::string> names = {"a.png", "b.png", "c.png", "d.png", "e.png"};
    const std::vector<bool> earlier = {true, true, false, true, false};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (earlier[i]) zztest::WriteFile(dir.Path(names[i]), Pattern(100 + i, 7));

    REPLACEMENT replacements[5];
    REPLACEMENT* group[6];
    for (std::size_t i = 0; i < names.size(); ++i) {
        BeginWith(&replacements[i], dir.Path(names[i]), Pattern(5000 + i, unsigned(i)));
        ASSERT_TRUE(zezazu::FinishReplacement(&replacements[i]));
        EXPECT_EQ(replacements[i].state, zezazu::REPLACEMENT_FINISHED);
        group[i] = &replacements[i];
    }
    // Finished files are not visible yet.
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(zztest::FileExists(dir.Path(names[i])), bool(earlier[i])) << names[i];
    // Replacement 1's temporary vanishes (another program cleaned up): its
    // rename fails, the others go on.
    ASSERT_EQ(unlink(dir.Path(replacements[1].temporary).c_str()), 0);
    group[5] = nullptr;
    bool results[6] = {false, true, false, false, false, true};
    zezazu::CommitReplacements(group, 6, results);

    const bool expected[6] = {true, false, true, true, true, false};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(results[i], expected[i]) << "entry " << i;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(replacements[i].state, zezazu::REPLACEMENT_IDLE);
        if (expected[i]) {
            EXPECT_EQ(zztest::ReadFile(dir.Path(names[i])), Pattern(5000 + i, unsigned(i)));
        }
    }
    EXPECT_EQ(zztest::ReadFile(dir.Path("b.png")), Pattern(101, 7)) << "the failed one's earlier file";
    EXPECT_EQ(zztest::ListDirectory(dir.path), names);
}

// Entries that are not finished are left to their owner; a finished one
// can still be given up, which removes its temporary.
TEST(GroupCommit, LeavesUnfinishedEntriesAndAbandonsFinishedOnesOnRequest) {
    zztest::TempDir dir;
    zztest::WriteFile(dir.Path("kept.png"), {9, 9});
    REPLACEMENT writing, finished, abandoned;
    BeginWith(&writing, dir.Path("writing.png"), {1});
    BeginWith(&finished, dir.Path("finished.png"), {2});
    BeginWith(&abandoned, dir.Path("kept.png"), {3});
    ASSERT_TRUE(zezazu::FinishReplacement(&finished));
    ASSERT_TRUE(zezazu::FinishReplacement(&abandoned));
    EXPECT_FALSE(zezazu::EndReplacement(&abandoned, false));
    REPLACEMENT* group[] = {&writing, &finished, &abandoned};
    bool results[3];
    zezazu::CommitReplacements(group, 3, results);
    EXPECT_FALSE(results[0]);
    EXPECT_TRUE(results[1]);
    EXPECT_FALSE(results[2]);
    EXPECT_EQ(writing.state, zezazu::REPLACEMENT_WRITING) << "the caller's to end";
    EXPECT_EQ(zztest::ReadFile(dir.Path("kept.png")), (Bytes{9, 9}));
    EXPECT_EQ(zztest::ReadFile(dir.Path("finished.png")), Bytes{2});
    EXPECT_TRUE(zezazu::EndReplacement(&writing, true));
    EXPECT_EQ(zztest::ReadFile(dir.Path("writing.png")), Bytes{1});
    EXPECT_EQ(zztest::ListDirectory(dir.path),
              (std::vector<std::string>{"finished.png", "kept.png", "writing.png"}));
}

TEST(Replacement, RemoveTemporaryNowLeavesNoTemporary) {
    zztest::TempDir dir;
    zztest::WriteFile(dir.Path("a.png"), {5});
    REPLACEMENT replacement;
    BeginWith(&replacement, dir.Path("a.png"), Pattern(10000, 1));
    zezazu::RemoveTemporaryNow(&replacement);
    EXPECT_EQ(zztest::ListDirectory(dir.path), std::vector<std::string>{"a.png"});
    EXPECT_FALSE(zezazu::EndReplacement(&replacement, true)) << "its temporary is gone";
    EXPECT_EQ(zztest::ReadFile(dir.Path("a.png")), Bytes{5});
    EXPECT_EQ(zztest::ListDirectory(dir.path), std::vector<std::string>{"a.png"});
}

// Only temporaries of this machine, whose process is gone, older than a
// minute, are stale.
TEST(StaleTemporaries, OnlyThoseOfGoneProcessesOfThisMachineOlderThanAMinute) {
    zztest::TempDir dir;
    // This machine's HOST, as a temporary of this process names it.
    REPLACEMENT probe;
    BeginWith(&probe, dir.Path("probe.png"), {0});
    const std::string host = std::string(probe.temporary).substr(8, 8);
    zezazu::EndReplacement(&probe, false);
    const std::string otherHost = host == "00000000" ? "00000001" : "00000000";
    const std::string gone = std::to_string(GoneProcess());
    const std::string running = std::to_string(getppid());
    const std::string self = std::to_string(getpid());
    const auto name = [](const std::string& h, const std::string& pid) {
        return ".zezazu-" + h + "-" + pid + "-0000002a.tmp";
    };
    const struct {
        std::string name;
        time_t age;
        bool stale;
    } cases[] = {
        {name(host, gone), 120, true},
        {name(host, gone) + ".png", 120, false},     // another name
        {".zezazu-" + gone + "-7.tmp", 120, false},  // no machine in it
        {".zezazu-" + host + "-" + gone + "-2a.tmp", 120, false},  // a short counter
        {name(host, gone + "0"), 30, false},         // younger than a minute
        {name(host, running), 120, false},           // its process runs
        {name(host, self), 120, false},              // this process's own
        {name(otherHost, gone), 120, false},         // another machine's
        {name(host, "0"), 120, false},               // no process
        {"picture.png", 120, false},
    };
    std::vector<std::string> kept;
    for (const auto& c : cases) {
        zztest::WriteFile(dir.Path(c.name), {1, 2, 3});
        SetAge(dir.Path(c.name), c.age);
        if (!c.stale) kept.push_back(c.name);
    }
    // A folder named as a stale temporary stays too.
    const std::string folderName = name(host, std::to_string(GoneProcess()));
    ASSERT_EQ(mkdir(dir.Path(folderName).c_str(), 0700), 0);
    SetAge(dir.Path(folderName), 120);
    kept.push_back(folderName);
    std::sort(kept.begin(), kept.end());

    EXPECT_EQ(zezazu::RemoveStaleTemporaries(dir.path.c_str()), 1);
    EXPECT_EQ(zztest::ListDirectory(dir.path), kept);
    EXPECT_EQ(zezazu::RemoveStaleTemporaries(dir.Path("missing").c_str()), -1);
}

}  // namespace

// ---- The side paths, failed from outside and from inside ----
//
// Each row of the table sets up a target of one kind; a helper process (this
// test program, started with ZEZAZU_REPLACE_TARGETS set, see the helper at
// the end) replaces it, while strace makes one of its system calls fail: in
// turn each write of the data, and the calls the row names.  After every
// failure the folder tree is exactly as it was: every name of the earlier
// file holds its bytes, links are links to what they were, no partial file
// and no temporary is left.  The fault-injection build walks each row
// through its in-process fault points as well.

namespace {

#if ZEZAZU_FAULT_INJECTION
constexpr bool kFaultBuild = true;
#else
constexpr bool kFaultBuild = false;
#endif

// What a tree holds: each path below the root, with its kind, mode, bytes
// or link text.
using Snapshot = std::map<std::string, std::string>;

void SnapshotInto(const std::string& root, const std::string& relative, Snapshot* snapshot) {
    const std::string path = relative.empty() ? root : root + "/" + relative;
    DIR* listing = opendir(path.c_str());
    // A folder the test may not read (as another user would not): opened for
    // the look and closed again.
    struct stat status;
    bool opened = false;
    if (!listing && errno == EACCES && stat(path.c_str(), &status) == 0) {
        chmod(path.c_str(), status.st_mode | S_IRUSR | S_IXUSR);
        listing = opendir(path.c_str());
        opened = true;
    }
    if (!listing) {
        (*snapshot)[relative] = "unreadable folder";
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string inner = relative.empty() ? name : relative + "/" + name;
        const std::string full = root + "/" + inner;
        struct stat item;
        if (lstat(full.c_str(), &item) != 0) continue;
        const std::string mode = std::to_string(item.st_mode & 07777);
        if (S_ISDIR(item.st_mode)) {
            (*snapshot)[inner] = "folder " + mode;
            SnapshotInto(root, inner, snapshot);
        } else if (S_ISLNK(item.st_mode)) {
            char text[PATH_MAX];
            const ssize_t size = readlink(full.c_str(), text, sizeof text);
            (*snapshot)[inner] = "link " + std::string(text, size > 0 ? std::size_t(size) : 0);
        } else if (S_ISREG(item.st_mode)) {
            const Bytes bytes = zztest::ReadFile(full);
            (*snapshot)[inner] = "file " + mode + " links " + std::to_string(item.st_nlink) + " " +
                                 std::string(bytes.begin(), bytes.end());
        } else {
            (*snapshot)[inner] = "special " + mode;
        }
    }
    closedir(listing);
    if (opened) chmod(path.c_str(), status.st_mode);
}

Snapshot TakeSnapshot(const std::string& root) {
    Snapshot snapshot;
    SnapshotInto(root, "", &snapshot);
    return snapshot;
}

bool HoldsTemporary(const Snapshot& snapshot) {
    for (const auto& entry : snapshot)
        if (entry.first.find(".zezazu-") != std::string::npos) return true;
    return false;
}

// What the helper writes: 13 pieces of 1000 bytes, several writes of the
// stream's buffer.
constexpr std::size_t kPieces = 13, kPiece = 1000;
Bytes HelperData() { return Pattern(kPieces * kPiece, 11); }

// The helper's exit status.
enum {
    HELPER_DONE = 0,
    HELPER_NOT_BEGUN = 6,     // BeginReplacement refused
    HELPER_NOT_DONE = 7,      // the write, Finish, End or Commit failed
    HELPER_AFTER_RENAME = 8,  // fault build: the failed call was the folder flush
    HELPER_LEFTOVER = 10,     // added when a temporary was left (and named on stdout)
    HELPER_NO_USER = 90,
};

std::string ThisProgram() {
    char path[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
    return size > 0 ? std::string(path, std::size_t(size)) : std::string();
}

bool HaveStrace() {
    return std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

struct HELPERRUN {
    int status;          // the helper's exit status, -1 when it did not exit
    std::string output;  // its standard output
    std::string trace;   // strace's log, when traced
};

// Runs the helper over `targets` (several: one group), under strace with
// `straceOptions` when not empty, as user `user` when not 0, with in-process
// fault `fault` armed when not 0.  Killed after 20 seconds.
HELPERRUN RunHelper(const std::vector<std::string>& targets,
                    const std::vector<std::string>& straceOptions, uid_t user = 0,
                    std::size_t fault = 0) {
    zztest::TempDir scratch;
    const std::string out = scratch.Path("out"), log = scratch.Path("trace");
    std::string list;
    for (const std::string& target : targets) list += (list.empty() ? "" : ":") + target;
    std::vector<std::string> arguments;
    if (!straceOptions.empty()) {
        arguments = {"strace", "-f", "-qq", "-o", log};
        arguments.insert(arguments.end(), straceOptions.begin(), straceOptions.end());
    }
    arguments.push_back(ThisProgram());
    HELPERRUN run = {-1, "", ""};
    const pid_t child = fork();
    if (child == 0) {
        // A group of its own, so that strace and its tracee go together.
        setpgid(0, 0);
        setenv("ZEZAZU_REPLACE_TARGETS", list.c_str(), 1);
        // A sanitizer's report must not wait for a symbolizer whose writes
        // strace fails.
        setenv("ASAN_OPTIONS", "symbolize=0:detect_leaks=0", 1);
        if (user) setenv("ZEZAZU_REPLACE_USER", std::to_string(user).c_str(), 1);
        if (fault) setenv("ZEZAZU_REPLACE_FAULT", std::to_string(fault).c_str(), 1);
        const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(output, 1);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    for (int tenths = 0;; ++tenths) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
            break;
        }
        if (ended < 0) break;
        if (tenths == 300) {
            ADD_FAILURE() << "the helper did not end within 30 seconds";
            kill(-child, SIGKILL);
        }
        usleep(100000);
    }
    const Bytes output = zztest::ReadFile(out);
    const Bytes trace = zztest::FileExists(log) ? zztest::ReadFile(log) : Bytes();
    run.output.assign(output.begin(), output.end());
    run.trace.assign(trace.begin(), trace.end());
    return run;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A line of the log without the process number and the spaces after it.
std::string CallOf(const std::string& line) {
    std::size_t at = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    if (at == 0) return line;
    while (at < line.size() && line[at] == ' ') ++at;
    return line.substr(at);
}

// The number of the first call of `call` in the log (counted as strace
// counts it for `when=`) whose line holds `marker`; 0 when there is none.
std::size_t Ordinal(const std::string& trace, const std::string& call, const std::string& marker) {
    std::size_t seen = 0;
    for (const std::string& line : Lines(trace)) {
        // "PID call(" or, resumed, "PID <... call resumed>": counted once.
        if (CallOf(line).compare(0, call.size() + 1, call + "(") != 0) continue;
        ++seen;
        if (line.find(marker) != std::string::npos) return seen;
    }
    return 0;
}

std::size_t Calls(const std::string& trace, const std::string& call) {
    std::size_t seen = 0;
    for (const std::string& line : Lines(trace))
        seen += CallOf(line).compare(0, call.size() + 1, call + "(") == 0;
    return seen;
}

// The numbers (as strace counts them for `when=`) of the writes into the
// temporary: those to its descriptor between its creation and its close.
// Other writes of the process (a sanitizer's own) are not the data's.
std::vector<std::size_t> DataWrites(const std::string& trace) {
    std::vector<std::size_t> writes;
    std::size_t seen = 0;
    std::string descriptor;
    for (const std::string& line : Lines(trace)) {
        const std::string call = CallOf(line);
        const std::size_t result = line.rfind(" = ");
        if (call.compare(0, 7, "openat(") == 0 && call.find(".zezazu-") != std::string::npos &&
            call.find("O_CREAT") != std::string::npos && result != std::string::npos) {
            descriptor = line.substr(result + 3);
        } else if (!descriptor.empty() && call.compare(0, 6 + descriptor.size() + 1, "close(" + descriptor + ")") == 0) {
            descriptor.clear();
        } else if (call.compare(0, 6, "write(") == 0) {
            ++seen;
            if (!descriptor.empty() && call.compare(6, descriptor.size() + 1, descriptor + ",") == 0)
                writes.push_back(seen);
        }
    }
    return writes;
}

// The calls of the log that are one of `calls`, in order, by name.
std::vector<std::string> Sequence(const std::string& trace, const std::vector<std::string>& calls) {
    std::vector<std::string> sequence;
    for (const std::string& line : Lines(trace))
        for (const std::string& call : calls)
            if (CallOf(line).compare(0, call.size() + 1, call + "(") == 0) sequence.push_back(call);
    return sequence;
}

// One kind of target.  `setup` makes it in `dir` and returns the name the
// helper writes; `read` is where the new bytes are found after a success.
struct SIDEPATH {
    const char* name;
    std::string (*setup)(const std::string& dir);
    std::string (*read)(const std::string& dir);  // null: the name written
    int expected;          // HELPER_DONE, or HELPER_NOT_BEGUN for a refusal
    bool otherUser;        // run as an unprivileged user (needs root; else as we are)
    // Further calls failed from outside, each on its own: the call, the
    // errno, the marker of its line in a clean run's trace.
    std::vector<std::array<const char*, 3>> injected;
    // On success: names that keep the earlier file.
    std::vector<const char*> keep;
};

void PrintTo(const SIDEPATH& row, std::ostream* out) { *out << row.name; }

const Bytes kEarlierFile = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

std::string Earlier(const std::string& dir) {
    zztest::WriteFile(dir + "/target.png", kEarlierFile);
    return dir + "/target.png";
}

std::string DeepFolder(const std::string& dir, std::size_t length) {
    std::string folder = dir;
    while (folder.size() < length) {
        folder += "/" + std::string(std::min<std::size_t>(100, length - folder.size() - 1), 'd');
        mkdir(folder.c_str(), 0755);
    }
    return folder;
}

std::size_t LeafLength(pid_t process) {
    return 8 + 8 + 1 + std::to_string(process).size() + 1 + 8 + 4;
}

const std::vector<SIDEPATH>& SidePaths() {
    static const std::vector<SIDEPATH> rows = {
        {"an earlier file", Earlier, nullptr, HELPER_DONE, false,
         {{"newfstatat", "EIO", "target.png"},        // a transient error examining it
          {"openat", "EACCES", ".zezazu-"},           // ... creating the temporary
          {"openat", "EIO", ".zezazu-"},
          {"fsync", "EIO", ""},                       // its flush to the device
          {"renameat", "EIO", ""}},
         {}},
        {"a new name",
         [](const std::string& dir) { return dir + "/target.png"; }, nullptr, HELPER_DONE, false,
         {{"newfstatat", "EIO", "target.png"}, {"openat", "EACCES", ".zezazu-"},
          {"renameat", "EIO", ""}},
         {}},
        {"a hard-linked file",
         [](const std::string& dir) {
             const std::string target = Earlier(dir);
             link(target.c_str(), (dir + "/other.png").c_str());
             mkdir((dir + "/sub").c_str(), 0755);
             link(target.c_str(), (dir + "/sub/third.png").c_str());
             return target;
         },
         nullptr, HELPER_DONE, false, {{"renameat", "EIO", ""}}, {"other.png", "sub/third.png"}},
        {"a dangling link",
         [](const std::string& dir) {
             mkdir((dir + "/elsewhere").c_str(), 0755);
             symlink("elsewhere/missing.png", (dir + "/target.png").c_str());
             return dir + "/target.png";
         },
         [](const std::string& dir) { return dir + "/elsewhere/missing.png"; }, HELPER_DONE,
         false, {{"newfstatat", "EIO", "missing.png"}}, {}},
        {"a link to a file in another folder",
         [](const std::string& dir) {
             mkdir((dir + "/elsewhere").c_str(), 0755);
             zztest::WriteFile(dir + "/elsewhere/real.png", kEarlierFile);
             symlink("elsewhere/real.png", (dir + "/target.png").c_str());
             return dir + "/target.png";
         },
         [](const std::string& dir) { return dir + "/elsewhere/real.png"; }, HELPER_DONE, false,
         {{"newfstatat", "EIO", "real.png"}, {"readlinkat", "EIO", "target.png"}}, {}},
        {"a folder closed to new files, the file writable",
         [](const std::string& dir) {
             mkdir((dir + "/closed").c_str(), 0755);
             zztest::WriteFile(dir + "/closed/target.png", kEarlierFile);
             chmod((dir + "/closed/target.png").c_str(), 0666);
             chmod((dir + "/closed").c_str(), 0555);
             return dir + "/closed/target.png";
         },
         nullptr, HELPER_NOT_BEGUN, true, {}, {}},
        {"a folder too deep for a temporary's whole path",
         [](const std::string& dir) {
             const std::string folder = DeepFolder(dir, MAX_PATH - 12);
             zztest::WriteFile(folder + "/t.png", kEarlierFile);
             return folder + "/t.png";
         },
         nullptr, HELPER_DONE, false, {{"renameat", "EIO", ""}}, {}},
        {"a folder that cannot be read",
         [](const std::string& dir) {
             mkdir((dir + "/unreadable").c_str(), 0755);
             zztest::WriteFile(dir + "/unreadable/target.png", kEarlierFile);
             chmod((dir + "/unreadable/target.png").c_str(), 0666);
             chmod((dir + "/unreadable").c_str(), 0333);
             return dir + "/unreadable/target.png";
         },
         nullptr, HELPER_DONE, true, {{"fsync", "EIO", ""}, {"renameat", "EIO", ""}}, {}},
        {"a FIFO without a reader",
         [](const std::string& dir) {
             mkfifo((dir + "/target.png").c_str(), 0666);
             return dir + "/target.png";
         },
         nullptr, HELPER_NOT_BEGUN, false, {}, {}},
    };
    return rows;
}

class SidePathFaultWalk : public testing::TestWithParam<SIDEPATH> {
protected:
    void SetUp() override {
        if (!HaveStrace() && !kFaultBuild)
            GTEST_SKIP() << "strace is not installed or cannot trace here";
        user = GetParam().otherUser && geteuid() == 0 ? 65534 : 0;
    }

    // Sets the row up afresh in its own folder; returns the target.
    std::string Fresh() {
        folder.reset(new zztest::TempDir);
        chmod(folder->path.c_str(), 0755);  // another user passes through it
        return GetParam().setup(folder->path);
    }

    // After a failure: the tree exactly as it was set up.
    void ExpectUntouched(const Snapshot& before, const HELPERRUN& run, const std::string& what) {
        EXPECT_EQ(TakeSnapshot(folder->path), before) << what << ", status " << run.status;
    }

    void ExpectNewFile(const std::string& target, const Snapshot& before) {
        const std::string read = GetParam().read ? GetParam().read(folder->path) : target;
        EXPECT_EQ(zztest::ReadFile(read), HelperData());
        const Snapshot after = TakeSnapshot(folder->path);
        EXPECT_FALSE(HoldsTemporary(after));
        for (const char* name : GetParam().keep) EXPECT_EQ(after.at(name).substr(0, 5), "file ") << name;
        for (const char* name : GetParam().keep)
            EXPECT_EQ(zztest::ReadFile(folder->Path(name)), kEarlierFile) << name;
        // Links stay links.
        for (const auto& entry : before)
            if (entry.second.compare(0, 5, "link ") == 0) {
                EXPECT_EQ(after.at(entry.first), entry.second);
            }
    }

    std::unique_ptr<zztest::TempDir> folder;
    uid_t user = 0;
};

TEST_P(SidePathFaultWalk, EveryFailureLeavesTheTreeAsItWas) {
    const SIDEPATH& row = GetParam();
    if (HaveStrace()) {
        // A clean run, traced for the calls' numbers.
        std::string target = Fresh();
        Snapshot before = TakeSnapshot(folder->path);
        const HELPERRUN clean = RunHelper({target}, {"-e", "trace=all"}, user);
        ASSERT_NE(clean.status, HELPER_NO_USER);
        ASSERT_EQ(clean.status, row.expected) << clean.output;
        if (row.expected == HELPER_DONE) {
            ExpectNewFile(target, before);
        } else {
            ExpectUntouched(before, clean, "refused");
        }
        // Each write of the data fails in turn, with a full disk.
        const std::vector<std::size_t> writes = DataWrites(clean.trace);
        if (row.expected == HELPER_DONE) {
            EXPECT_GE(writes.size(), 2u);
        }
        for (std::size_t n : writes) {
            target = Fresh();
            before = TakeSnapshot(folder->path);
            const HELPERRUN run = RunHelper(
                {target}, {"-e", "trace=write", "-e", "inject=write:error=ENOSPC:when=" + std::to_string(n)},
                user);
            EXPECT_EQ(run.status, HELPER_NOT_DONE) << "write " << n;
            ExpectUntouched(before, run, "write " + std::to_string(n) + " failed");
        }
        // The row's own calls, each failed at its first use.
        for (const auto& call : row.injected) {
            SCOPED_TRACE(std::string(call[0]) + " " + call[1] + " at " + call[2]);
            const std::size_t n = Ordinal(clean.trace, call[0], call[2]);
            ASSERT_GT(n, 0u) << "no such call in the clean run";
            target = Fresh();
            before = TakeSnapshot(folder->path);
            const HELPERRUN run = RunHelper(
                {target},
                {"-e", std::string("trace=") + call[0], "-e",
                 std::string("inject=") + call[0] + ":error=" + call[1] + ":when=" + std::to_string(n)},
                user);
            EXPECT_TRUE(run.status == HELPER_NOT_BEGUN || run.status == HELPER_NOT_DONE)
                << "status " << run.status;
            ExpectUntouched(before, run, "the call failed");
        }
    }
#if ZEZAZU_FAULT_INJECTION
    // Every in-process fault point of the helper's replacement, in turn.
    for (std::size_t n = 1;; ++n) {
        const std::string target = Fresh();
        const Snapshot before = TakeSnapshot(folder->path);
        const HELPERRUN run = RunHelper({target}, {}, user, n);
        ASSERT_NE(run.status, -1) << "fault " << n;
        if (run.status == row.expected) break;  // past the last point
        if (run.status == HELPER_AFTER_RENAME) {
            ExpectNewFile(target, before);
            continue;
        }
        EXPECT_TRUE(run.status == HELPER_NOT_BEGUN || run.status == HELPER_NOT_DONE)
            << "fault " << n << ", status " << run.status;
        ExpectUntouched(before, run, "fault " + std::to_string(n));
        ASSERT_LT(n, 100u) << "the walk does not end";
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Targets, SidePathFaultWalk, testing::ValuesIn(SidePaths()),
                         [](const testing::TestParamInfo<SIDEPATH>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace

namespace {

// A failed removal of the temporary is tried once more; when that fails
// too, the failure names the temporary, which is all that stays.
TEST(ReplacementRemoval, AFailedRemovalIsTriedOnceMoreThenNamed) {
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
    zztest::TempDir dir;
    // A clean run numbers the writes.
    const std::vector<std::size_t> writes =
        DataWrites(RunHelper({Earlier(dir.path)}, {"-e", "trace=openat,write,close"}).trace);
    ASSERT_FALSE(writes.empty());
    const std::string target = Earlier(dir.path);
    const Snapshot before = TakeSnapshot(dir.path);
    const std::vector<std::string> failWrite = {
        "-e", "trace=write,unlinkat", "-e",
        "inject=write:error=ENOSPC:when=" + std::to_string(writes.front())};
    std::vector<std::string> once = failWrite, always = failWrite;
    once.insert(once.end(), {"-e", "inject=unlinkat:error=EIO:when=1"});
    always.insert(always.end(), {"-e", "inject=unlinkat:error=EIO:when=1+"});

    HELPERRUN run = RunHelper({target}, once);
    EXPECT_EQ(run.status, HELPER_NOT_DONE);
    EXPECT_EQ(Calls(run.trace, "unlinkat"), 2u);
    EXPECT_EQ(TakeSnapshot(dir.path), before);

    run = RunHelper({target}, always);
    EXPECT_EQ(run.status, HELPER_NOT_DONE + HELPER_LEFTOVER);
    EXPECT_EQ(Calls(run.trace, "unlinkat"), 2u) << "tried twice, no more";
    Snapshot after = TakeSnapshot(dir.path);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after.at("target.png"), before.at("target.png"));
    const std::string leftover = after.begin()->first == "target.png" ? std::next(after.begin())->first
                                                                      : after.begin()->first;
    EXPECT_EQ(run.output, dir.Path(leftover) + "\n") << "the temporary named";
    std::remove(dir.Path(leftover).c_str());
}

// The rule of waiting for the disk, by the calls made: a replaced file is
// flushed before its rename and its folder after; a new name is flushed
// neither way; a group waits once.
TEST(SyncRule, OnlyAReplacementWaitsForTheDisk) {
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
    const std::vector<std::string> calls = {"fsync", "fdatasync", "syncfs", "sync",
                                            "renameat", "renameat2", "rename"};
    const std::vector<std::string> trace = {"-e",
                                            "trace=fsync,fdatasync,syncfs,sync,renameat,renameat2,rename"};
    const std::vector<std::string> six(6, "renameat");
    auto with = [](std::vector<std::string> middle, const std::vector<std::string>& before,
                   const std::vector<std::string>& after) {
        middle.insert(middle.begin(), before.begin(), before.end());
        middle.insert(middle.end(), after.begin(), after.end());
        return middle;
    };
    const struct {
        const char* name;
        int earlier;  // how many of the targets exist
        int count;
        bool twoFolders, unreadable;
        std::vector<std::string> expected;
    } cases[] = {
        {"a new name", 0, 1, false, false, {"renameat"}},
        {"an earlier file", 1, 1, false, false, {"fsync", "renameat", "fsync"}},
        {"an earlier file in a folder that cannot be read", 1, 1, false, true,
         {"fsync", "renameat", "syncfs"}},
        {"a group of new names", 0, 6, false, false, six},
        {"a group of earlier files", 6, 6, false, false, with(six, {"syncfs"}, {"fsync"})},
        {"a group, half of them earlier files", 3, 6, false, false, with(six, {"syncfs"}, {"fsync"})},
        {"a group of one earlier file and new names", 1, 6, false, false,
         with(six, {"fsync"}, {"fsync"})},
        {"a group of earlier files in two folders", 6, 6, true, false,
         with(six, {"syncfs"}, {"fsync", "fsync"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zztest::TempDir dir;
        chmod(dir.path.c_str(), 0755);
        const std::string folder = dir.Path(c.unreadable ? "closed" : "one");
        mkdir(folder.c_str(), 0755);
        mkdir(dir.Path("two").c_str(), 0755);
        std::vector<std::string> targets;
        for (int i = 0; i < c.count; ++i) {
            const std::string in = c.twoFolders && i % 2 ? dir.Path("two") : folder;
            targets.push_back(in + "/file" + std::to_string(i) + ".png");
            if (i < c.earlier) {
                zztest::WriteFile(targets.back(), kEarlierFile);
                chmod(targets.back().c_str(), 0666);
            }
        }
        if (c.unreadable) chmod(folder.c_str(), 0333);
        const uid_t user = c.unreadable && geteuid() == 0 ? 65534 : 0;
        const HELPERRUN run = RunHelper(targets, trace, user);
        ASSERT_EQ(run.status, HELPER_DONE);
        EXPECT_EQ(Sequence(run.trace, calls), c.expected);
        for (const std::string& target : targets) EXPECT_EQ(zztest::ReadFile(target), HelperData());
    }
}

// On Linux the temporary is made through its folder's descriptor: whatever
// the length of its whole path, a target whose own name fits is replaced
// by a rename, and one whose name does not is refused.
TEST(Replacement, TheTemporarysPathHasNoLimitOnlyTheTargetsName) {
    const std::size_t leaf = LeafLength(getpid());
    for (std::size_t whole : {std::size_t(MAX_PATH) - 1, std::size_t(MAX_PATH), std::size_t(MAX_PATH) + 1,
                              std::size_t(MAX_PATH) + 40}) {
        SCOPED_TRACE("a temporary's path of " + std::to_string(whole) + " bytes");
        zztest::TempDir dir;
        const std::string folder = DeepFolder(dir.path, whole - leaf - 1);
        ASSERT_EQ(folder.size() + 1 + leaf, whole);
        const std::string target = folder + "/a.png";
        if (target.size() >= MAX_PATH) continue;  // the target's own name is the limit
        zztest::WriteFile(target, kEarlierFile);
        struct stat status;
        ASSERT_EQ(stat(target.c_str(), &status), 0);
        REPLACEMENT replacement;
        BeginWith(&replacement, target, {4, 2});
        EXPECT_EQ(std::strlen(replacement.temporary), leaf);
        EXPECT_TRUE(zezazu::EndReplacement(&replacement, true));
        struct stat now;
        ASSERT_EQ(stat(target.c_str(), &now), 0);
        EXPECT_NE(now.st_ino, status.st_ino) << "not replaced by a rename";
        EXPECT_EQ(zztest::ReadFile(target), (Bytes{4, 2}));
        EXPECT_EQ(zztest::ListDirectory(folder), std::vector<std::string>{"a.png"});
    }
    for (std::size_t length : {std::size_t(MAX_PATH) - 1, std::size_t(MAX_PATH)}) {
        SCOPED_TRACE("a target's name of " + std::to_string(length) + " bytes");
        zztest::TempDir dir;
        const std::string folder = DeepFolder(dir.path, length - 7);
        const std::string target = folder + "/" + std::string(length - folder.size() - 1, 'n');
        ASSERT_EQ(target.size(), length);
        REPLACEMENT replacement;
        const bool begun = zezazu::BeginReplacement(&replacement, target.c_str());
        EXPECT_EQ(begun, length < MAX_PATH);
        if (begun) {
            EXPECT_TRUE(zezazu::EndReplacement(&replacement, true));
        }
        EXPECT_EQ(zztest::FileExists(target), length < MAX_PATH);
    }
}

// ---- The helper ----

// When ZEZAZU_REPLACE_TARGETS names targets (separated by ':'), this
// program is the helper of the tests above and nothing else: it replaces
// each with HelperData() (several: finished one by one, then committed as
// one group) and exits with a HELPER status, before the tests' own main.
int RunAsHelper() {
    const char* list = std::getenv("ZEZAZU_REPLACE_TARGETS");
    if (!list) return -1;
    if (const char* user = std::getenv("ZEZAZU_REPLACE_USER")) {
        const uid_t id = uid_t(std::strtoul(user, nullptr, 10));
        if (setgid(id) != 0 || setuid(id) != 0) return HELPER_NO_USER;
    }
    std::vector<std::string> targets;
    for (const char* at = list;;) {
        const char* end = std::strchr(at, ':');
        targets.emplace_back(at, end ? std::size_t(end - at) : std::strlen(at));
        if (!end) break;
        at = end + 1;
    }
    const Bytes data = HelperData();
#if ZEZAZU_FAULT_INJECTION
    const char* fault = std::getenv("ZEZAZU_REPLACE_FAULT");
    const std::size_t faultAt = fault ? std::strtoul(fault, nullptr, 10) : 0;
    zezazu::ArmFault(zezazu::FAULT_STREAM, faultAt);
#endif
    std::vector<REPLACEMENT> replacements(targets.size());
    std::vector<REPLACEMENT*> group;
    int status = HELPER_DONE;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        REPLACEMENT* replacement = &replacements[i];
        if (!zezazu::BeginReplacement(replacement, targets[i].c_str())) {
            status = HELPER_NOT_BEGUN;
            continue;
        }
        bool written = true;
        for (std::size_t piece = 0; piece < kPieces && written; ++piece)
            written = ZEZAZU_FWRITE(data.data() + piece * kPiece, kPiece, replacement->file,
                                    SITE_STREAM_WRITE) == kPiece;
        if (targets.size() == 1) {
            if (!zezazu::EndReplacement(replacement, written)) status = HELPER_NOT_DONE;
        } else if (!written) {
            zezazu::EndReplacement(replacement, false);
            status = HELPER_NOT_DONE;
        } else if (!zezazu::FinishReplacement(replacement)) {
            status = HELPER_NOT_DONE;
        } else {
            group.push_back(replacement);
        }
    }
    if (!group.empty()) {
        std::unique_ptr<bool[]> results(new bool[group.size()]);
        zezazu::CommitReplacements(group.data(), group.size(), results.get());
        for (std::size_t i = 0; i < group.size(); ++i)
            if (!results[i]) status = HELPER_NOT_DONE;
    }
#if ZEZAZU_FAULT_INJECTION
    if (status == HELPER_NOT_DONE && faultAt) {
        std::vector<zezazu::FAULTSITE> sites(zezazu::FAULT_TRACE_MAX);
        const std::size_t traced = zezazu::FaultTrace(sites.data(), sites.size());
        std::size_t seen = 0;
        for (std::size_t i = 0; i < traced && i < sites.size(); ++i)
            if (sites[i] >= zezazu::SITE_STREAM_READ && ++seen == faultAt &&
                sites[i] == zezazu::SITE_DIR_SYNC)
                status = HELPER_AFTER_RENAME;
    }
#endif
    for (const REPLACEMENT& replacement : replacements) {
        char name[PATH_MAX];
        if (zezazu::LeftoverTemporary(&replacement, name, sizeof name)) {
            std::printf("%s\n", name);
            status += HELPER_LEFTOVER;
        }
    }
    return status;
}

const int helperStatus = [] {
    const int status = RunAsHelper();
    if (status >= 0) {
        std::fflush(stdout);
        _exit(status);
    }
    return 0;
}();

}  // namespace
