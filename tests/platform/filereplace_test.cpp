// The replacement module: group commit, the names of temporaries and the
// removal of stale ones.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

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
