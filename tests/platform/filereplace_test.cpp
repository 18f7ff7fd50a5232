// SPDX-License-Identifier: Zlib
// The replacement module: group commit, the names of temporaries, the
// removal of stale ones, the rule of waiting for the disk, and every side
// path under failures from outside the process (strace) and from inside
// (the fault-injection build).

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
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

    // A child made by fork names its temporaries after itself, not after
    // the process it was copied from (which may still be writing).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        REPLACEMENT third;
        const bool begun = zezazu::BeginReplacement(&third, dir.Path("b.png").c_str());
        const std::string name = begun ? third.temporary : "";
        if (begun) zezazu::EndReplacement(&third, false);
        const std::string own = "-" + std::to_string(getpid()) + "-";
        _exit(begun && name.find(own) != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's temporary names its parent";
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

// The commit in its steps, its renames shared out among threads as the
// tool's batch does: each member gets its own result and reason, an earlier
// file held under another name keeps its bytes there, and nothing is left.
TEST(GroupCommit, MembersRenamedOnSeveralThreadsKeepTheirOwnResults) {
    zztest::TempDir dir;
    constexpr std::size_t kMembers = 96;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kMembers; ++i) {
        names.push_back("f" + std::to_string(100 + i) + ".bmp");
        zztest::WriteFile(dir.Path(names[i]), Pattern(3000 + i, 1));
    }
    ASSERT_EQ(link(dir.Path(names[5]).c_str(), dir.Path("link").c_str()), 0);
    std::vector<REPLACEMENT> replacements(kMembers);
    std::vector<REPLACEMENT*> group(kMembers);
    for (std::size_t i = 0; i < kMembers; ++i) {
        BeginWith(&replacements[i], dir.Path(names[i]), Pattern(4000 + i, 2));
        ASSERT_TRUE(zezazu::FinishReplacement(&replacements[i]));
        group[i] = &replacements[i];
    }
    // Member 10's target became a folder, member 20's temporary vanished.
    ASSERT_EQ(unlink(dir.Path(names[10]).c_str()), 0);
    ASSERT_EQ(mkdir(dir.Path(names[10]).c_str(), 0700), 0);
    ASSERT_EQ(unlink(dir.Path(replacements[20].temporary).c_str()), 0);

    std::unique_ptr<bool[]> results(new bool[kMembers]);
    zezazu::StartCommit(group.data(), kMembers, results.get());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> renamers;
    for (int t = 0; t < 4; ++t)
        renamers.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < kMembers;)
                zezazu::RenameMember(group.data(), i, results.get());
        });
    for (std::thread& renamer : renamers) renamer.join();
    zezazu::EndCommit(group.data(), kMembers, results.get());

    for (std::size_t i = 0; i < kMembers; ++i) {
        EXPECT_EQ(replacements[i].state, zezazu::REPLACEMENT_IDLE) << names[i];
        if (i == 10 || i == 20) continue;
        EXPECT_TRUE(results[i]) << names[i];
        EXPECT_EQ(replacements[i].error, 0) << names[i];
        EXPECT_EQ(zztest::ReadFile(dir.Path(names[i])), Pattern(4000 + i, 2)) << names[i];
    }
    EXPECT_FALSE(results[10]);
    EXPECT_EQ(replacements[10].error, EISDIR);
    EXPECT_FALSE(results[20]);
    EXPECT_EQ(replacements[20].error, ENOENT);
    EXPECT_EQ(zztest::ReadFile(dir.Path("link")), Pattern(3005, 1));
    std::vector<std::string> expected = names;
    expected.push_back("link");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(zztest::ListDirectory(dir.path), expected);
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
    HELPER_NO_PID = 91,       // no PID namespace of its own to pick its number in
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
// fault `fault` armed when not 0, with the further NAME=VALUE settings of
// `environment`.  Killed after 30 seconds.
HELPERRUN RunHelper(const std::vector<std::string>& targets,
                    const std::vector<std::string>& straceOptions, uid_t user = 0,
                    std::size_t fault = 0, const std::vector<std::string>& environment = {}) {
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
        for (const std::string& setting : environment) putenv(strdup(setting.c_str()));
        const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(output, 1);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The wait blocks until the helper ends; a watchdog kills its group if
    // that has not happened within 30 seconds.
    std::mutex lock;
    std::condition_variable ended;
    bool over = false, killed = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!ended.wait_for(hold, std::chrono::seconds(30), [&] { return over; })) {
            killed = true;
            kill(-child, SIGKILL);
        }
    });
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        over = true;
    }
    ended.notify_one();
    watchdog.join();
    if (killed) ADD_FAILURE() << "the helper did not end within 30 seconds";
    if (waited == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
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
    EXPECT_EQ(run.output, dir.Path(leftover) + "\ntaken " + dir.Path(leftover) + "\n")
        << "the temporary named by its replacement, and once as the thread's last";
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

// ---- Who may read a temporary, and what the new file takes over ----

mode_t Umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool HaveSetpriv() {
    return std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true >/dev/null 2>&1") ==
           0;
}

// Whether user 65534, in no group of ours, can open `path` for reading.
bool OtherUserCanOpen(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "sh",
               "-c", ": < \"$0\"", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The helper's "reason I ERRNO" lines: each target's own reason.
std::vector<int> Reasons(const std::string& output) {
    std::vector<int> reasons;
    for (const std::string& line : Lines(output)) {
        unsigned long index;
        int reason;
        if (std::sscanf(line.c_str(), "reason %lu %d", &index, &reason) == 2) reasons.push_back(reason);
    }
    return reasons;
}

// A helper that stops at each point of its replacement (see the helper),
// until resumed; ended (resumed to its end and reaped) when it goes.
struct PAUSEDHELPER {
    pid_t pid = -1;
    int control = -1;       // one byte resumes it
    FILE* events = nullptr; // its points, a line each
    int status = -1;        // once ended: its exit status, -1 when it did not exit

    PAUSEDHELPER(const std::vector<std::string>& targets, const std::vector<std::string>& prefix,
                 const std::vector<std::string>& environment) {
        int toHelper[2], fromHelper[2];
        if (pipe2(toHelper, O_CLOEXEC) != 0 || pipe2(fromHelper, O_CLOEXEC) != 0) return;
        std::string list;
        for (const std::string& target : targets) list += (list.empty() ? "" : ":") + target;
        std::vector<std::string> arguments = prefix;
        arguments.push_back(ThisProgram());
        pid = fork();
        if (pid == 0) {
            // The helper's ends, open across the exec.
            const int control = dup(toHelper[0]), events = dup(fromHelper[1]);
            setenv("ZEZAZU_REPLACE_TARGETS", list.c_str(), 1);
            setenv("ZEZAZU_REPLACE_PAUSE",
                   (std::to_string(control) + "," + std::to_string(events)).c_str(), 1);
            for (const std::string& setting : environment) putenv(strdup(setting.c_str()));
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            std::vector<char*> argv;
            for (std::string& argument : arguments) argv.push_back(&argument[0]);
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(toHelper[0]);
        close(fromHelper[1]);
        control = toHelper[1];
        events = fdopen(fromHelper[0], "r");
    }

    // The next point, "POINT PATH"; empty once the helper has ended.
    std::string Next() {
        char line[PATH_MAX + 64];
        if (!events || !std::fgets(line, sizeof line, events)) return "";
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    void Resume() {
        if (control >= 0) (void)!write(control, "x", 1);
    }

    int End() {
        // Let it run to its end, its last points read and dropped.
        if (control >= 0) close(control);
        control = -1;
        while (!Next().empty()) {
        }
        if (events) std::fclose(events);
        events = nullptr;
        int exit = 0;
        if (pid > 0 && waitpid(pid, &exit, 0) == pid) status = WIFEXITED(exit) ? WEXITSTATUS(exit) : -1;
        pid = -1;
        return status;
    }

    ~PAUSEDHELPER() { End(); }
};

// Another user must never open the temporary of a file it may not read:
// the temporary of an earlier file is created open to its owner alone (the
// earlier mode & 0600) and takes its final mode only once every byte is
// written; a new name is created with its final mode and keeps it.  Tried
// at each point of the replacement, as user 65534 in a folder it can
// enter.
TEST(TemporaryAccess, NoTemporaryIsMoreOpenThanItsResult) {
    if (geteuid() != 0 || !HaveSetpriv())
        GTEST_SKIP() << "needs root and setpriv, to try each temporary as another user (65534)";
    const mode_t fresh = 0666 & ~Umask();
    const struct {
        const char* name;
        int earlier;  // the earlier file's mode; -1: a new name
    } cases[] = {
        {"a private file", 0600},   {"a file its group may read", 0640},
        {"a file all may read", 0644}, {"a file its owner may only read", 0400},
        {"a new name", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zztest::TempDir dir;
        chmod(dir.path.c_str(), 0755);
        const std::string target = dir.Path("target.png");
        if (c.earlier >= 0) {
            zztest::WriteFile(target, kEarlierFile);
            chmod(target.c_str(), mode_t(c.earlier));
        }
        const mode_t creation = c.earlier >= 0 ? mode_t(c.earlier & 0600) : fresh;
        const mode_t final = c.earlier >= 0 ? mode_t(c.earlier) : fresh;
        PAUSEDHELPER helper({target}, {}, {});
        for (const char* point : {"begun", "written", "finished", "committed"}) {
            const std::string line = helper.Next();
            ASSERT_EQ(line.substr(0, line.find(' ')), point) << line;
            const std::string name = line.substr(line.find(' ') + 1);
            const std::string path = name[0] == '/' ? name : dir.Path(name);
            struct stat status;
            ASSERT_EQ(lstat(path.c_str(), &status), 0) << path;
            const bool whileWritten = std::strcmp(point, "begun") == 0 || std::strcmp(point, "written") == 0;
            const mode_t expected = whileWritten ? creation : final;
            EXPECT_EQ(status.st_mode & 07777, expected) << point;
            EXPECT_EQ(OtherUserCanOpen(path), (expected & 0004) != 0) << point;
            helper.Resume();
        }
        EXPECT_EQ(helper.End(), HELPER_DONE);
        EXPECT_EQ(zztest::ReadFile(target), HelperData());
        EXPECT_EQ(zztest::ListDirectory(dir.path), std::vector<std::string>{"target.png"});
    }
}

// The new file takes the earlier one's owner, group and mode, or the write
// fails with the earlier file kept; only a caller that may not give the
// file away keeps it, made no more open than the earlier one.  fchown and
// fchmod fail from outside; the last row is a real user replacing root's
// file.  A new name gets no fchmod or fchown at all.
TEST(TemporaryAccess, TheEarlierOwnerAndModeAreTakenOverOrTheWriteFails) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make files of other owners";
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
    const mode_t fresh = 0666 & ~Umask();
    const struct {
        const char* name;
        int earlier;  // mode; -1: a new name
        uid_t owner;
        gid_t group;
        uid_t user;  // the writer (0: root)
        const char* inject;
        int status, reason;
        uid_t newOwner;
        gid_t newGroup;
        mode_t newMode;
        std::size_t chowns, chmods;
    } cases[] = {
        {"another owner's file", 06750, 65534, 65534, 0, "", HELPER_DONE, 0, 65534, 65534, 06750, 1, 1},
        {"an owner that may not be given the file: group alone", 06750, 65534, 65534, 0,
         "fchown:error=EPERM:when=1", HELPER_DONE, 0, 0, 65534, 02750, 2, 1},
        {"neither owner nor group may be given", 06750, 65534, 65534, 0, "fchown:error=EPERM",
         HELPER_DONE, 0, 0, 0, 0700, 2, 1},
        {"the owner cannot be given for another reason", 0640, 65534, 65534, 0, "fchown:error=EIO",
         HELPER_NOT_DONE, EIO, 0, 0, 0, 1, 0},
        {"the mode cannot be set", 0640, 0, 0, 0, "fchmod:error=EIO", HELPER_NOT_DONE, EIO, 0, 0, 0, 0, 1},
        {"the mode is refused", 0640, 65534, 65534, 0, "fchmod:error=EPERM", HELPER_NOT_DONE, EPERM, 0,
         0, 0, 1, 1},
        {"this writer's own file", 0640, 0, 0, 0, "", HELPER_DONE, 0, 0, 0, 0640, 0, 1},
        {"a new name", -1, 0, 0, 0, "", HELPER_DONE, 0, 0, 0, fresh, 0, 0},
        {"a user replacing root's file in a folder open to all", 0666, 0, 0, 65534, "", HELPER_DONE, 0,
         65534, 65534, 0606, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zztest::TempDir dir;
        chmod(dir.path.c_str(), c.user ? 0777 : 0755);
        const std::string target = dir.Path("target.png");
        if (c.earlier >= 0) {
            zztest::WriteFile(target, kEarlierFile);
            ASSERT_EQ(chown(target.c_str(), c.owner, c.group), 0);
            ASSERT_EQ(chmod(target.c_str(), mode_t(c.earlier)), 0);
        }
        const Snapshot before = TakeSnapshot(dir.path);
        std::vector<std::string> options = {"-e", "trace=fchown,fchmod,fchownat,fchmodat"};
        if (c.inject[0]) options.insert(options.end(), {"-e", std::string("inject=") + c.inject});
        const HELPERRUN run = RunHelper({target}, options, c.user, 0, {"ZEZAZU_REPLACE_REASONS=1"});
        ASSERT_NE(run.status, HELPER_NO_USER);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(Reasons(run.output), std::vector<int>{c.reason});
        EXPECT_EQ(Calls(run.trace, "fchown"), c.chowns);
        EXPECT_EQ(Calls(run.trace, "fchmod"), c.chmods);
        EXPECT_EQ(Calls(run.trace, "fchownat") + Calls(run.trace, "fchmodat"), 0u);
        if (c.status != HELPER_DONE) {
            EXPECT_EQ(TakeSnapshot(dir.path), before) << "the earlier file as it was, no temporary";
            continue;
        }
        struct stat status;
        ASSERT_EQ(stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, c.newOwner);
        EXPECT_EQ(status.st_gid, c.newGroup);
        EXPECT_EQ(status.st_mode & 07777, c.newMode);
        EXPECT_EQ(zztest::ReadFile(target), HelperData());
        EXPECT_EQ(zztest::ListDirectory(dir.path), std::vector<std::string>{"target.png"});
    }
}

// ---- Each member's own reason, and what a failed flush is ----

// The number (as strace counts for `when=`) of the first call of `call`
// whose line holds `marker` and comes after a line that holds `after`.
std::size_t OrdinalAfter(const std::string& trace, const std::string& call, const std::string& after,
                         const std::string& marker) {
    std::size_t seen = 0;
    bool past = false;
    for (const std::string& line : Lines(trace)) {
        const bool isCall = CallOf(line).compare(0, call.size() + 1, call + "(") == 0;
        seen += isCall;
        if (past && isCall && line.find(marker) != std::string::npos) return seen;
        past = past || line.find(after) != std::string::npos;
    }
    return 0;
}

// Members of one group fail at different steps for different reasons, and
// each gets its own: a rename refused (EPERM), a temporary gone (ENOENT), a
// folder in the target's place (EISDIR), and flushes failed from outside.
// EIO and ENOSPC from a flush fail the write; EINVAL and EROFS (the file
// system cannot be synchronised) do not.  After a failed syncfs every member
// on that file system, the first too, is flushed on its own.
TEST(GroupCommit, EachMemberKeepsItsOwnReason) {
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
    const struct {
        const char* name;
        std::size_t count;
        std::vector<std::string> inject;
        const char* sabotage;
        std::vector<int> reasons;
        const char* holds;  // per member: n the new file, e the earlier one, - a folder now
    } cases[] = {
        {"a refused rename, a vanished temporary, a folder in the way", 3,
         {"renameat:error=EPERM:when=1"}, "1:vanish,2:folder", {EPERM, ENOENT, EISDIR}, "ee-"},
        {"syncfs fails, then the first member's own flush", 3,
         {"syncfs:error=EIO:when=1", "fsync,fdatasync:error=EIO:when=1"}, "", {EIO, 0, 0}, "enn"},
        {"syncfs fails, then the second member's own flush", 3,
         {"syncfs:error=EIO:when=1", "fsync,fdatasync:error=ENOSPC:when=2"}, "", {0, ENOSPC, 0}, "nen"},
        {"syncfs fails, each member flushed on its own", 3, {"syncfs:error=EIO:when=1"}, "", {0, 0, 0},
         "nnn"},
        {"syncfs fails, the first member cannot be synchronised", 3,
         {"syncfs:error=ENOSPC:when=1", "fsync,fdatasync:error=EROFS:when=1"}, "", {0, 0, 0}, "nnn"},
        {"the folder's flush fails (EIO), the new files in place", 3,
         {"fsync,fdatasync:error=EIO:when=1"}, "", {EIO, EIO, EIO}, "nnn"},
        {"the folder's flush fails (ENOSPC)", 3, {"fsync,fdatasync:error=ENOSPC:when=1"}, "",
         {ENOSPC, ENOSPC, ENOSPC}, "nnn"},
        {"the folder cannot be synchronised", 3, {"fsync,fdatasync:error=EINVAL:when=1"}, "", {0, 0, 0},
         "nnn"},
        {"one file's flush fails (EIO)", 1, {"fsync,fdatasync:error=EIO:when=1"}, "", {EIO}, "e"},
        {"one file's flush fails (ENOSPC)", 1, {"fsync,fdatasync:error=ENOSPC:when=1"}, "", {ENOSPC}, "e"},
        {"one file cannot be synchronised", 1, {"fsync,fdatasync:error=EROFS:when=1"}, "", {0}, "n"},
        {"one file's folder flush fails (EIO)", 1, {"fsync,fdatasync:error=EIO:when=2"}, "", {EIO}, "n"},
        {"one file's folder flush fails (ENOSPC)", 1, {"fsync,fdatasync:error=ENOSPC:when=2"}, "",
         {ENOSPC}, "n"},
        {"one file's folder cannot be synchronised", 1, {"fsync,fdatasync:error=EROFS:when=2"}, "", {0},
         "n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zztest::TempDir dir;
        std::vector<std::string> targets;
        for (std::size_t i = 0; i < c.count; ++i) {
            targets.push_back(dir.Path(std::string(1, char('a' + i)) + ".png"));
            zztest::WriteFile(targets.back(), kEarlierFile);
        }
        std::vector<std::string> options = {"-e", "trace=fsync,fdatasync,syncfs,renameat"};
        for (const std::string& spec : c.inject) options.insert(options.end(), {"-e", "inject=" + spec});
        std::vector<std::string> environment = {"ZEZAZU_REPLACE_REASONS=1"};
        if (c.sabotage[0]) environment.push_back(std::string("ZEZAZU_REPLACE_SABOTAGE=") + c.sabotage);
        const HELPERRUN run = RunHelper(targets, options, 0, 0, environment);
        const bool failed = std::any_of(c.reasons.begin(), c.reasons.end(), [](int r) { return r != 0; });
        EXPECT_EQ(run.status, failed ? HELPER_NOT_DONE : HELPER_DONE) << run.output;
        EXPECT_EQ(Reasons(run.output), c.reasons);
        for (std::size_t i = 0; i < c.count; ++i) {
            if (c.holds[i] == '-') continue;
            EXPECT_EQ(zztest::ReadFile(targets[i]), c.holds[i] == 'n' ? HelperData() : kEarlierFile)
                << targets[i];
        }
        for (const std::string& name : zztest::ListDirectory(dir.path))
            EXPECT_EQ(name.find(".zezazu-"), std::string::npos) << name;
    }
}

// A device whose examination or setting-up fails once open is refused with
// that call's own reason (never a reason read from a failed call's record).
TEST(Replacement, ADeviceKeepsEachFailedCallsOwnReason) {
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
    const HELPERRUN clean =
        RunHelper({"/dev/null"}, {"-e", "trace=openat,newfstatat,fstat,fcntl"}, 0, 0,
                  {"ZEZAZU_REPLACE_REASONS=1"});
    ASSERT_EQ(clean.status, HELPER_DONE);
    const struct {
        const char* call;
        const char* marker;
        const char* error;
        int reason;
    } cases[] = {
        {"newfstatat", "AT_EMPTY_PATH", "EIO", EIO},
        {"fcntl", "F_GETFL", "EIO", EIO},
        {"fcntl", "F_SETFL", "ENOMEM", ENOMEM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.marker + " fails with " + c.error);
        const std::size_t n = OrdinalAfter(clean.trace, c.call, "\"null\", O_WRONLY", c.marker);
        ASSERT_GT(n, 0u) << "no such call in the clean run";
        const HELPERRUN run = RunHelper(
            {"/dev/null"},
            {"-e", std::string("trace=") + c.call, "-e",
             std::string("inject=") + c.call + ":error=" + c.error + ":when=" + std::to_string(n)},
            0, 0, {"ZEZAZU_REPLACE_REASONS=1"});
        EXPECT_EQ(run.status, HELPER_NOT_BEGUN);
        EXPECT_EQ(Reasons(run.output), std::vector<int>{c.reason});
    }
}

// A new name is not flushed to its device, so the close of the second
// descriptor at the end of the write is where a file system that writes
// back at close (NFS) reports a lost write: that failure fails the write,
// with its reason, and the folder is as it was.
TEST(Replacement, ANewNamesFailedCloseFailsTheWrite) {
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
    zztest::TempDir dir;
    const std::string target = dir.Path("new.png");
    const HELPERRUN clean =
        RunHelper({target}, {"-e", "trace=fcntl,close"}, 0, 0, {"ZEZAZU_REPLACE_REASONS=1"});
    ASSERT_EQ(clean.status, HELPER_DONE);
    ASSERT_EQ(std::remove(target.c_str()), 0);
    const std::size_t n = OrdinalAfter(clean.trace, "close", "F_DUPFD_CLOEXEC", "");
    ASSERT_GT(n, 0u) << "no close after the descriptor's copy";
    const HELPERRUN run = RunHelper(
        {target}, {"-e", "trace=close", "-e", "inject=close:error=EIO:when=" + std::to_string(n)},
        0, 0, {"ZEZAZU_REPLACE_REASONS=1"});
    EXPECT_EQ(run.status, HELPER_NOT_DONE) << run.output;
    EXPECT_EQ(Reasons(run.output), std::vector<int>{EIO});
    EXPECT_TRUE(zztest::ListDirectory(dir.path).empty());
}

// ---- The sweep leaves whatever it cannot prove abandoned ----

// A live writer in a PID namespace of its own (its PID free here) holds its
// lock: its temporary, however old, survives a sweep, and the replacement
// completes.  A writer killed midway leaves its temporary, which the next
// sweep removes once it is a minute old.
TEST(StaleTemporaries, ALiveWritersTemporaryStaysInEveryPidNamespace) {
    if (geteuid() != 0 || std::system("unshare --pid --fork true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and unshare --pid, for a writer in another PID namespace";
    zztest::TempDir dir;
    const std::string target = dir.Path("target.png");
    zztest::WriteFile(target, kEarlierFile);
    const pid_t free = GoneProcess();
    {
        PAUSEDHELPER writer({target}, {"unshare", "--pid", "--fork"},
                            {"ZEZAZU_REPLACE_PID=" + std::to_string(free)});
        const std::string line = writer.Next();
        if (line.empty() && writer.End() == HELPER_NO_PID)
            GTEST_SKIP() << "cannot choose a process number in a new PID namespace (ns_last_pid)";
        ASSERT_EQ(line.substr(0, 6), "begun ") << line;
        const std::string temporary = dir.Path(line.substr(6));
        EXPECT_NE(temporary.find("-" + std::to_string(free) + "-"), std::string::npos) << temporary;
        EXPECT_TRUE(kill(free, 0) != 0 && errno == ESRCH) << "its number is free here";
        writer.Resume();
        ASSERT_EQ(writer.Next().substr(0, 8), "written ");
        SetAge(temporary, 120);
        EXPECT_EQ(zezazu::RemoveStaleTemporaries(dir.path.c_str()), 0);
        EXPECT_TRUE(zztest::FileExists(temporary)) << "a live writer's temporary was removed";
        for (int point = 0; point < 3; ++point) writer.Resume();
        EXPECT_EQ(writer.End(), HELPER_DONE);
        EXPECT_EQ(zztest::ReadFile(target), HelperData());
    }
    PAUSEDHELPER killed({target}, {}, {});
    ASSERT_EQ(killed.Next().substr(0, 6), "begun ");
    killed.Resume();
    const std::string line = killed.Next();
    ASSERT_EQ(line.substr(0, 8), "written ");
    const std::string temporary = dir.Path(line.substr(8));
    kill(killed.pid, SIGKILL);
    killed.End();
    SetAge(temporary, 120);
    EXPECT_EQ(zezazu::RemoveStaleTemporaries(dir.path.c_str()), 1);
    EXPECT_EQ(zztest::ListDirectory(dir.path), std::vector<std::string>{"target.png"});
}

// Old temporaries of this machine whose writer's lock is free: the sweep
// removes one only when kill() says the PID runs nowhere here (ESRCH) and
// it can open and lock the file; a PID that cannot be asked (EPERM, real or
// injected), a file it cannot open, and a lock it cannot test (ENOLCK) all
// leave the file.
TEST(StaleTemporaries, WhatCannotBeProvedAbandonedStays) {
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
    REPLACEMENT probe;
    zztest::TempDir scratch;
    BeginWith(&probe, scratch.Path("probe.png"), {0});
    const std::string host = std::string(probe.temporary).substr(8, 8);
    zezazu::EndReplacement(&probe, false);
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        bool running;   // the PID in its name is this (root's) process, else a gone one
        uid_t owner;    // of the file (0: ours)
        mode_t mode;
        uid_t sweeper;  // who sweeps (0: as we are)
        const char* inject;
        bool removed;
    } cases[] = {
        {"a gone writer's file", false, 0, 0644, 0, "", true},
        {"kill() answers EPERM", false, 0, 0644, 0, "kill:error=EPERM", false},
        {"the lock cannot be tested", false, 0, 0644, 0, "fcntl:error=ENOLCK:when=F_OFD_SETLK", false},
        {"a gone writer's file, swept by its user", false, 65534, 0644, 65534, "", true},
        {"a process of another user", true, 65534, 0644, 65534, "", false},
        {"a file the sweeper cannot open", false, 0, 0600, 65534, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.owner || c.sweeper) && !root) continue;  // needs another user
        zztest::TempDir dir;
        chmod(dir.path.c_str(), 0777);
        const std::string pid = std::to_string(c.running ? getpid() : GoneProcess());
        const std::string name = ".zezazu-" + host + "-" + pid + "-0000002a.tmp";
        zztest::WriteFile(dir.Path(name), {1, 2, 3});
        ASSERT_EQ(chmod(dir.Path(name).c_str(), c.mode), 0);
        if (c.owner) {
            ASSERT_EQ(chown(dir.Path(name).c_str(), c.owner, c.owner), 0);
        }
        SetAge(dir.Path(name), 120);
        std::vector<std::string> options;
        std::string inject = c.inject;
        const std::size_t when = inject.find("when=F_");
        if (when != std::string::npos) {
            // Failed at the sweep's lock, numbered in a clean run over a
            // copy of its own.
            zztest::TempDir clean;
            chmod(clean.path.c_str(), 0777);
            zztest::WriteFile(clean.Path(name), {1});
            SetAge(clean.Path(name), 120);
            const HELPERRUN traced =
                RunHelper({}, {"-e", "trace=fcntl"}, c.sweeper, 0, {"ZEZAZU_SWEEP=" + clean.path});
            ASSERT_EQ(traced.output, "removed 1\n");
            const std::size_t n = Ordinal(traced.trace, "fcntl", inject.substr(when + 5));
            ASSERT_GT(n, 0u) << traced.trace;
            inject = inject.substr(0, when + 5) + std::to_string(n);
        }
        if (!inject.empty())
            options = {"-e", "trace=" + inject.substr(0, inject.find(':')), "-e", "inject=" + inject};
        const HELPERRUN run = RunHelper({}, options, c.sweeper, 0, {"ZEZAZU_SWEEP=" + dir.path});
        EXPECT_EQ(run.status, HELPER_DONE);
        EXPECT_EQ(run.output, c.removed ? "removed 1\n" : "removed 0\n");
        EXPECT_EQ(zztest::FileExists(dir.Path(name)), !c.removed);
    }
}

// ---- The helper ----

// When ZEZAZU_REPLACE_TARGETS names targets (separated by ':'), this
// program is the helper of the tests above and nothing else: it replaces
// each with HelperData() (several, or when it pauses: finished one by one,
// then committed as one group) and exits with a HELPER status, before the
// tests' own main.  Further settings:
//   ZEZAZU_REPLACE_USER=UID      run as that user (and group)
//   ZEZAZU_REPLACE_FAULT=N       fault-injection build: arm fault N
//   ZEZAZU_REPLACE_REASONS=1     print "reason I ERRNO" for each target
//   ZEZAZU_REPLACE_SABOTAGE=I:vanish,J:folder
//                                before the commit, remove target I's
//                                temporary, put a folder in place of J
//   ZEZAZU_REPLACE_PAUSE=R,W     at each point (begun, written, finished,
//                                committed) write "POINT PATH" on descriptor
//                                W (PATH: the first temporary, or the first
//                                target once committed) and wait for a byte
//                                (or the end) on R
//   ZEZAZU_REPLACE_PID=N         as the first process of a PID namespace of
//                                its own: do the work as process N of it
// When ZEZAZU_SWEEP names a folder, it runs RemoveStaleTemporaries there
// (as ZEZAZU_REPLACE_USER when set) and prints "removed COUNT".
void Pause(const char* point, const char* path) {
    const char* pause = std::getenv("ZEZAZU_REPLACE_PAUSE");
    if (!pause) return;
    const int control = std::atoi(pause), events = std::atoi(std::strchr(pause, ',') + 1);
    const std::string line = std::string(point) + " " + path + "\n";
    if (write(events, line.data(), line.size()) != ssize_t(line.size())) return;
    char byte;
    while (read(control, &byte, 1) < 0 && errno == EINTR) {
    }
}

int ReplaceTargets(const std::vector<std::string>& targets) {
    const Bytes data = HelperData();
#if ZEZAZU_FAULT_INJECTION
    const char* fault = std::getenv("ZEZAZU_REPLACE_FAULT");
    const std::size_t faultAt = fault ? std::strtoul(fault, nullptr, 10) : 0;
    zezazu::ArmFault(zezazu::FAULT_STREAM, faultAt);
#endif
    const bool pausing = std::getenv("ZEZAZU_REPLACE_PAUSE") != nullptr;
    const bool grouped = targets.size() > 1 || pausing;
    std::vector<REPLACEMENT> replacements(targets.size());
    std::vector<REPLACEMENT*> group;
    int status = HELPER_DONE;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        REPLACEMENT* replacement = &replacements[i];
        if (!zezazu::BeginReplacement(replacement, targets[i].c_str())) {
            status = HELPER_NOT_BEGUN;
            continue;
        }
        if (i == 0) Pause("begun", replacement->temporary);
        bool written = true;
        for (std::size_t piece = 0; piece < kPieces && written; ++piece)
            written = ZEZAZU_FWRITE(data.data() + piece * kPiece, kPiece, replacement->file,
                                    SITE_STREAM_WRITE) == kPiece;
        if (i == 0 && pausing && written) written = std::fflush(replacement->file) == 0;
        if (i == 0) Pause("written", replacement->temporary);
        if (!grouped) {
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
        Pause("finished", group[0]->temporary);
        if (const char* sabotage = std::getenv("ZEZAZU_REPLACE_SABOTAGE")) {
            for (const char* at = sabotage; *at;) {
                const std::size_t i = std::strtoul(at, nullptr, 10);
                const char* what = std::strchr(at, ':') + 1;
                const std::string folder = targets[i].substr(0, targets[i].rfind('/') + 1);
                if (std::strncmp(what, "vanish", 6) == 0) {
                    unlink((folder + replacements[i].temporary).c_str());
                } else {
                    unlink(targets[i].c_str());
                    mkdir(targets[i].c_str(), 0755);
                    zztest::WriteFile(targets[i] + "/inside", {1});
                }
                const char* next = std::strchr(at, ',');
                at = next ? next + 1 : at + std::strlen(at);
            }
        }
        std::unique_ptr<bool[]> results(new bool[group.size()]);
        zezazu::CommitReplacements(group.data(), group.size(), results.get());
        for (std::size_t i = 0; i < group.size(); ++i)
            if (!results[i]) status = HELPER_NOT_DONE;
        Pause("committed", targets[0].c_str());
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
    const bool reasons = std::getenv("ZEZAZU_REPLACE_REASONS") != nullptr;
    for (std::size_t i = 0; i < replacements.size(); ++i) {
        char name[PATH_MAX];
        if (zezazu::LeftoverTemporary(&replacements[i], name, sizeof name)) {
            std::printf("%s\n", name);
            status += HELPER_LEFTOVER;
        }
        if (reasons) std::printf("reason %zu %d\n", i, replacements[i].error);
    }
    // The thread's last temporary that stayed, once: taking it forgets it.
    for (int round = 0; round < 2; ++round) {
        char name[PATH_MAX];
        if (zezazu::TakeLeftoverTemporary(name, sizeof name)) std::printf("taken %s\n", name);
    }
    return status;
}

int RunAsHelper() {
    const char* list = std::getenv("ZEZAZU_REPLACE_TARGETS");
    const char* sweep = std::getenv("ZEZAZU_SWEEP");
    if (!list && !sweep) return -1;
    if (const char* process = std::getenv("ZEZAZU_REPLACE_PID")) {
        // The first of a new PID namespace: the next process made is N.
        bool set = false;
        if (FILE* file = std::fopen("/proc/sys/kernel/ns_last_pid", "w")) {
            set = std::fprintf(file, "%ld", std::atol(process) - 1) > 0;
            set = std::fclose(file) == 0 && set;
        }
        if (!set) return HELPER_NO_PID;
        unsetenv("ZEZAZU_REPLACE_PID");
        const pid_t child = fork();
        if (child == 0) {
            const int status = getpid() == pid_t(std::atol(process)) ? RunAsHelper() : HELPER_NO_PID;
            std::fflush(stdout);
            _exit(status);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return HELPER_NO_PID;
        std::fflush(stdout);
        return WEXITSTATUS(status);
    }
    if (const char* user = std::getenv("ZEZAZU_REPLACE_USER")) {
        const uid_t id = uid_t(std::strtoul(user, nullptr, 10));
        if (setgroups(0, nullptr) != 0 && errno != EPERM) return HELPER_NO_USER;
        if (setgid(id) != 0 || setuid(id) != 0) return HELPER_NO_USER;
    }
    if (sweep) {
        std::printf("removed %d\n", zezazu::RemoveStaleTemporaries(sweep));
        return HELPER_DONE;
    }
    std::vector<std::string> targets;
    for (const char* at = list;;) {
        const char* end = std::strchr(at, ':');
        targets.emplace_back(at, end ? std::size_t(end - at) : std::strlen(at));
        if (!end) break;
        at = end + 1;
    }
    return ReplaceTargets(targets);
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
