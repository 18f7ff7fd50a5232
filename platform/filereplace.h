// SPDX-License-Identifier: Zlib
// Replacing a file so that a failed write never costs the file it replaces.
//
// The new contents go into a temporary file beside the target, created
// exclusively; only once every byte is stored and the stream closed without
// error is the temporary renamed over the target.  On any failure the
// temporary is removed and the target is untouched: an existing file keeps
// its bytes under every name it has, a new name stays absent.
//
// The side paths, and what each gets:
//   - A regular file with several hard links: renamed over like any other.
//     The name written gets the new file; the other names keep the earlier
//     one.  Writing in place would keep the links but leave every name
//     holding a torn file after a failure, a crash or a second writer.
//   - A symbolic link (Linux), dangling or not: followed link by link to its
//     final name, which is created or replaced by a temporary beside it; the
//     link stays a link.  On Windows a reparse point is followed to its final
//     file when the system can name it, and refused otherwise.
//   - A folder in which no file can be created (Linux: its mode; Windows:
//     access denied): refused (the "cannot create" failure), since nothing
//     written in place could be undone after a failure.
//   - A deep folder: on Linux the temporary is created and renamed through a
//     descriptor of the folder (openat, renameat), so only the target's own
//     name must fit in MAX_PATH bytes.  On Windows, where the ANSI calls take
//     whole paths, a temporary whose path would not fit is refused.
//   - A transient error while examining the target or creating the
//     temporary: the "cannot create" failure, never another way of writing.
//   - A device or a FIFO (nothing to lose by writing it): written in place,
//     opened without waiting, so that a FIFO without a reader fails at once.
//     Nothing written in place is ever removed.
//   - A directory: refused.
//
// Waiting for the disk.  The one rule: the temporary is flushed to the
// device before it is renamed only when it replaces an existing file, and
// the folder is flushed after such a rename; a new name is flushed neither
// way.  After a power loss an earlier file is therefore either as it was or
// the complete new file, and a replacement that returned success is the new
// file; a new name that returned success may be absent, empty or short, as
// with any program's new file that was not flushed (nothing that existed is
// lost).  On Windows the flush is FlushFileBuffers and the rename
// MoveFileExA with MOVEFILE_WRITE_THROUGH, both only when replacing.
//
// Temporaries are named ".zezazu-HOST-PID-COUNTER.tmp": HOST is eight hex
// digits naming the machine, PID the process that made it (decimal),
// COUNTER eight hex digits.  On Linux the writer holds a lock on its
// temporary (an open-file-description lock) until the rename.  A process
// that is killed leaves its temporaries; RemoveStaleTemporaries removes
// them, and is for a caller that owns its folders (the tool at the start of
// a batch): a host's save never lists a folder.  A temporary that cannot be removed after a failure
// (the removal is tried twice) is named by LeftoverTemporary.
//
// No temporary gives anyone access that the result will not give.  On
// Linux a temporary that replaces an existing file is created open to its
// owner alone (the earlier mode & 0600) and takes the earlier file's owner,
// group and mode once every byte is written; a new name is created with
// 0666 less the umask and keeps it.  On Windows the temporary is created
// with the earlier file's access list.
//
// An existing target keeps its permission bits, owner and group (Linux), or
// its access list and its hidden, system, archive and not-indexed
// attributes (Windows); one that cannot be kept fails the write.  The one
// exception: a caller that may not give the file to its earlier owner or
// group (a user replacing someone else's file in a folder it may write)
// keeps the new file, made no more open than the earlier one: without the
// owner, set-uid is cleared; without the group, the group bits and set-gid.
// A target that is not writable (mode bits, the read-only attribute) is
// refused as a plain "wb" open would refuse it.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform.h"

