// SPDX-License-Identifier: Zlib
// The fault-injection walk (built only with ZEZAZU_FAULT_INJECTION): for a
// probe, reads of several formats and a write, every allocation and every
// stream transfer the operation makes is failed in turn, from the first on
// until the operation succeeds.  A failed transfer is a real short read or
// write, so the code that handles one in real use is the code walked.  At every step the result and the code are
// the documented ones and nothing is left behind: no global block, no lock,
// no codec block, no open file.  Writes go over an earlier file, which a
// failure leaves byte for byte as it was, with no temporary beside it, and
// one to a new name, which a failure leaves absent; only the first waits
// for the device.

#if ZEZAZU_FAULT_INJECTION

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "faults.h"
#include "testsupport.h"
#include "lasterror.h"

namespace {

using zezazu::FAULT_ALLOCATION;
using zezazu::FAULT_STREAM;
using zezazu::FAULTKIND;
using zezazu::FAULTSITE;
using zztest::Bytes;

enum Operation { PROBE, READ, WRITE, WRITE_NEW };  // WRITE goes over an earlier file

struct WalkCase {
    const char* name;
    Operation operation;
    const char* file;  // a PngSuite file: the input, or for a write the DIB's source
};

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// What the process holds that an operation could leak.
struct Holdings {
    std::size_t blocks, lockedBlocks, descriptors;
    long codecBlocks;
    bool operator==(const Holdings& other) const {
        return blocks == other.blocks && lockedBlocks == other.lockedBlocks &&
               descriptors == other.descriptors && codecBlocks == other.codecBlocks;
    }
};

Holdings Now() {
    return {zztest::LiveBlocks(), zztest::LockedBlocks(), OpenDescriptors(),
            zezazu::LiveCodecBlocks()};
}

std::ostream& operator<<(std::ostream& out, const Holdings& h) {
    return out << h.blocks << " blocks, " << h.lockedBlocks << " locked, " << h.codecBlocks
               << " codec blocks, " << h.descriptors << " descriptors";
}

FAULTKIND KindOf(FAULTSITE site) {
    return site < zezazu::SITE_STREAM_READ ? FAULT_ALLOCATION : FAULT_STREAM;
}

std::size_t Count(const std::vector<FAULTSITE>& trace, FAULTSITE site) {
    std::size_t n = 0;
    for (FAULTSITE s : trace) n += s == site;
    return n;
}

// One run of the operation with call `n` of `kind` failing.
struct Attempt {
    bool succeeded;
    std::uint16_t code;
    Bytes result;  // the DIB, or the file written
    std::size_t calls;
    std::vector<FAULTSITE> trace;
    // Writes: the target's bytes after the call, and the directory's names.
    Bytes target;
    std::vector<std::string> listing;
};

// The earlier file that every write of the walk replaces.
const Bytes kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

class FaultWalk : public testing::TestWithParam<WalkCase> {
protected:
    void SetUp() override {
        input = zztest::DataPath(std::string("pngsuite/") + GetParam().file);
        output = dir.Path("out.png");
        if (Writes()) {
            source = PNGReadGraphicFile(input.c_str());
            ASSERT_NE(source, nullptr);
        }
    }
    void TearDown() override {
        if (source) GlobalFree(source);
    }

    Attempt Try(FAULTKIND kind, std::size_t n) {
        Attempt attempt;
        HGLOBAL dib = nullptr;
        WORD written = 0;
        if (GetParam().operation == WRITE) zztest::WriteFile(output, kEarlier);
        if (GetParam().operation == WRITE_NEW) std::remove(output.c_str());
        zezazu::ArmFault(kind, n);
        switch (GetParam().operation) {
            case PROBE: dib = PNGGetFileInformation(input.c_str()); break;
            case READ: dib = PNGReadGraphicFile(input.c_str()); break;
            case WRITE:
            case WRITE_NEW: written = PNGWriteGraphicFile(output.c_str(), source); break;
        }
        attempt.code = zztest::LastError();
        attempt.calls = zezazu::FaultCalls(kind);
        std::size_t traced = zezazu::FaultTrace(nullptr, 0);
        attempt.trace.resize(traced < zezazu::FAULT_TRACE_MAX ? traced : zezazu::FAULT_TRACE_MAX);
        zezazu::FaultTrace(attempt.trace.data(), attempt.trace.size());
        zezazu::ArmFault(kind, 0);

        attempt.succeeded = dib != nullptr || written == 1;
        if (dib) {
            attempt.result = zztest::DibBytes(dib);
            GlobalFree(dib);
        } else if (Writes()) {
            if (zztest::FileExists(output)) attempt.target = zztest::ReadFile(output);
            attempt.listing = zztest::ListDirectory(dir.path);
            if (written == 1) attempt.result = attempt.target;
            std::remove(output.c_str());
        }
        return attempt;
    }

