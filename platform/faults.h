// Fault injection for the reliability tests: the Nth allocation, or the Nth
// stream transfer, counted from the moment a test arms it, fails.
//
// Only the fault-injection build (ZEZAZU_FAULT_INJECTION=1) has the points;
// in every other build ZEZAZU_FAULT() is the constant false and nothing of
// this file is compiled.
//
// The counters and the trace are per thread: an operation is counted on the
// thread that runs it.
#pragma once

#if ZEZAZU_FAULT_INJECTION

#include <cstddef>

namespace zezazu {

// The two counters.
enum FAULTKIND {
    FAULT_ALLOCATION,  // GlobalAlloc, GlobalLock, CodecAlloc
    FAULT_STREAM,      // a read, write, flush or close of a codec stream
    FAULT_KINDS
};

// Where a counted call comes from, as the trace records it.
enum FAULTSITE {
    SITE_GLOBAL_ALLOC,    // GlobalAlloc
    SITE_GLOBAL_LOCK,     // GlobalLock
    SITE_CODEC_LIBRARY,   // libpng's memory hook
    SITE_CODEC_TABLE,     // a row table
    SITE_STREAM_READ,     // a read of the probe's or the reader's file
    SITE_STREAM_WRITE,    // libpng's write callback
    SITE_STREAM_FLUSH,    // libpng's flush callback
    SITE_STREAM_CLOSE,    // the close of a written file
    FAULT_SITES
};

// Restarts both counts at 0 and clears the trace; then call number `n` of
// `kind` fails, and no other call (n = 0: none at all).
void ArmFault(FAULTKIND kind, std::size_t n);

// Called at every point: counts the call, records its site in the trace and
// tells whether it must fail.
bool FaultHere(FAULTKIND kind, FAULTSITE site);

// Calls of `kind` counted since it was armed.
std::size_t FaultCalls(FAULTKIND kind);

// Copies the sites of the calls of either kind since the last ArmFault, in
// order, into `sites` and returns how many there were (at most
// FAULT_TRACE_MAX are kept).
constexpr std::size_t FAULT_TRACE_MAX = 4096;
std::size_t FaultTrace(FAULTSITE* sites, std::size_t capacity);

// Blocks handed out by CodecAlloc and not yet given back to CodecFree, on
// every thread together.
long LiveCodecBlocks();
void NoteCodecBlock(long change);

}  // namespace zezazu

#define ZEZAZU_FAULT(kind, site) ::zezazu::FaultHere(::zezazu::kind, ::zezazu::site)
#define ZEZAZU_NOTE_CODEC_BLOCK(change) ::zezazu::NoteCodecBlock(change)

#else

#define ZEZAZU_FAULT(kind, site) false
#define ZEZAZU_NOTE_CODEC_BLOCK(change) ((void)0)

#endif
