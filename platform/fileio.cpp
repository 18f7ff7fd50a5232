// SPDX-License-Identifier: Zlib
// Unbuffered file input and output over POSIX file descriptors.

#include "fileio.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// One system call moves at most this much, so that a count never exceeds
// what ssize_t holds.
constexpr UINT kChunk = 1u << 30;

// A successful count of 0xFFFFFFFF would read as HFILE_ERROR: the largest
// transfer is one byte less.
constexpr UINT kLargestCount = 0xFFFFFFFEu;

}  // namespace

extern "C" {

UINT _lread(HFILE file, LPVOID buffer, UINT count) {
    if (count > kLargestCount) count = kLargestCount;
    unsigned char* at = static_cast<unsigned char*>(buffer);
    UINT done = 0;
    // A pipe or terminal may deliver less than asked before the end: keep
    // reading until the count is met or the end of the file is reached.
    while (done < count) {
        UINT ask = count - done < kChunk ? count - done : kChunk;
        ssize_t got = ::read(file, at + done, ask);
        if (got < 0) {
            if (errno == EINTR) continue;
            return done ? done : UINT(HFILE_ERROR);
        }
        if (got == 0) break;
        done += UINT(got);
    }
    return done;
}

UINT _lwrite(HFILE file, LPCCH buffer, UINT count) {
    if (count > kLargestCount) count = kLargestCount;
    UINT done = 0;
    while (done < count) {
        UINT ask = count - done < kChunk ? count - done : kChunk;
        ssize_t put = ::write(file, buffer + done, ask);
        if (put < 0) {
            if (errno == EINTR) continue;
            return done ? done : UINT(HFILE_ERROR);
        }
        if (put == 0) break;
        done += UINT(put);
    }
    return done;
}

LPSTR lstrcpyA(LPSTR target, LPCSTR source) {
    if (!target || !source) return nullptr;
    return std::strcpy(target, source);
}

}  // extern "C"