    // The site of call `n` of `kind` in the attempt's trace.
    FAULTSITE SiteOf(const Attempt& attempt, FAULTKIND kind, std::size_t n) {
        std::size_t seen = 0;
        for (FAULTSITE site : attempt.trace)
            if (KindOf(site) == kind && ++seen == n) return site;
        ADD_FAILURE() << "call " << n << " is not in the trace";
        return zezazu::FAULT_SITES;
    }

    // The code the failure tables give for a failure of call `n` of `kind`.
    std::uint16_t ExpectedCode(const Attempt& attempt, FAULTKIND kind, std::size_t n) {
        const std::uint16_t library = Writes() ? 7 : 2;
        std::size_t seen = 0;
        bool recordsBefore = true;
        for (FAULTSITE site : attempt.trace) {
            if (KindOf(site) == kind && ++seen == n) {
                switch (site) {
                    case zezazu::SITE_GLOBAL_ALLOC:
                    case zezazu::SITE_GLOBAL_LOCK:
                    case zezazu::SITE_CODEC_TABLE:
                        return 4;  // the DIB, its lock, the row table
                    case zezazu::SITE_CODEC_LIBRARY:
                        // The library allocations before any transfer (and
                        // before a DIB is built) create the two records;
                        // any later one fails inside libpng.
                        return recordsBefore ? 4 : library;
                    case zezazu::SITE_FILE_CREATE:
                        return 6;  // the temporary file cannot be created
                    default:
                        // A short read, write, flush or close; the flush to
                        // the device, the rename, the directory's flush.
                        return library;
                }
            }
            if (KindOf(site) == FAULT_STREAM || site == zezazu::SITE_GLOBAL_ALLOC)
                recordsBefore = false;
        }
        ADD_FAILURE() << "call " << n << " is not in the trace";
        return 0xFFFF;
    }

    // Whether a failed transfer was the operation's last but for the close
    // of a written file: the short count was noticed at once.
    static bool EndsAtTheFault(const Attempt& attempt, std::size_t n) {
        std::size_t seen = 0;
        for (FAULTSITE site : attempt.trace) {
            if (KindOf(site) != FAULT_STREAM) continue;
            if (++seen > n && site != zezazu::SITE_STREAM_CLOSE) return false;
        }
        return seen >= n;
    }

    // Walks call n = 1, 2, ... of `kind` until the operation succeeds;
    // returns the number of points that failed.
    std::size_t Walk(FAULTKIND kind, const Bytes& expected) {
        for (std::size_t n = 1;; ++n) {
            const Holdings before = Now();
            Attempt attempt = Try(kind, n);
            EXPECT_EQ(Now(), before) << "fault at call " << n;
            if (GetParam().operation == WRITE) {
                EXPECT_EQ(attempt.listing, std::vector<std::string>{"out.png"})
                    << "a temporary was left, fault at call " << n;
                // A failure to flush the directory comes after the rename:
                // the new file is in place, complete.  Any other failure
                // leaves the earlier file.
                if (!attempt.succeeded && n <= attempt.calls)
                    EXPECT_EQ(attempt.target, SiteOf(attempt, kind, n) == zezazu::SITE_DIR_SYNC
                                                  ? expected : kEarlier)
                        << "the target changed, fault at call " << n;
            }
            if (GetParam().operation == WRITE_NEW && !attempt.succeeded) {
                EXPECT_EQ(attempt.listing, std::vector<std::string>{})
                    << "a new name or a temporary was left, fault at call " << n;
            }
            if (n > attempt.calls) {
                EXPECT_TRUE(attempt.succeeded) << "no fault, code " << attempt.code;
                EXPECT_EQ(attempt.code, 0);
                EXPECT_EQ(attempt.result, expected);
                return n - 1;
            }
            EXPECT_FALSE(attempt.succeeded) << "fault at call " << n << " went unnoticed";
            EXPECT_EQ(attempt.code, ExpectedCode(attempt, kind, n)) << "fault at call " << n;
            if (kind == FAULT_STREAM)
                EXPECT_TRUE(EndsAtTheFault(attempt, n))
                    << "the operation went on with its stream after call " << n << " failed";
            if (testing::Test::HasFailure()) return n;
        }
    }

    static bool Writes() {
        return GetParam().operation == WRITE || GetParam().operation == WRITE_NEW;
    }

