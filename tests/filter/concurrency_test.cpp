// SPDX-License-Identifier: Zlib
// Concurrent callers: many threads probing, reading and writing different
// files at the same time get exactly what one thread doing the same work
// alone gets.  The ThreadSanitizer build runs this test too.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"
#include "lasterror.h"

namespace {

using zztest::Bytes;

// Everything one file gives: its probe, its read, and the PNG written from
// the DIB read (the write goes to a file of the caller's own).
struct FileResults {
    Bytes probe;
    Bytes dib;
    WORD written;
    Bytes png;
    bool operator==(const FileResults& other) const {
        return probe == other.probe && dib == other.dib && written == other.written &&
               png == other.png;
    }
};

Bytes TakeDib(HGLOBAL dib) {
    if (!dib) return {};
    Bytes bytes = zztest::DibBytes(dib);
    GlobalFree(dib);
    return bytes;
}

FileResults Process(const std::string& input, const std::string& output) {
    FileResults results;
    results.probe = TakeDib(PNGGetFileInformation(input.c_str()));
    HGLOBAL dib = PNGReadGraphicFile(input.c_str());
    results.dib = zztest::DibBytes(dib);
    results.written = dib ? PNGWriteGraphicFile(output.c_str(), dib) : 0;
    if (dib) GlobalFree(dib);
    if (zztest::FileExists(output)) {
        results.png = zztest::ReadFile(output);
        std::remove(output.c_str());
    }
    return results;
}

// Every PngSuite file, valid and corrupt, in directory order.
std::vector<std::string> SuiteFiles() {
    std::vector<std::string> files;
    const std::string dir = zztest::DataPath("pngsuite");
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
                files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    return files;
}

TEST(Concurrency, ThreadsGetTheResultsOfASerialRun) {
    const std::vector<std::string> files = SuiteFiles();
    ASSERT_GT(files.size(), 150u);
    zztest::TempDir dir;

    std::vector<FileResults> serial;
    for (const std::string& file : files) serial.push_back(Process(file, dir.Path("serial.png")));
    std::size_t written = 0, read = 0;
    for (const FileResults& r : serial) {
        written += r.written == 1 && !r.png.empty();
        read += !r.dib.empty();
    }
    // Every valid file is read and written again; the corrupt ones fail.
    ASSERT_GT(read, 150u);
    ASSERT_EQ(written, read);
    const std::size_t blocksBefore = zztest::LiveBlocks();

    // Each thread walks the whole list from its own starting point, so that
    // at any moment the threads work on different files, and writes to a
    // file of its own.
    const unsigned threads = 8, rounds = 4;
    std::atomic<unsigned> mismatches{0};
    std::vector<std::string> firstMismatch(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const std::string output = dir.Path("thread" + std::to_string(t) + ".png");
            for (unsigned round = 0; round < rounds; ++round) {
                for (std::size_t i = 0; i < files.size(); ++i) {
                    std::size_t f = (i + t * files.size() / threads) % files.size();
                    if (Process(files[f], output) == serial[f]) continue;
                    ++mismatches;
                    if (firstMismatch[t].empty()) firstMismatch[t] = files[f];
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();

    for (unsigned t = 0; t < threads; ++t)
        EXPECT_TRUE(firstMismatch[t].empty()) << "thread " << t << ": " << firstMismatch[t];
    EXPECT_EQ(mismatches.load(), 0u);
    EXPECT_EQ(zztest::LiveBlocks(), blocksBefore);
    EXPECT_EQ(zztest::LockedBlocks(), 0u);
    std::printf("concurrency: %u threads x %zu operations (%zu files x %u rounds x probe, "
                "read, write)\n",
                threads, 3 * files.size() * rounds, files.size(), rounds);
}

// Writers of one directory: 8 threads each write a name of their own and 8
// threads all write the same name, while another thread keeps reading that
// name.  Every file seen is the complete PNG of one of the images written,
// never a mixture or a truncated file, and no temporary is left.
TEST(Concurrency, WritersOfOneDirectoryReplaceWholeFilesOnly) {
    const char* images[] = {"basn0g01.png", "basn2c08.png", "basn3p04.png", "basn6a08.png",
                            "basn3p08.png", "basi2c08.png", "basn0g16.png", "basn6a16.png"};
    const unsigned writers = 8, rounds = 25;
    zztest::TempDir dir;
    std::vector<HGLOBAL> sources;
    std::vector<Bytes> expected;
    for (const char* image : images) {
        sources.push_back(PNGReadGraphicFile(zztest::DataPath(std::string("pngsuite/") + image).c_str()));
        ASSERT_NE(sources.back(), nullptr) << image;
        const std::string serial = dir.Path("serial.png");
        ASSERT_EQ(PNGWriteGraphicFile(serial.c_str(), sources.back()), 1);
        expected.push_back(zztest::ReadFile(serial));
        std::remove(serial.c_str());
    }
    const std::string shared = dir.Path("shared.png");
    ASSERT_EQ(PNGWriteGraphicFile(shared.c_str(), sources[0]), 1);
    auto known = [&](const Bytes& file) {
        for (const Bytes& png : expected)
            if (file == png) return true;
        return false;
    };

    std::atomic<unsigned> failures{0}, running{2 * writers};
    std::atomic<unsigned long> seen{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < writers; ++t) {
        threads.emplace_back([&, t] {
            const std::string own = dir.Path("own" + std::to_string(t) + ".png");
            for (unsigned round = 0; round < rounds; ++round)
                if (PNGWriteGraphicFile(own.c_str(), sources[t]) != 1 ||
                    zztest::ReadFile(own) != expected[t])
                    ++failures;
            --running;
        });
        threads.emplace_back([&, t] {
            for (unsigned round = 0; round < rounds; ++round)
                if (PNGWriteGraphicFile(shared.c_str(), sources[(t + round) % writers]) != 1)
                    ++failures;
            --running;
        });
    }
    std::atomic<unsigned> mixtures{0};
    std::thread reader([&] {
        while (running.load() > 0) {
            if (!known(zztest::ReadFile(shared))) ++mixtures;
            ++seen;
        }
    });
    for (std::thread& thread : threads) thread.join();
    reader.join();

    EXPECT_EQ(failures.load(), 0u);
    EXPECT_EQ(mixtures.load(), 0u) << "of " << seen.load() << " reads";
    EXPECT_TRUE(known(zztest::ReadFile(shared)));
    std::vector<std::string> names = {"shared.png"};
    for (unsigned t = 0; t < writers; ++t) names.push_back("own" + std::to_string(t) + ".png");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(zztest::ListDirectory(dir.path), names) << "a temporary was left";
    for (HGLOBAL source : sources) GlobalFree(source);
    EXPECT_EQ(zztest::LockedBlocks(), 0u);
}

}  // namespace
