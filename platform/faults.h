// SPDX-License-Identifier: Zlib
// Fault injection for the reliability tests: the Nth allocation, or the Nth
// stream transfer, counted from the moment a test arms it, fails.
//
// Only the fault-injection build (ZEZAZU_FAULT_INJECTION=1) has the points;
// in every other build ZEZAZU_FAULT() is the constant false, the stream
// macros are the standard calls, and nothing of faults.cpp is compiled.
//
// The counters and the trace are per thread: an operation is counted on the
// thread that runs it.
#pragma once

#include <cstddef>
#include <cstdio>

// The streams of a file operation belong to that call on one thread:
// glibc's unlocked calls spare each of libpng's many small reads and writes
// the stream lock's atomic operations.
#if defined(__GLIBC__)
#define ZEZAZU_STDIO_READ fread_unlocked
#define ZEZAZU_STDIO_WRITE fwrite_unlocked
#else
#define ZEZAZU_STDIO_READ std::fread
#define ZEZAZU_STDIO_WRITE std::fwrite
#endif

#if ZEZAZU_FAULT_INJECTION

namespace zezazu {

// The two counters.
enum FAULTKIND {
    FAULT_ALLOCATION,  // GlobalAlloc, GlobalLock, CodecAlloc
    FAULT_STREAM,      // a read, write, flush or close of a codec stream, and
                       // the file-system steps of replacing a written file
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
    SITE_FILE_CREATE,     // the exclusive creation of a temporary file
    SITE_FILE_SYNC,       // the flush of a written file to the device
    SITE_FILE_RENAME,     // the rename of the temporary over its target
    SITE_DIR_SYNC,        // the flush of the target's directory after the rename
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

// The stream calls of the file operations, with their fault points inside.
// A failing read or write really moves fewer bytes than asked through the
// stream (SetFaultTransfer says how many), a failing flush or close really
// runs and then reports failure, so that the caller's own handling of a
// short or failed call is what runs.  Each returns what the standard call
// returns.
std::size_t FaultRead(void* data, std::size_t length, std::FILE* file, FAULTSITE site);
std::size_t FaultWrite(const void* data, std::size_t length, std::FILE* file,
                       FAULTSITE site);
int FaultFlush(std::FILE* file, FAULTSITE site);
int FaultClose(std::FILE* file, FAULTSITE site);

// The name or descriptor handed to a file-system call (the creation of a
// temporary file, a rename, a flush to the device) that an armed fault
// makes fail for real: an empty name, or descriptor -1, so that the call's
// own failure and error code are what the caller handles.
const char* FaultPath(const char* path, FAULTSITE site);
int FaultDescriptor(int descriptor, FAULTSITE site);

// The bytes a failing read or write still moves, at most one fewer than
// asked; FAULT_ONE_SHORT: always one fewer.  0 until set; ArmFault leaves
// it as it is.
constexpr std::size_t FAULT_ONE_SHORT = ~std::size_t(0);
void SetFaultTransfer(std::size_t bytes);

// Blocks handed out by CodecAlloc and not yet given back to CodecFree, on
// every thread together.
long LiveCodecBlocks();
void NoteCodecBlock(long change);

}  // namespace zezazu

#define ZEZAZU_FAULT(kind, site) ::zezazu::FaultHere(::zezazu::kind, ::zezazu::site)
#define ZEZAZU_NOTE_CODEC_BLOCK(change) ::zezazu::NoteCodecBlock(change)
#define ZEZAZU_FREAD(data, length, file, site) \
    ::zezazu::FaultRead(data, length, file, ::zezazu::site)
#define ZEZAZU_FWRITE(data, length, file, site) \
    ::zezazu::FaultWrite(data, length, file, ::zezazu::site)
#define ZEZAZU_FFLUSH(file, site) ::zezazu::FaultFlush(file, ::zezazu::site)
#define ZEZAZU_FCLOSE(file, site) ::zezazu::FaultClose(file, ::zezazu::site)
#define ZEZAZU_FAULT_PATH(path, site) ::zezazu::FaultPath(path, ::zezazu::site)
#define ZEZAZU_FAULT_DESCRIPTOR(descriptor, site) \
    ::zezazu::FaultDescriptor(descriptor, ::zezazu::site)

#else

#define ZEZAZU_FAULT(kind, site) false
#define ZEZAZU_NOTE_CODEC_BLOCK(change) ((void)0)
#define ZEZAZU_FREAD(data, length, file, site) ZEZAZU_STDIO_READ(data, 1, length, file)
#define ZEZAZU_FWRITE(data, length, file, site) ZEZAZU_STDIO_WRITE(data, 1, length, file)
#define ZEZAZU_FFLUSH(file, site) std::fflush(file)
#define ZEZAZU_FCLOSE(file, site) std::fclose(file)
#define ZEZAZU_FAULT_PATH(path, site) (path)
#define ZEZAZU_FAULT_DESCRIPTOR(descriptor, site) (descriptor)

#endif
