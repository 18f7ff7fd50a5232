// SPDX-License-Identifier: Zlib
// The replacement on Linux: a temporary beside the target, created
// exclusively through a descriptor of its folder, open to its owner alone
// while it replaces an existing file and locked by its writer for its whole
// life; flushed only when it replaces an existing file, renamed over the
// target.  See filereplace.h.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "faults.h"
#include "filereplace.h"
#include "filereplace_shared.h"

namespace zezazu {

using namespace replacement;

namespace {

constexpr int kLinkHops = 40;  // as the kernel's own limit on a path's links

// Opens the folder that the first `length` bytes of `path` name, relative
// to `base` (ignored for an absolute path): for reading where it may be
// read, so that it can be flushed; otherwise as a path only, through which
// files can still be created and renamed.
int OpenFolder(int base, const char* path, std::size_t length, bool* readable) {
    char folder[PATH_MAX];
    if (length == 0) {
        std::strcpy(folder, ".");
    } else if (length >= sizeof folder) {
        errno = ENAMETOOLONG;
        return -1;
    } else {
        std::memcpy(folder, path, length);
        folder[length] = 0;
    }
    int descriptor = openat(base, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *readable = descriptor >= 0;
    if (descriptor < 0 && errno == EACCES)
        descriptor = openat(base, folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return descriptor;
}

bool SetLeaf(REPLACEMENT* replacement, const char* leaf) {
    const std::size_t length = std::strlen(leaf);
    if (length == 0 || length >= sizeof replacement->target) {
        errno = length ? ENAMETOOLONG : EISDIR;
        return false;
    }
    std::memcpy(replacement->target, leaf, length + 1);
    return true;
}

// Opens the folder of the final target of `target`, following symbolic
// links one by one (so that a dangling link leads to the name it would
// create), and examines that name.  False on any error but "no such file",
// which leaves *exists false.
bool FindFinalTarget(REPLACEMENT* replacement, const char* target, struct stat* status,
                     bool* exists) {
    std::size_t length = FolderLength(target);
    replacement->folder =
        OpenFolder(AT_FDCWD, target, length, &replacement->folderReadable);
    if (replacement->folder < 0 || !SetLeaf(replacement, target + length)) return false;
    for (int hop = 0;; ++hop) {
        if (fstatat(replacement->folder, replacement->target, status, AT_SYMLINK_NOFOLLOW) != 0) {
            *exists = false;
            return errno == ENOENT;
        }
        *exists = true;
        if (!S_ISLNK(status->st_mode)) return true;
        if (hop == kLinkHops) {
            errno = ELOOP;
            return false;
        }
        char link[PATH_MAX];
        const ssize_t size = readlinkat(replacement->folder, replacement->target, link, sizeof link);
        if (size <= 0 || size >= ssize_t(sizeof link)) {
            if (size >= 0) errno = ENAMETOOLONG;
            return false;
        }
        link[size] = 0;
        length = FolderLength(link);
        if (length) {
            bool readable = false;
            const int next = OpenFolder(replacement->folder, link, length, &readable);
            if (next < 0) return false;
            close(replacement->folder);
            replacement->folder = next;
            replacement->folderReadable = readable;
        }
        if (!SetLeaf(replacement, link + length)) return false;
    }
}

// Removes the temporary, twice if it must; `leftover`, with its path, when
// it stays.
void RemoveTemporary(REPLACEMENT* replacement) {
    if (!replacement->temporary[0] || replacement->folder < 0) return;
    if (unlinkat(replacement->folder, replacement->temporary, 0) == 0 || errno == ENOENT ||
        unlinkat(replacement->folder, replacement->temporary, 0) == 0 || errno == ENOENT) {
        replacement->temporary[0] = 0;
        return;
    }
    replacement->leftover = true;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", replacement->folder);
    char* name = replacement->leftoverName;
    const ssize_t size = readlink(link, name, sizeof replacement->leftoverName - 1);
    std::size_t at = size > 0 ? std::size_t(size) : 0;
    if (at && at + 1 + std::strlen(replacement->temporary) < sizeof replacement->leftoverName) {
        name[at++] = '/';
    } else {
        at = 0;
    }
    std::strcpy(name + at, replacement->temporary);
    NoteLeftover(name);
}

// Closes what the replacement holds and ends it; errno survives.
void Release(REPLACEMENT* replacement) {
    const int why = errno;
    if (replacement->descriptor >= 0) close(replacement->descriptor);
    if (replacement->folder >= 0) close(replacement->folder);
    replacement->descriptor = -1;
    replacement->folder = -1;
    replacement->file = nullptr;
    replacement->state = REPLACEMENT_IDLE;
    errno = why;
}

// The failure of this replacement, for `why`: its temporary is removed, what
// it holds closed, and the reason is its own and the thread's errno.
bool Fail(REPLACEMENT* replacement, int why) {
    if (!replacement->inPlace) RemoveTemporary(replacement);
    Release(replacement);
    replacement->error = why;
    errno = why;
    return false;
}

bool Refuse(REPLACEMENT* replacement) { return Fail(replacement, errno); }

// A device or a FIFO, opened as it is: without waiting for a FIFO's reader
// (none: a failure at once), without creating or truncating anything, and
// only if it still is no regular file or folder once open.  Each failed
// call keeps its own reason.
bool OpenInPlace(REPLACEMENT* replacement) {
    replacement->inPlace = true;
    const int descriptor = openat(replacement->folder, replacement->target,
                                  O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return Refuse(replacement);
    struct stat status;
    int why = 0, flags = 0;
    if (fstat(descriptor, &status) != 0) {
        why = errno;
    } else if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
        why = EBUSY;  // swapped for a file or a folder since it was examined
    } else if ((flags = fcntl(descriptor, F_GETFL)) < 0 ||
               fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = errno;
    } else if (!(replacement->file = fdopen(descriptor, "wb"))) {
        why = errno;
    }
    if (why) {
        close(descriptor);
        return Fail(replacement, why);
    }
    replacement->state = REPLACEMENT_WRITING;
    return true;
}

// The temporary's stream: stdio's buffering over the temporary's
// descriptor, which the stream does not own, so that closing the stream
// leaves the descriptor and its lock to the replacement, without a second
// descriptor or stdio's questions about the first.
ssize_t WriteToDescriptor(void* cookie, const char* data, std::size_t size) {
    const int descriptor = int(reinterpret_cast<std::intptr_t>(cookie));
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = write(descriptor, data + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return -1;
        done += std::size_t(written);
    }
    return ssize_t(done);
}

int LeaveDescriptor(void* /*cookie*/) { return 0; }

FILE* OpenStream(int descriptor) {
    cookie_io_functions_t calls;
    std::memset(&calls, 0, sizeof calls);
    calls.write = WriteToDescriptor;
    calls.close = LeaveDescriptor;
    return fopencookie(reinterpret_cast<void*>(std::intptr_t(descriptor)), "w", calls);
}

// The writer's lock on its temporary, held through the temporary's
// descriptor, which stays open until the rename: an open-file-description
// lock, which no other process can take while this one lives (on NFS,
// while its client holds its lease), so that RemoveStaleTemporaries can
// tell a live writer's temporary from an abandoned one.  A file system without locks leaves it unlocked; the sweep
// then cannot take a lock either and leaves the file.
void LockTemporary(int descriptor) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    (void)fcntl(descriptor, F_OFD_SETLK, &lock);
}

// The new file takes the earlier one's owner, group and mode, or the write
// fails.  Done after the last write: a write by a process without the
// privilege clears set-id bits.  The owner and group go first, since
// changing them clears set-id bits too, which the mode then restores.
//
// A caller that may not give the file away (a user replacing someone
// else's file in a folder it may write) keeps it, and the new file is made
// no more open than the earlier one: without the earlier owner it loses
// set-uid; without the earlier group (the caller is not in it) its group
// bits and set-gid.  Any other refusal fails the write.
bool TakeOverOwnerAndMode(const REPLACEMENT* replacement, int descriptor) {
    struct stat own;
    if (fstat(descriptor, &own) != 0) return false;
    mode_t mode = mode_t(replacement->mode);
    const uid_t owner = uid_t(replacement->owner);
    const gid_t group = gid_t(replacement->group);
    // A change of owner clears set-id bits: the mode is then set again.
    bool changed = false;
    if (own.st_uid != owner || own.st_gid != group) {
        changed = true;
        if (fchown(descriptor, owner, group) != 0) {
            if (errno != EPERM) return false;
            bool groupKept = false;
            if (own.st_uid != owner) {
                mode &= ~mode_t(S_ISUID);
                if (own.st_gid == group || fchown(descriptor, uid_t(-1), group) == 0)
                    groupKept = true;
                else if (errno != EPERM)
                    return false;
            }
            if (!groupKept) mode &= ~mode_t(S_ISGID | S_IRWXG);
        }
    }
    // A temporary created with its final mode (the earlier file's mode was
    // its owner's alone) needs no change.
    if (!changed && (own.st_mode & 07777) == mode) return true;
    return fchmod(descriptor, mode) == 0;
}

// A flush that the file system does not do (EINVAL, ENOTSUP, EROFS: it
// cannot be synchronised) is not a failure: the data stands as the kernel
// keeps it.  Every other error (EIO, ENOSPC, ...) is one.
bool Flushed(int result) {
    return result == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS;
}

// Makes the renames of a folder durable: the folder itself, or where it
// cannot be read, the file system through the file just renamed.
bool FlushFolder(const REPLACEMENT* replacement) {
    const int descriptor = replacement->folderReadable ? replacement->folder
                                                        : replacement->descriptor;
    const int flushed = ZEZAZU_FAULT_DESCRIPTOR(descriptor, SITE_DIR_SYNC);
    return Flushed(replacement->folderReadable ? fsync(flushed) : syncfs(flushed));
}

}  // namespace

bool BeginReplacement(REPLACEMENT* replacement, const char* target) {
    std::memset(replacement, 0, sizeof *replacement);
    replacement->folder = -1;
    replacement->descriptor = -1;
    // A name too long for the host could not be removed through its own
    // calls after a failure, so it is never written.
    if (!target || !target[0] || !std::memchr(target, 0, MAX_PATH))
        return Fail(replacement, ENAMETOOLONG);
    struct stat status;
    bool exists = false;
    if (!FindFinalTarget(replacement, target, &status, &exists)) return Refuse(replacement);
    if (exists) {
        if (S_ISDIR(status.st_mode)) return Fail(replacement, EISDIR);
        if (!S_ISREG(status.st_mode)) return OpenInPlace(replacement);
        // A file that is not writable is refused, as a "wb" open refuses it;
        // the rename needs only the folder's permission.
        if (faccessat(replacement->folder, replacement->target, W_OK, AT_EACCESS) != 0)
            return Refuse(replacement);
        replacement->replacing = true;
        replacement->mode = unsigned(status.st_mode & 07777);
        replacement->owner = unsigned(status.st_uid);
        replacement->group = unsigned(status.st_gid);
    }

    // A temporary that replaces an existing file is born open to its owner
    // alone, or to less where the earlier file gives its owner less: no one
    // reads the new contents whom the result will not let read them.  Its
    // final mode comes once every byte is written (FinishReplacement).  A
    // new name is created with its final mode, 0666 less the umask, as any
    // new file.
    const mode_t creation = replacement->replacing ? mode_t(replacement->mode & 0600) : 0666;
    int descriptor = -1;
    for (int attempt = 0; attempt < kCreateAttempts && descriptor < 0; ++attempt) {
        NextTemporaryName(replacement->temporary);
        descriptor = openat(replacement->folder,
                            ZEZAZU_FAULT_PATH(replacement->temporary, SITE_FILE_CREATE),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, creation);
        if (descriptor < 0 && errno != EEXIST) break;
    }
    if (descriptor < 0) {
        replacement->temporary[0] = 0;  // nothing of ours under that name
        return Refuse(replacement);
    }
    LockTemporary(descriptor);
    replacement->descriptor = descriptor;
    replacement->file = OpenStream(descriptor);
    if (!replacement->file) return Refuse(replacement);
    replacement->state = REPLACEMENT_WRITING;
    return true;
}

bool FinishReplacement(REPLACEMENT* replacement) {
    if (replacement->state != REPLACEMENT_WRITING) return false;
    FILE* file = replacement->file;
    replacement->file = nullptr;
    bool stored = ZEZAZU_FFLUSH(file, SITE_STREAM_FLUSH) == 0;
    int why = stored ? 0 : errno;
    if (stored && replacement->replacing &&
        !TakeOverOwnerAndMode(replacement, replacement->descriptor)) {
        stored = false;
        why = errno;
    }
    // Closing the stream leaves the descriptor, and the lock, to the
    // replacement (an in-place device's stream has its descriptor to
    // itself).
    bool closed = ZEZAZU_FCLOSE(file, SITE_STREAM_CLOSE) == 0;
    if (stored && !closed) why = errno;
    // A file system that writes back when a descriptor closes (NFS) reports
    // its errors there, and a new name is not flushed at the commit: a
    // second descriptor is closed now, while the first keeps the lock.  A
    // replacement's flush reports them at the commit.
    if (stored && closed && !replacement->replacing && !replacement->inPlace) {
        const int second = fcntl(replacement->descriptor, F_DUPFD_CLOEXEC, 0);
        closed = second >= 0 && close(second) == 0;
        if (!closed) why = errno;
    }
    replacement->state = REPLACEMENT_FINISHED;
    if (stored && closed) return true;
    return Fail(replacement, why ? why : EIO);
}

namespace {

// Flushes the temporaries of the group that replace an existing file:
// one alone by its own fsync, several by one syncfs per file system, and
// where that reports an error, each by its own fsync so that only the
// failed ones fail.  Clears ok[i] of each that could not be flushed, with
// its own reason.
void FlushTemporaries(REPLACEMENT* const* group, std::size_t count, bool* ok) {
    auto flushOne = [&](std::size_t i) {
        if (!(ok[i] = Flushed(fsync(ZEZAZU_FAULT_DESCRIPTOR(group[i]->descriptor, SITE_FILE_SYNC)))))
            group[i]->error = errno;
    };
    std::size_t replacing = 0;
    for (std::size_t i = 0; i < count; ++i) replacing += ok[i] && group[i]->replacing;
    if (replacing == 0) return;
    if (replacing == 1) {
        for (std::size_t i = 0; i < count; ++i)
            if (ok[i] && group[i]->replacing) flushOne(i);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        struct stat status;
        if (!ok[i] || !group[i]->replacing) continue;
        group[i]->identified = fstat(group[i]->descriptor, &status) == 0;
        if (group[i]->identified)
            group[i]->device = status.st_dev;
        else
            flushOne(i);  // no file system to share: flushed on its own
    }
    auto sameFileSystem = [&](std::size_t j, std::size_t i) {
        return ok[j] && group[j]->replacing && group[j]->identified &&
               group[j]->device == group[i]->device;
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (!ok[i] || !group[i]->replacing || !group[i]->identified) continue;
        bool first = true;
        for (std::size_t j = 0; j < i && first; ++j) first = !sameFileSystem(j, i);
        if (!first) continue;
        if (syncfs(ZEZAZU_FAULT_DESCRIPTOR(group[i]->descriptor, SITE_FILE_SYNC)) == 0) continue;
        // Every member on that file system, this first one included, is
        // flushed on its own, once.
        const unsigned long long device = group[i]->device;
        for (std::size_t j = i; j < count; ++j)
            if (ok[j] && group[j]->replacing && group[j]->identified &&
                group[j]->device == device) {
                flushOne(j);
                group[j]->identified = false;
            }
    }
}

// After the renames: flushes each folder in which an existing file was
// replaced, once.  Clears ok[i] for each replacement whose folder could not
// be flushed (the new file is in place all the same); that folder's flush
// is the reason of each member in it.  A folder that cannot be identified
// is flushed for its member alone.
void FlushFolders(REPLACEMENT* const* group, std::size_t count, bool* ok) {
    std::size_t replacing = 0;
    for (std::size_t i = 0; i < count; ++i) replacing += ok[i] && group[i]->replacing;
    if (replacing == 0) return;
    for (std::size_t i = 0; i < count; ++i) {
        struct stat status;
        if (!ok[i] || !group[i]->replacing) continue;
        group[i]->identified = replacing > 1 && fstat(group[i]->folder, &status) == 0;
        if (group[i]->identified) {
            group[i]->device = status.st_dev;
            group[i]->folderInode = status.st_ino;
        }
    }
    auto sameFolder = [&](std::size_t j, std::size_t i) {
        return j == i || (ok[j] && group[j]->replacing && group[j]->identified &&
                          group[i]->identified && group[j]->device == group[i]->device &&
                          group[j]->folderInode == group[i]->folderInode);
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (!ok[i] || !group[i]->replacing) continue;
        bool first = true;
        for (std::size_t j = 0; j < i && first; ++j) first = !sameFolder(j, i);
        if (!first) continue;
        if (FlushFolder(group[i])) continue;
        const int why = errno;
        for (std::size_t j = i; j < count; ++j)
            if (sameFolder(j, i)) {
                ok[j] = false;
                group[j]->error = why;
            }
        errno = why;
    }
}

bool Finished(const REPLACEMENT* replacement) {
    return replacement && replacement->state == REPLACEMENT_FINISHED;
}

}  // namespace

// Entries that are not finished are left as they are; every finished one is
// committed or fails, and is ended.
void StartCommit(REPLACEMENT* const* replacements, std::size_t count, bool* results) {
    for (std::size_t i = 0; i < count; ++i) results[i] = Finished(replacements[i]);
    FlushTemporaries(replacements, count, results);
}

namespace {

// Puts one prepared member in place.  With `pinned`, an earlier file is held
// open across its rename, so that its blocks are freed by the close, on
// this thread and outside the folder's lock, which the kernel holds while
// it frees the last link's file during the rename itself.
void Rename(REPLACEMENT* const* replacements, std::size_t i, bool* results, bool pinned) {
    REPLACEMENT* replacement = replacements[i];
    if (!Finished(replacement) || replacement->inPlace) return;
    const int earlier = pinned && results[i] && replacement->replacing
                            ? openat(replacement->folder, replacement->target,
                                     O_PATH | O_NOFOLLOW | O_CLOEXEC)
                            : -1;
    const bool renamed = results[i] && renameat(replacement->folder,
                                                ZEZAZU_FAULT_PATH(replacement->temporary, SITE_FILE_RENAME),
                                                replacement->folder, replacement->target) == 0;
    const int why = errno;
    if (earlier >= 0) close(earlier);
    if (renamed) {
        replacement->temporary[0] = 0;
        return;
    }
    errno = why;
    // A member that failed its flush keeps that reason; one that fails
    // here, the rename's.
    if (results[i]) replacement->error = errno;
    results[i] = false;
    RemoveTemporary(replacement);
}

}  // namespace

void RenameMember(REPLACEMENT* const* replacements, std::size_t i, bool* results) {
    Rename(replacements, i, results, true);
}

void EndCommit(REPLACEMENT* const* replacements, std::size_t count, bool* results) {
    FlushFolders(replacements, count, results);
    for (std::size_t i = 0; i < count; ++i) {
        if (!Finished(replacements[i])) continue;
        if (results[i]) replacements[i]->error = 0;
        Release(replacements[i]);
    }
}

void CommitReplacements(REPLACEMENT* const* replacements, std::size_t count, bool* results) {
    StartCommit(replacements, count, results);
    for (std::size_t i = 0; i < count; ++i) Rename(replacements, i, results, false);
    EndCommit(replacements, count, results);
}

bool EndReplacement(REPLACEMENT* replacement, bool keep) {
    if (replacement->state == REPLACEMENT_IDLE) return false;
    if (!keep) {
        if (replacement->file) ZEZAZU_FCLOSE(replacement->file, SITE_STREAM_CLOSE);
        replacement->file = nullptr;
        if (!replacement->inPlace) RemoveTemporary(replacement);
        Release(replacement);
        return false;
    }
    if (replacement->state == REPLACEMENT_WRITING && !FinishReplacement(replacement)) return false;
    bool committed = false;
    CommitReplacements(&replacement, 1, &committed);
    if (!committed) errno = replacement->error;
    return committed;
}

void RemoveTemporaryNow(const REPLACEMENT* replacement) {
    if (replacement->state != REPLACEMENT_IDLE && !replacement->inPlace &&
        replacement->temporary[0] && replacement->folder >= 0)
        unlinkat(replacement->folder, replacement->temporary, 0);
}

bool LeftoverTemporary(const REPLACEMENT* replacement, char* name, std::size_t capacity) {
    if (!replacement->leftover) return false;
    const std::size_t length = std::strlen(replacement->leftoverName);
    if (length == 0 || length >= capacity) return false;
    std::memcpy(name, replacement->leftoverName, length + 1);
    return true;
}

namespace {

constexpr time_t kStaleAfterSeconds = 60;

// Removes the temporary `name` of `folder` if its writer is certainly gone:
// it is a regular file (not a link: never followed), last changed more than
// a minute ago, that the sweep can open for writing and lock, and still the
// same file under that name once locked.  A live writer holds its lock
// (LockTemporary) until its rename, whatever PID namespace or machine it
// runs in, as far as the lock reaches; a file that cannot be opened or
// locked, or whose lock cannot be tested at all (ENOLCK, EINVAL,
// EOPNOTSUPP), stays.
bool RemoveIfAbandoned(int folder, const char* name, time_t now) {
    const int descriptor =
        openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat opened, named;
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool abandoned =
        fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) &&
        now - opened.st_mtime > kStaleAfterSeconds && fcntl(descriptor, F_OFD_SETLK, &lock) == 0 &&
        fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino && unlinkat(folder, name, 0) == 0;
    close(descriptor);
    return abandoned;
}

}  // namespace

int RemoveStaleTemporaries(const char* folder) {
    const int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return -1;
    DIR* listing = fdopendir(descriptor);
    if (!listing) {
        close(descriptor);
        return -1;
    }
    const time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* entry = readdir(listing)) {
        unsigned host;
        unsigned long process;
        if (!ParseTemporaryName(entry->d_name, &host, &process)) continue;
        if (host != MachineTag() || process == 0 || process > 0x3FFFFFFFul ||
            process == unsigned(getpid()))
            continue;
        // A process of that number runs here, or may (EPERM: someone
        // else's; any other answer: no telling): it may be writing the file
        // still.  Only "no such process" goes on to the lock, which speaks
        // for writers this PID namespace cannot see.
        if (kill(pid_t(process), 0) == 0 || errno != ESRCH) continue;
        if (RemoveIfAbandoned(descriptor, entry->d_name, now)) ++removed;
    }
    closedir(listing);
    return removed;
}

}  // namespace zezazu
