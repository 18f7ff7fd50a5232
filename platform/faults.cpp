// SPDX-License-Identifier: Zlib
// Fault injection: per-thread counters and trace, compiled only into the
// fault-injection build.

#include "faults.h"

#if ZEZAZU_FAULT_INJECTION

#include <atomic>

namespace zezazu {
namespace {

// Counts and records the instrumented calls of each thread and makes one chosen call fail.
// ArmFault sets the target in thread-local state, and FaultHere advances the counters at each
// point and answers whether that call is the one. The stream wrappers ask it first, then shorten,
// run or misreport the real operation. ArmFault must run on the thread whose calls are to fail.
struct FAULTSTATE {
    std::size_t calls[FAULT_KINDS];
    std::size_t failAt[FAULT_KINDS];
    unsigned char trace[FAULT_TRACE_MAX];
    std::size_t traced;
    std::size_t transfer;
};

thread_local FAULTSTATE state;
// Shared by all threads, unlike `state`, and untouched by ArmFault, so a test compares it with an
// earlier reading.
std::atomic<long> liveCodecBlocks{0};

}  // namespace

void ArmFault(FAULTKIND kind, std::size_t n) {
    for (int k = 0; k < FAULT_KINDS; ++k) {
        state.calls[k] = 0;
        // Arming one kind disarms the other. A 0 never matches, since FaultHere increments before
        // it compares.
        state.failAt[k] = k == kind ? n : 0;
    }
    state.traced = 0;
}

bool FaultHere(FAULTKIND kind, FAULTSITE site) {
    if (state.traced < FAULT_TRACE_MAX)
        state.trace[state.traced] = static_cast<unsigned char>(site);
    // Counts on past the full trace, so FaultTrace's result reveals a cut-off one.
    ++state.traced;
    // With failAt 3, calls 1 and 2 pass, the third fails and the fourth passes again.
    return ++state.calls[kind] == state.failAt[kind];
}

std::size_t FaultCalls(FAULTKIND kind) { return state.calls[kind]; }

std::size_t FaultTrace(FAULTSITE* sites, std::size_t capacity) {
    std::size_t kept = state.traced < FAULT_TRACE_MAX ? state.traced : FAULT_TRACE_MAX;
    // With 5000 calls and a capacity of 100, 100 sites are copied and 5000 is returned.
    for (std::size_t i = 0; i < kept && i < capacity; ++i)
        sites[i] = static_cast<FAULTSITE>(state.trace[i]);
    return state.traced;
}

void SetFaultTransfer(std::size_t bytes) { state.transfer = bytes; }

namespace {

// What a failing transfer of `length` bytes still moves.
std::size_t ShortLength(std::size_t length) {
    // Zero is kept apart because 0 - 1 would wrap to the largest size. For length 10, a transfer
    // setting of 4 gives 4 and FAULT_ONE_SHORT gives 9.
    std::size_t most = length ? length - 1 : 0;
    return state.transfer < most ? state.transfer : most;
}

}  // namespace

std::size_t FaultRead(void* data, std::size_t length, std::FILE* file, FAULTSITE site) {
    if (FaultHere(FAULT_STREAM, site)) length = ShortLength(length);
    return ZEZAZU_STDIO_READ(data, 1, length, file);
}

std::size_t FaultWrite(const void* data, std::size_t length, std::FILE* file,
                       FAULTSITE site) {
    if (FaultHere(FAULT_STREAM, site)) length = ShortLength(length);
    return ZEZAZU_STDIO_WRITE(data, 1, length, file);
}

int FaultFlush(std::FILE* file, FAULTSITE site) {
    const bool fail = FaultHere(FAULT_STREAM, site);
    const int result = std::fflush(file);
    return fail ? EOF : result;
}

int FaultClose(std::FILE* file, FAULTSITE site) {
    const bool fail = FaultHere(FAULT_STREAM, site);
    // Runs even when failure is due, so the stream is gone either way and must not be closed
    // again.
    const int result = std::fclose(file);
    return fail ? EOF : result;
}

const char* FaultPath(const char* path, FAULTSITE site) {
    return FaultHere(FAULT_STREAM, site) ? "" : path;
}

int FaultDescriptor(int descriptor, FAULTSITE site) {
    // A system call given -1 fails with EBADF, which Flushed does not excuse.
    return FaultHere(FAULT_STREAM, site) ? -1 : descriptor;
}

long LiveCodecBlocks() { return liveCodecBlocks.load(std::memory_order_relaxed); }

void NoteCodecBlock(long change) {
    // Relaxed order suffices for a bare tally: no other data is published through it.
    liveCodecBlocks.fetch_add(change, std::memory_order_relaxed);
}

}  // namespace zezazu

#endif
