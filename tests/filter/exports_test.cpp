// SPDX-License-Identifier: Zlib
// The exported interface: entry point, extension, version, error texts and
// the system's reason after a failure, and the shared library as a host sees
// it.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "testsupport.h"
#include "lasterror.h"

namespace {

TEST(Exports, EntryPointStoresTheInstanceAndReturnsOneForEveryReason) {
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(0x1234);
    for (DWORD reason : {DWORD(DLL_PROCESS_ATTACH), DWORD(DLL_THREAD_ATTACH), DWORD(DLL_THREAD_DETACH),
                         DWORD(DLL_PROCESS_DETACH), DWORD(77)}) {
        // Cleared before each call, so that every reason has to store the instance itself and
        // cannot pass on what the previous one left.
        zezazu::hInst = nullptr;
        EXPECT_EQ(DllEntryPoint(instance, reason, nullptr), 1) << reason;
        EXPECT_EQ(zezazu::hInst, instance);
    }
}

TEST(Exports, ExtensionAndVersion) {
    const char* extension = PNGGetFileExtension();
    EXPECT_STREQ(extension, "PNG");
    // This compares the pointers, not the characters: a host may keep the pointer from one call
    // and use it after the next.
    EXPECT_EQ(PNGGetFileExtension(), extension) << "the same static text on every call";
    EXPECT_EQ(PNGGetLibraryVersion(), 0x0100);
}

TEST(Exports, ErrorTexts) {
    struct {
        unsigned short code;
        const char* text;
    } cases[] = {{0, "No error"},
                 {1, "Error opening the file"},
                 {2, "Corrupted or badly formed file"},
                 {3, "Error reading the file"},
                 {4, "Error allocating memory"},
                 {5, "Unsupported function"},
                 {6, "Error creating the file"},
                 {7, "Error writing the file"},
                 {8, "Too many bits for the destination"},
                 {9, "Unknown error -- call 1-800-ZUZ-ORIV"},
                 {100, "Unknown error -- call 1-800-ZUZ-ORIV"},
                 {0xFFFF, "Unknown error -- call 1-800-ZUZ-ORIV"}};
    // Codes 0 to 8 have a text of their own. The cases 9, 100 and 0xFFFF check that codes beyond
    // them share one fallback text, right up to the largest value the type holds.
    for (auto& c : cases) EXPECT_STREQ(zezazu::GetErrorText(c.code), c.text) << c.code;
}

// The shared library loaded the way a host loads it.
TEST(SharedLibrary, HostResolvesTheExportsByNameAndReadsAFile) {
    // RTLD_NOW makes the load fail here if a symbol cannot be resolved, instead of at some later
    // call. RTLD_LOCAL keeps the library's names out of the global scope, so they are reached
    // through this handle.
    void* library = dlopen(ZEZAZU_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // dlsym returns an untyped address, so the compiler cannot check these casts. Each signature
    // has to be kept in step with the exported function by hand.
    auto entry = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(dlsym(library, "DllEntryPoint"));
    auto extension = reinterpret_cast<const char* (*)()>(dlsym(library, "PNGGetFileExtension"));
    auto version = reinterpret_cast<WORD (*)()>(dlsym(library, "PNGGetLibraryVersion"));
    auto probe = reinterpret_cast<HGLOBAL (*)(const char*)>(dlsym(library, "PNGGetFileInformation"));
    auto read = reinterpret_cast<HGLOBAL (*)(const char*)>(dlsym(library, "PNGReadGraphicFile"));
    auto write = reinterpret_cast<WORD (*)(const char*, HGLOBAL)>(dlsym(library, "PNGWriteGraphicFile"));
    // The handles from probe and read are locked, measured and freed through the same library's
    // functions, as a host without a Global heap of its own would do it.
    auto lock = reinterpret_cast<LPVOID (*)(HGLOBAL)>(dlsym(library, "GlobalLock"));
    auto unlock = reinterpret_cast<BOOL (*)(HGLOBAL)>(dlsym(library, "GlobalUnlock"));
    auto size = reinterpret_cast<SIZE_T (*)(HGLOBAL)>(dlsym(library, "GlobalSize"));
    auto release = reinterpret_cast<HGLOBAL (*)(HGLOBAL)>(dlsym(library, "GlobalFree"));
    ASSERT_TRUE(entry && extension && version && probe && read && write && lock && unlock && size && release);
    ASSERT_NE(dlsym(library, "GlobalAlloc"), nullptr);
    // A host built against the library binds the versioned symbol.
    EXPECT_EQ(dlvsym(library, "GlobalAlloc", "ZEZAZU32_1.0"), dlsym(library, "GlobalAlloc"));
    EXPECT_EQ(dlvsym(library, "GlobalAlloc", "ZEZAZU32_0"), nullptr);

    EXPECT_EQ(entry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
    EXPECT_STREQ(extension(), "PNG");
    EXPECT_EQ(version(), 0x0100);
    const std::string file = zztest::DataPath("pngsuite/basn3p08.png");
    HGLOBAL info = probe(file.c_str());
    ASSERT_NE(info, nullptr);
    // A probe gives the header and the colour table without pixels: 40 + 256 * 4 = 1064 bytes.
    EXPECT_EQ(size(info), 40u + 1024u);
    EXPECT_EQ(release(info), nullptr);
    HGLOBAL dib = read(file.c_str());
    ASSERT_NE(dib, nullptr);
    const BITMAPINFOHEADER* header = static_cast<const BITMAPINFOHEADER*>(lock(dib));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->biWidth, 32);
    EXPECT_EQ(header->biBitCount, 8);
    // The read adds the pixels. A row of 32 pixels at 8 bits is 32 bytes, already a multiple of
    // four, so there is no padding: 40 + 1024 + 1024 = 2088.
    EXPECT_EQ(size(dib), 40u + 1024u + 32u * 32u);
    unlock(dib);
    EXPECT_EQ(release(dib), nullptr);
    // GlobalFree answers null for success and returns the handle itself for failure, hence the
    // opposite expectations for the two calls.
    EXPECT_EQ(release(dib), dib) << "a freed handle is refused";
    EXPECT_EQ(read("/nonexistent.png"), nullptr);
    // Unloading comes last, since every function pointer above becomes invalid with it.
    dlclose(library);
}

TEST(SharedLibrary, ExportsTheEntryPointsTheMemoryFunctionsAndTheLastError) {
    const std::string command = std::string("nm -D --defined-only --with-symbol-versions ") + ZEZAZU_SHARED_LIBRARY;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], kind[8], name[400];
        // The field widths are one below the array sizes, leaving room for the terminating zero. A
        // line without all three fields is skipped.
        if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) exported.insert(name);
    }
    // Checked before the sets are compared, so that a missing or failing nm is reported as such
    // and not as a list of missing exports.
    ASSERT_EQ(pclose(pipe), 0) << "nm failed";
    // Each under the version node of filter/zezazu32.map, and the node itself.
    std::set<std::string> expected = {"ZEZAZU32_1.0"};
    for (const char* name : {"DllEntryPoint", "PNGGetFileExtension", "PNGGetLibraryVersion",
                             "PNGGetFileInformation", "PNGReadGraphicFile", "PNGWriteGraphicFile",
                             "GlobalAlloc", "GlobalLock", "GlobalUnlock", "GlobalFree", "GlobalSize",
                             "zezazu_last_error", "zezazu_error_text"})
        expected.insert(std::string(name) + "@@ZEZAZU32_1.0");
    // Comparing whole sets catches both directions: an export that disappeared and an internal
    // symbol that became visible. A new export has to be added to the list above.
    EXPECT_EQ(exported, expected);
}

