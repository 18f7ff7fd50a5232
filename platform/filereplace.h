// Replacing a file so that a failed write never costs the file it replaces.
//
// The new contents go into a temporary file beside the target, created
// exclusively; only once every byte is stored, flushed to the device and
// the stream closed without error is the temporary renamed over the target.
// On any failure the temporary is removed and the target
// is untouched: an existing file keeps its bytes, a new name stays absent.
//
// Where a rename cannot replace the target safely, the file is written in
// place as a plain "wb" stream, and removed after a failure if it is a
// regular file:
//   - a target that is not a regular file (a device, a FIFO, a directory);
//   - a regular file with more than one hard link, since a rename would
//     split the links (the others would keep the old contents);
//   - a temporary name that would not fit in MAX_PATH bytes;
//   - a directory in which no file can be created while the existing target
//     itself is writable.
// A symbolic link (Linux) is followed: its final target is replaced and the
// link stays.  On Windows a target that is a reparse point (a symbolic link
// or a junction) is written in place.
//
// An existing target keeps its permission bits and, where the caller may
// set them, its owner and group (Linux), or its hidden, system, archive and
// not-indexed attributes (Windows).  A target that is not writable (mode
// bits, the read-only attribute) is refused as a plain "wb" open would
// refuse it.
#pragma once

#include <cstdio>

#include "platform.h"

namespace zezazu {

// One replacement in progress.  Plain data; all-zero before Begin.
struct REPLACEMENT {
    FILE* file;                // where the caller writes; null when not begun
    char target[MAX_PATH];     // the file finally written
    char temporary[MAX_PATH];  // the new file beside it; empty in place
    bool removable;            // in place: a regular file, removed after a failure
    bool earlier;              // POSIX: a file was there, whose owner and mode the new one takes
    unsigned mode, owner, group;
};

// Opens the stream for a new version of `target`.  Returns false, with
// nothing created and nothing changed, when no file can be written under
// that name (a missing directory, a name of MAX_PATH characters or more, a
// target that is not writable): the caller's "cannot create" failure.
// Where a system call refused, errno (on Windows the last-error code) holds
// its reason; a read-only target on Windows gives ERROR_ACCESS_DENIED.
bool BeginReplacement(REPLACEMENT* replacement, const char* target);

// Ends the replacement and closes the stream.  With `keep`, stores the last
// bytes, flushes the file to the device and renames it over the target;
// returns true when the target is the complete new file.  Without `keep`,
// or when any of those steps fails, removes the temporary (in place: the
// file, if it is a regular one) and returns false; the target is then as it
// was before Begin.  One exception: on Linux, when the rename has been done
// but the directory cannot be flushed to the device (an I/O error), the
// result is false while the target already holds the new, complete file.
// After a failure errno (on Windows the last-error code) holds the reason of
// the call that failed, which the removal of the temporary does not change.
bool EndReplacement(REPLACEMENT* replacement, bool keep);

}  // namespace zezazu
