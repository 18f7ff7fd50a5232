// SPDX-License-Identifier: Zlib
// Unbuffered file input and output over integer file handles, and string copy.
//
// The integer handle is a POSIX file descriptor that the caller opened; these
// functions never open, position or close it.  They belong to the library's
// own use and are not exported.
#pragma once

#include "wintypes.h"

extern "C" {

// Reads up to `count` bytes from the current position into `buffer`.
// Returns how many were read, 0 at end of file, or HFILE_ERROR (0xFFFFFFFF
// as a count) when nothing could be read because the read failed.
UINT _lread(HFILE file, LPVOID buffer, UINT count);

// Writes `count` bytes at the current position.  Returns how many were
// written (fewer than `count` when the write stopped early), or HFILE_ERROR
// when nothing could be written.  A count of 0 writes nothing and returns 0.
UINT _lwrite(HFILE file, LPCCH buffer, UINT count);

// Copies the zero-terminated `source`, with its zero, to `target`; returns
// `target`, or null when either pointer is null.
LPSTR lstrcpyA(LPSTR target, LPCSTR source);

}  // extern "C"