// Each thread reads the code of its own last call; the module's code is
// the most recent call's, whichever thread made it.
TEST(Exports, LastErrorIsTheCallingThreadsOwn) {
    const std::string missing = "/nonexistent/zezazu/missing.png";
    EXPECT_EQ(PNGReadGraphicFile(missing.c_str()), nullptr);
    EXPECT_EQ(zezazu_last_error(), 1);
    // Starts at a value the successful read must replace, so a thread that never stored its code
    // cannot pass.
    unsigned short other = 0xFFFF;
    // The immediate join orders the calls: the worker's success is then the most recent one, so
    // the module's code is 0 while this thread's own is still 1.
    std::thread([&] {
        HGLOBAL dib = PNGReadGraphicFile(zztest::DataPath("pngsuite/basn0g01.png").c_str());
        other = zezazu_last_error();
        GlobalFree(dib);
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(zezazu::error.load(), 0);
    EXPECT_EQ(zezazu_last_error(), 1);
    EXPECT_STREQ(zezazu_error_text(1), "Error opening the file");
    EXPECT_STREQ(zezazu_error_text(0xFFFF), zezazu::GetErrorText(0xFFFF));
}

// After a failed file operation errno holds the failed system call's own
// reason, whatever the clean-up did; where no system call failed, the
// code's entry of the fixed table.  A successful call leaves errno alone.
TEST(Exports, ErrnoAfterAFailureIsTheSystemsReasonOrTheCodesOwn) {
    zztest::TempDir dir;
    const std::string text = dir.Path("text.png");
    zztest::WriteFile(text, zztest::Bytes(100, 'x'));
    HGLOBAL good = PNGReadGraphicFile(zztest::DataPath("pngsuite/basn2c08.png").c_str());
    ASSERT_NE(good, nullptr);
    // 300 characters exceed the 255 bytes that Linux file systems commonly allow for one name.
    const std::string tooLong = dir.Path(std::string(300, 'n'));

    enum { PROBE, READ, WRITE };
    struct {
        const char* what;
        int call;
        std::string name;
        HGLOBAL dib;
        unsigned short code;
        int reason;
    } cases[] = {
        {"a missing file", READ, dir.Path("missing.png"), nullptr, 1, ENOENT},
        {"a missing file (probe)", PROBE, dir.Path("missing.png"), nullptr, 1, ENOENT},
        {"no name", READ, "", nullptr, 1, ENOENT},
        {"a directory", READ, dir.path, nullptr, 2, EISDIR},
        {"a file that is not a PNG", READ, text, nullptr, 2, EBADMSG},
        {"a file that is not a PNG (probe)", PROBE, text, nullptr, 2, EBADMSG},
        {"into a missing folder", WRITE, dir.Path("missing/out.png"), good, 6, ENOENT},
        {"a name of 300 characters", WRITE, tooLong, good, 6, ENAMETOOLONG},
        {"a null handle", WRITE, dir.Path("out.png"), nullptr, 4, ENOMEM},
        {"onto a full device", WRITE, "/dev/full", good, 7, ENOSPC},
    };
    for (auto& c : cases) {
        // An empty name in the table stands for a null pointer passed to the call.
        const char* name = c.name.empty() ? nullptr : c.name.c_str();
        errno = 0;
        bool failed = true;
        if (c.call == WRITE) {
            failed = PNGWriteGraphicFile(name, c.dib) == 0;
        } else {
            HGLOBAL dib = c.call == READ ? PNGReadGraphicFile(name) : PNGGetFileInformation(name);
            failed = dib == nullptr;
            GlobalFree(dib);
        }
        // Saved before the checks below, because formatting and printing a message may change
        // errno themselves.
        const int reason = errno;
        EXPECT_TRUE(failed) << c.what;
        EXPECT_EQ(zezazu_last_error(), c.code) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what << ": " << std::strerror(reason);
    }
    // No failed write may leave its target or a temporary behind, so the text file made above is
    // still the only entry.
    EXPECT_EQ(zztest::ListDirectory(dir.path), std::vector<std::string>{"text.png"});

    // Success: errno as the caller left it.
    for (int before : {0, EDOM}) {
        errno = before;
        HGLOBAL dib = PNGReadGraphicFile(zztest::DataPath("pngsuite/basn0g01.png").c_str());
        EXPECT_NE(dib, nullptr);
        EXPECT_EQ(errno, before) << "after a read";
        GlobalFree(dib);
        errno = before;
        // A new file: the lookup of an earlier one fails on the way.
        EXPECT_EQ(PNGWriteGraphicFile(dir.Path("new.png").c_str(), good), 1);
        EXPECT_EQ(errno, before) << "after a write";
    }
    GlobalFree(good);
}

// A write that the system stops midway (here the file-size limit) leaves
// the write's own reason after the temporary file has been removed.
TEST(Exports, ErrnoSurvivesTheRemovalOfTheTemporaryFile) {
    zztest::TempDir dir;
    const std::string target = dir.Path("big.png");
    // The file-size limit and the ignored signal apply to a whole process, so a child takes them
    // on and the other tests keep running without them.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A DIB whose PNG cannot shrink below the limit.
        const unsigned short side = 256;
        // A row of 256 pixels at 24 bits is 768 bytes, a multiple of four, so the pixels need no
        // padding: 196608 bytes behind the 40 of the header.
        HGLOBAL dib = GlobalAlloc(GHND, 40 + 3u * side * side);
        unsigned char* block = static_cast<unsigned char*>(GlobalLock(dib));
        BITMAPINFOHEADER header = {};
        header.biSize = 40;
        header.biWidth = side;
        header.biHeight = side;
        header.biPlanes = 1;
        header.biBitCount = 24;
        std::memcpy(block, &header, sizeof header);
        std::uint32_t state = 12345;
        for (std::size_t i = 40; i < 40 + 3u * side * side; ++i) {
            state = state * 1103515245u + 12345u;
            // The top byte is taken because the low bits of this kind of generator repeat after
            // short periods, and a pattern would compress.
            block[i] = static_cast<unsigned char>(state >> 24);
        }
        GlobalUnlock(dib);
        // By default SIGXFSZ ends the process at the limit. Ignored, it lets the write return with
        // EFBIG, which is the path under test.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
        errno = 0;
        const WORD written = PNGWriteGraphicFile(target.c_str(), dib);
        const int reason = errno;
        if (written != 0) _exit(101);
        if (zezazu_last_error() != 7) _exit(102);
        // The child reports through its exit status alone. _exit skips the exit handlers and the
        // flushing of buffers copied from the parent, whose output would otherwise appear twice.
        _exit(reason == EFBIG ? 0 : 103);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so that case is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "100: no limit, 101: the write succeeded, 102: not code 7, 103: errno not EFBIG";
    EXPECT_TRUE(zztest::ListDirectory(dir.path).empty()) << "a file was left";
}

}  // namespace