    std::string input, output;
    zztest::TempDir dir;
    HGLOBAL source = nullptr;
};

TEST_P(FaultWalk, EveryFailureIsReportedAndReleasesEverything) {
    const Attempt clean = Try(FAULT_ALLOCATION, 0);
    ASSERT_TRUE(clean.succeeded) << "code " << clean.code;
    if (GetParam().operation == WRITE) {
        // The temporary's creation is walked, and after the last byte its
        // close, its flush to the device, the rename and the directory's
        // flush, in that order.
        EXPECT_EQ(Count(clean.trace, zezazu::SITE_FILE_CREATE), 1u);
        const std::vector<FAULTSITE> tail = {zezazu::SITE_STREAM_CLOSE, zezazu::SITE_FILE_SYNC,
                                             zezazu::SITE_FILE_RENAME, zezazu::SITE_DIR_SYNC};
        ASSERT_GE(clean.trace.size(), tail.size());
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), clean.trace.end() - tail.size()));
        EXPECT_EQ(clean.target, clean.result);
    }
    if (GetParam().operation == WRITE_NEW) {
        // A new name: closed and renamed, never flushed to the device.
        const std::vector<FAULTSITE> tail = {zezazu::SITE_STREAM_CLOSE, zezazu::SITE_FILE_RENAME};
        ASSERT_GE(clean.trace.size(), tail.size());
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), clean.trace.end() - tail.size()));
        EXPECT_EQ(Count(clean.trace, zezazu::SITE_FILE_SYNC), 0u);
        EXPECT_EQ(Count(clean.trace, zezazu::SITE_DIR_SYNC), 0u);
        EXPECT_EQ(clean.target, clean.result);
    }
    const std::size_t allocations = Walk(FAULT_ALLOCATION, clean.result);
    // Failing transfers move nothing, then the same points again, each
    // transfer one byte short of its request.
    zezazu::SetFaultTransfer(0);
    const std::size_t transfers = Walk(FAULT_STREAM, clean.result);
    zezazu::SetFaultTransfer(zezazu::FAULT_ONE_SHORT);
    EXPECT_EQ(Walk(FAULT_STREAM, clean.result), transfers);
    zezazu::SetFaultTransfer(0);
    EXPECT_GT(allocations, 0u);
    EXPECT_GT(transfers, 0u);
    RecordProperty("allocation_points", int(allocations));
    RecordProperty("stream_points", int(transfers));
    std::printf("fault walk %s: %zu allocation points, %zu stream points\n", GetParam().name,
                allocations, transfers);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, FaultWalk,
    testing::Values(WalkCase{"ProbePalette", PROBE, "basn3p08.png"},
                    WalkCase{"ReadPlain", READ, "basn2c08.png"},
                    WalkCase{"ReadInterlaced", READ, "basi2c08.png"},
                    WalkCase{"ReadPalette", READ, "basn3p04.png"},
                    WalkCase{"Read16Bit", READ, "basn6a16.png"},
                    WalkCase{"ReadStreamTailInChunksOfItsOwn", READ, "oi9n0g16.png"},
                    WalkCase{"WritePalette", WRITE, "basn3p04.png"},
                    WalkCase{"WriteRgb", WRITE, "basn2c08.png"},
                    WalkCase{"WriteRgba", WRITE, "basn6a16.png"},
                    WalkCase{"WriteRgbToANewName", WRITE_NEW, "basn2c08.png"}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

std::vector<FAULTSITE> TraceOf(HGLOBAL (*operation)(const char*), const std::string& path) {
    zezazu::ArmFault(FAULT_ALLOCATION, 0);
    HGLOBAL dib = operation(path.c_str());
    std::vector<FAULTSITE> trace(std::min(zezazu::FaultTrace(nullptr, 0), zezazu::FAULT_TRACE_MAX));
    zezazu::FaultTrace(trace.data(), trace.size());
    GlobalFree(dib);
    return trace;
}

// A file that declares an image beyond the DIB's data model is refused
// before its DIB or row table is allocated; a small file that declares a
// huge image (a decompression bomb) allocates them once and fails on its
// missing data.
TEST(FaultTrace, SizeRefusalsComeBeforeAnyLargeAllocation) {
    zztest::TempDir dir;
    const std::string path = dir.Path("declaring.png");
    auto declare = [&](std::uint32_t width, std::uint32_t height, int bitDepth, int colorType) {
        zztest::WriteFile(path, zztest::AssemblePng({zztest::MakeIhdr(width, height, bitDepth, colorType),
                                                     zztest::MakeIdat(Bytes(64, 0)),
                                                     zztest::MakeChunk("IEND", {})}));
    };
    const struct {
        std::uint32_t width, height;
        int bitDepth, colorType;
    } refused[] = {{65536, 1, 8, 0}, {1, 65536, 8, 0}, {0x7FFFFFFF, 0x7FFFFFFF, 16, 6},
                   {32768, 32768, 8, 6}};
    for (const auto& c : refused) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        declare(c.width, c.height, c.bitDepth, c.colorType);
        for (auto operation : {PNGGetFileInformation, PNGReadGraphicFile}) {
            const std::vector<FAULTSITE> trace = TraceOf(operation, path);
            EXPECT_EQ(zztest::LastError(), 4);
            EXPECT_EQ(Count(trace, zezazu::SITE_GLOBAL_ALLOC), 0u);
            EXPECT_EQ(Count(trace, zezazu::SITE_CODEC_TABLE), 0u);
        }
    }

    declare(20000, 20000, 8, 6);
    const std::vector<FAULTSITE> trace = TraceOf(PNGReadGraphicFile, path);
    EXPECT_EQ(zztest::LastError(), 2);
    EXPECT_EQ(Count(trace, zezazu::SITE_GLOBAL_ALLOC), 1u);
    EXPECT_EQ(Count(trace, zezazu::SITE_CODEC_TABLE), 1u);
}

}  // namespace

#endif  // ZEZAZU_FAULT_INJECTION