namespace zezazu {

// Where a replacement stands.
enum REPLACEMENTSTATE {
    REPLACEMENT_IDLE,      // never begun, or ended
    REPLACEMENT_WRITING,   // begun: the caller writes to `file`
    REPLACEMENT_FINISHED,  // all bytes stored, not yet renamed over the target
};

// Bytes of a temporary's own name, its terminating zero included.
constexpr std::size_t TEMPORARY_NAME_BYTES = 48;

// One replacement in progress.  Plain data; all-zero before Begin.
struct REPLACEMENT {
    FILE* file;            // where the caller writes; null unless writing
    int state;             // a REPLACEMENTSTATE
    bool replacing;        // an existing file is replaced: flushed before the rename
    bool inPlace;          // a device or a FIFO, written as it is
    bool leftover;         // after a failure: the temporary could not be removed
#ifdef _WIN32
    DWORD error;           // after a failure of this replacement: its own reason (GetLastError)
    char target[MAX_PATH];     // the file finally written
    char temporary[MAX_PATH];  // the new file beside it; empty in place
#else
    int error;               // after a failure of this replacement: its own reason (errno)
    int folder;              // the final target's folder (read-only, or O_PATH when unreadable)
    bool folderReadable;     // `folder` can be flushed itself
    int descriptor;          // the temporary, which the stream writes through without
                             // owning it: holds the writer's lock until the rename and
                             // flushes the file; -1 in place
    bool identified;         // within a group: `device` (and `folderInode`) are known
    unsigned long long device, folderInode;  // identify the file system and folder
    char target[256];        // the final target's name within `folder`
    char temporary[TEMPORARY_NAME_BYTES];  // the temporary's name within `folder`
    unsigned mode, owner, group;  // replacing: the earlier file's, taken over
    char leftoverName[4096];  // the path LeftoverTemporary gives
#endif
};

// Opens the stream for a new version of `target`.  Returns false, with
// nothing created and nothing changed, when no file can be written under
// that name (a missing folder, a name of MAX_PATH bytes or more, a target
// that is not writable, a folder closed to new files, a FIFO without a
// reader, any error examining the target): the caller's "cannot create"
// failure.  Where a system call refused, errno (on Windows the last-error
// code) holds its reason; a read-only target on Windows gives
// ERROR_ACCESS_DENIED.
bool BeginReplacement(REPLACEMENT* replacement, const char* target);

// Ends the replacement and closes the stream.  With `keep`, stores the last
// bytes and commits the new file (FinishReplacement, then
// CommitReplacements of this one); returns true when the target is the
// complete new file.  Without `keep` (also on a finished replacement), or
// when any step fails, removes the temporary and returns false; the target
// is then as it was before Begin.  One exception: when the rename over an
// existing file has been done but the folder cannot be flushed to the
// device (an I/O error), the result is false while the target already
// holds the new, complete file.  After a failure errno (on Windows the
// last-error code) holds the reason of the call that failed, which the
// removal of the temporary does not change.
bool EndReplacement(REPLACEMENT* replacement, bool keep);

// Group commit, for a caller that replaces many files (the tool's batch):
// each replacement is finished on its own, then several are committed
// together, which waits for the disk once for all of them instead of once
// per file.
//
// FinishReplacement stores the last bytes and closes the stream without
// making the new file visible: the replacement is then REPLACEMENT_FINISHED
// and holds its folder's descriptor and one of the temporary (Linux), until
// it is committed or ended: a group of N holds 2N descriptors.  A
// replacement of an existing file takes over its owner and mode here.
// Returns false, with the temporary removed, the replacement ended and its
// reason in `error`, when the bytes cannot be stored or the owner or mode
// cannot be taken over.
bool FinishReplacement(REPLACEMENT* replacement);

// Commits `count` finished replacements (null entries and ones not finished
// are left alone, with a false result, their `error` unchanged): on Linux
// one syncfs per file system
// for the temporaries that replace an existing file, then every rename, then
// one flush per folder that had such a rename.  results[i] (`results` holds
// `count` entries) tells whether replacements[i]'s target is now the complete
// new file; every failure is that replacement's alone and costs no earlier
// file (the folder flush is EndReplacement's exception), and its reason is
// that replacement's own `error` (errno, on Windows the last-error code, of
// the call that failed it), never another member's; a member committed has
// `error` 0.  Every finished
// replacement given is ended.  On Windows each replacing file is flushed at
// FinishReplacement (there is no batched flush) and renamed here.
void CommitReplacements(REPLACEMENT* const* replacements, std::size_t count, bool* results);

// Removes the temporary of a begun or finished replacement, and nothing
// else: no stream is closed, no memory freed.  Only system calls that are
// async-signal-safe, for a signal handler that must leave no temporary
// behind before the process ends.
void RemoveTemporaryNow(const REPLACEMENT* replacement);

// After EndReplacement or CommitReplacements failed with `leftover` set:
// writes the path of the temporary that could not be removed (after two
// attempts) into `name`, of `capacity` bytes; false when there is none or it
// does not fit.  Valid until the next Begin on the record.
bool LeftoverTemporary(const REPLACEMENT* replacement, char* name, std::size_t capacity);

// The path of the last temporary that this thread could not remove (after
// two attempts), whichever replacement left it: for a caller that writes
// through the filter and has no record of its own (the tool's topng).
// Writes it into `name`, of `capacity` bytes, and forgets it; false when
// there is none or it does not fit (then it is kept).
bool TakeLeftoverTemporary(char* name, std::size_t capacity);

#ifndef _WIN32
// CommitReplacements in its three steps, for a caller that renames a large
// group on several threads at once: a rename over an earlier file also
// frees that file's blocks (and, on a file system that discards them, waits
// for the device), which takes longer than the rename itself and need not
// wait for the next.  StartCommit sets each results[i] and makes the
// group's data durable, as CommitReplacements does before its renames;
// RenameMember then puts replacements[i] in place, and may run on several
// threads at once for distinct members of the group; EndCommit flushes the
// folders and ends every finished member.  Each step takes the same
// `replacements`, `count` and `results`.
void StartCommit(REPLACEMENT* const* replacements, std::size_t count, bool* results);
void RenameMember(REPLACEMENT* const* replacements, std::size_t i, bool* results);
void EndCommit(REPLACEMENT* const* replacements, std::size_t count, bool* results);

// Removes from `folder` the temporaries whose writer is certainly gone: a
// regular file named by the pattern above with this machine's HOST, whose
// PID no process of this PID namespace runs under (kill() answers ESRCH),
// last changed more than a minute ago, and whose writer's lock the sweep
// can take (no live writer holds it, in any PID namespace, or on another
// machine of the same name whose locks reach this one).  Returns how many
// were removed, or -1 when the folder cannot be listed.  Anything in doubt
// stays: a PID that runs or cannot be asked (EPERM), a file that cannot be
// opened or locked or whose lock cannot be tested, another machine's
// temporaries, files of other names.
int RemoveStaleTemporaries(const char* folder);
#endif

}  // namespace zezazu
