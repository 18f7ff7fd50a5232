// Replacing a file through a temporary beside it: exclusive creation, a
// flush to the device only when an existing file is replaced, rename over
// the target; on failure only the temporary is removed.  See filereplace.h
// for the side paths and the rule of waiting for the disk.

#include "filereplace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "faults.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#endif

namespace zezazu {

namespace {

// Temporaries are named after the machine, the process and a counter of its
// own, so that no two writers, in one process or in several, pick the same
// name; the exclusive creation catches a name left over by a process that
// is gone.
std::atomic<unsigned> temporaryCounter{0};
constexpr int kCreateAttempts = 64;
constexpr char kTemporaryPrefix[] = ".zezazu-";
constexpr char kTemporarySuffix[] = ".tmp";

// The path of the last temporary this thread could not remove, for
// TakeLeftoverTemporary; empty when there is none.
thread_local char lastLeftover[4096];

void NoteLeftover(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length < sizeof lastLeftover) std::memcpy(lastLeftover, path, length + 1);
}

// FNV-1a of the machine's name: the HOST of a temporary's name.
unsigned HashName(const char* name) {
    unsigned hash = 2166136261u;
    for (; *name; ++name) hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619u;
    return hash;
}

unsigned MachineTag() {
    static const unsigned tag = [] {
#ifdef _WIN32
        char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
        DWORD size = sizeof name;
        if (!GetComputerNameA(name, &size)) name[0] = 0;
        return HashName(name);
#else
        struct utsname system;
        return uname(&system) == 0 ? HashName(system.nodename) : 0u;
#endif
    }();
    return tag;
}

unsigned ProcessNumber() {
#ifdef _WIN32
    return unsigned(GetCurrentProcessId());
#else
    return unsigned(getpid());
#endif
}

// The next temporary's own name: ".zezazu-HOST-PID-COUNTER.tmp".
void NextTemporaryName(char name[TEMPORARY_NAME_BYTES]) {
    std::snprintf(name, TEMPORARY_NAME_BYTES, "%s%08x-%u-%08x%s", kTemporaryPrefix, MachineTag(),
                  ProcessNumber(), temporaryCounter.fetch_add(1, std::memory_order_relaxed),
                  kTemporarySuffix);
}

// Where the folder part of `path` ends: the length of the prefix that a
// file name beside it takes, separator included (0 for a bare file name).
std::size_t FolderLength(const char* path) {
    std::size_t length = 0;
    for (std::size_t i = 0; path[i]; ++i) {
#ifdef _WIN32
        if (path[i] == '/' || path[i] == '\\' || path[i] == ':') length = i + 1;
#else
        if (path[i] == '/') length = i + 1;
#endif
    }
    return length;
}

}  // namespace

bool TakeLeftoverTemporary(char* name, std::size_t capacity) {
    const std::size_t length = std::strlen(lastLeftover);
    if (length == 0 || length >= capacity) return false;
    std::memcpy(name, lastLeftover, length + 1);
    lastLeftover[0] = 0;
    return true;
}

#ifdef _WIN32

namespace {

// What the new file takes over from the one it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Whether `target` names something that is not a file on a disk (a device
// such as NUL or a serial port): written in place.
bool IsDevice(const char* target) {
    HANDLE handle = CreateFileA(target, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool device = GetFileType(handle) != FILE_TYPE_DISK;
    CloseHandle(handle);
    return device;
}

// The final file a reparse point leads to, as a plain path of fewer than
// MAX_PATH bytes; false when the system cannot name one.
bool FollowReparsePoint(const char* target, char final[MAX_PATH]) {
    HANDLE handle = CreateFileA(target, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    char path[MAX_PATH + 8];
    const DWORD length = GetFinalPathNameByHandleA(handle, path, sizeof path, 0);
    CloseHandle(handle);
    if (length == 0 || length >= sizeof path) return false;
    const char* plain = std::strncmp(path, "\\\\?\\", 4) == 0 ? path + 4 : path;
    if (std::strncmp(plain, "UNC\\", 4) == 0) return false;
    if (std::strlen(plain) >= MAX_PATH) return false;
    std::strcpy(final, plain);
    return true;
}

// Removes the temporary, twice if it must; `leftover` when it stays.
void RemoveTemporary(REPLACEMENT* replacement) {
    if (!replacement->temporary[0]) return;
    if (std::remove(replacement->temporary) != 0 && std::remove(replacement->temporary) != 0 &&
        GetFileAttributesA(replacement->temporary) != INVALID_FILE_ATTRIBUTES) {
        replacement->leftover = true;
        NoteLeftover(replacement->temporary);
    } else
        replacement->temporary[0] = 0;
}

void Release(REPLACEMENT* replacement) {
    replacement->file = nullptr;
    replacement->state = REPLACEMENT_IDLE;
}

// The failure of a Begin: nothing stays, and the system's reason is kept.
bool Refuse(REPLACEMENT* replacement) {
    const DWORD why = GetLastError();
    RemoveTemporary(replacement);
    Release(replacement);
    replacement->error = why;
    SetLastError(why);
    return false;
}

}  // namespace

bool BeginReplacement(REPLACEMENT* replacement, const char* target) {
    std::memset(replacement, 0, sizeof *replacement);
    // A name too long for the platform could not be removed after a failure,
    // so it is never written.
    if (!target || !target[0] || !std::memchr(target, 0, MAX_PATH)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    std::strcpy(replacement->target, target);

    DWORD attributes = GetFileAttributesA(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (!FollowReparsePoint(target, replacement->target)) return Refuse(replacement);
        attributes = GetFileAttributesA(replacement->target);
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A read-only file is refused, as a "wb" open refuses it.
        if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        replacement->replacing = true;
    } else {
        const DWORD why = GetLastError();
        if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND) {
            if (!IsDevice(replacement->target)) {
                SetLastError(why);
                return false;
            }
        }
    }
    if (IsDevice(replacement->target)) {
        replacement->replacing = false;
        replacement->inPlace = true;
        replacement->file = std::fopen(replacement->target, "wb");
        if (!replacement->file) return false;
        replacement->state = REPLACEMENT_WRITING;
        return true;
    }

    // The temporary's whole path must fit in MAX_PATH bytes: refused, not
    // written some other way, when it does not.
    const std::size_t folder = FolderLength(replacement->target);
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        char leaf[TEMPORARY_NAME_BYTES];
        NextTemporaryName(leaf);
        const std::size_t leafLength = std::strlen(leaf);
        if (folder + leafLength >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        std::memcpy(replacement->temporary, replacement->target, folder);
        std::memcpy(replacement->temporary + folder, leaf, leafLength + 1);
        handle = CreateFileA(ZEZAZU_FAULT_PATH(replacement->temporary, SITE_FILE_CREATE),
                             GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        const DWORD why = GetLastError();
        replacement->temporary[0] = 0;
        if (why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS) continue;
        return false;
    }
    if (handle == INVALID_HANDLE_VALUE) return false;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (descriptor < 0) {
        CloseHandle(handle);
        return Refuse(replacement);
    }
    replacement->file = _fdopen(descriptor, "wb");
    if (!replacement->file) {
        _close(descriptor);
        return Refuse(replacement);
    }
    replacement->state = REPLACEMENT_WRITING;
    return true;
}

bool FinishReplacement(REPLACEMENT* replacement) {
    if (replacement->state != REPLACEMENT_WRITING) return false;
    FILE* file = replacement->file;
    replacement->file = nullptr;
    bool stored = ZEZAZU_FFLUSH(file, SITE_STREAM_FLUSH) == 0;
    // FlushFileBuffers has no form that waits for several files at once:
    // each replacing file is flushed here, before its close.
    if (stored && replacement->replacing) {
        HANDLE handle = reinterpret_cast<HANDLE>(
            _get_osfhandle(ZEZAZU_FAULT_DESCRIPTOR(_fileno(file), SITE_FILE_SYNC)));
        stored = FlushFileBuffers(handle) != 0;
    }
    const bool closed = ZEZAZU_FCLOSE(file, SITE_STREAM_CLOSE) == 0;
    replacement->state = REPLACEMENT_FINISHED;
    if (stored && closed) return true;
    const DWORD why = GetLastError();
    if (!replacement->inPlace) RemoveTemporary(replacement);
    Release(replacement);
    replacement->error = why;
    SetLastError(why);
    return false;
}

void CommitReplacements(REPLACEMENT* const* replacements, std::size_t count, bool* results) {
    for (std::size_t i = 0; i < count; ++i) {
        REPLACEMENT* replacement = replacements[i];
        bool done = replacement && replacement->state == REPLACEMENT_FINISHED;
        if (done && !replacement->inPlace) {
            // Attributes of the old file that the new one keeps; set before
            // the move, which keeps the moved file's own.
            if (replacement->replacing) {
                const DWORD old = GetFileAttributesA(replacement->target);
                if (old != INVALID_FILE_ATTRIBUTES && (old & kKeptAttributes))
                    SetFileAttributesA(replacement->temporary, old & kKeptAttributes);
            }
            const DWORD flags =
                MOVEFILE_REPLACE_EXISTING | (replacement->replacing ? MOVEFILE_WRITE_THROUGH : 0);
            done = MoveFileExA(ZEZAZU_FAULT_PATH(replacement->temporary, SITE_FILE_RENAME),
                               replacement->target, flags) != 0;
            if (done) {
                replacement->temporary[0] = 0;
            } else {
                const DWORD why = GetLastError();
                RemoveTemporary(replacement);
                replacement->error = why;
                SetLastError(why);
            }
        }
        if (replacement) Release(replacement);
        if (results) results[i] = done;
    }
}

bool EndReplacement(REPLACEMENT* replacement, bool keep) {
    if (replacement->state == REPLACEMENT_IDLE) return false;
    if (!keep) {
        if (replacement->file) ZEZAZU_FCLOSE(replacement->file, SITE_STREAM_CLOSE);
        if (!replacement->inPlace) RemoveTemporary(replacement);
        Release(replacement);
        return false;
    }
    if (replacement->state == REPLACEMENT_WRITING && !FinishReplacement(replacement)) return false;
    bool committed = false;
    CommitReplacements(&replacement, 1, &committed);
    return committed;
}

void RemoveTemporaryNow(const REPLACEMENT* replacement) {
    if (replacement->state != REPLACEMENT_IDLE && !replacement->inPlace &&
        replacement->temporary[0])
        DeleteFileA(replacement->temporary);
}

bool LeftoverTemporary(const REPLACEMENT* replacement, char* name, std::size_t capacity) {
    if (!replacement->leftover || !replacement->temporary[0]) return false;
    const std::size_t length = std::strlen(replacement->temporary);
    if (length >= capacity) return false;
    std::memcpy(name, replacement->temporary, length + 1);
    return true;
}

#else  // Linux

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

// Closes what the replacement holds and ends it; the system's reason for a
// failure survives.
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

bool Refuse(REPLACEMENT* replacement) {
    const int why = errno;
    RemoveTemporary(replacement);
    Release(replacement);
    replacement->error = why;
    errno = why;
    return false;
}

// A device or a FIFO, opened as it is: without waiting for a FIFO's reader
// (none: a failure at once), without creating or truncating anything, and
// only if it still is no regular file or folder once open.
bool OpenInPlace(REPLACEMENT* replacement) {
    replacement->inPlace = true;
    const int descriptor = openat(replacement->folder, replacement->target,
                                  O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return Refuse(replacement);
    struct stat status;
    int flags = 0;
    if (fstat(descriptor, &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) ||
        (flags = fcntl(descriptor, F_GETFL)) < 0 ||
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) errno = EBUSY;
        const int why = errno;
        close(descriptor);
        errno = why;
        return Refuse(replacement);
    }
    replacement->file = fdopen(descriptor, "wb");
    if (!replacement->file) {
        const int why = errno;
        close(descriptor);
        errno = why;
        return Refuse(replacement);
    }
    replacement->state = REPLACEMENT_WRITING;
    return true;
}

// The new file takes the earlier one's owner, group and mode.  Done after the
// last write: a write by a process without the privilege clears set-id bits.
// The owner and group go first, since changing them clears set-id bits too,
// which the mode then restores.  Either may be refused to a user who does
// not own the file; the write goes on all the same.
void TakeOverOwnerAndMode(const REPLACEMENT* replacement, int descriptor) {
    const int reason = errno;  // a refusal here is no reason of the write's
    if (replacement->owner != unsigned(geteuid()) || replacement->group != unsigned(getegid()))
        (void)fchown(descriptor, uid_t(replacement->owner), gid_t(replacement->group));
    (void)fchmod(descriptor, mode_t(replacement->mode));
    errno = reason;
}

// A flush that the file system does not do (EINVAL and the like) is not a
// failure: the data stands as the kernel keeps it.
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
    if (!target || !target[0] || !std::memchr(target, 0, MAX_PATH)) {
        errno = ENAMETOOLONG;
        return false;
    }
    struct stat status;
    bool exists = false;
    if (!FindFinalTarget(replacement, target, &status, &exists)) return Refuse(replacement);
    if (exists) {
        if (S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            return Refuse(replacement);
        }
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

    int descriptor = -1;
    for (int attempt = 0; attempt < kCreateAttempts && descriptor < 0; ++attempt) {
        NextTemporaryName(replacement->temporary);
        descriptor = openat(replacement->folder,
                            ZEZAZU_FAULT_PATH(replacement->temporary, SITE_FILE_CREATE),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST) break;
    }
    if (descriptor < 0) {
        // Nothing of ours under that name.
        replacement->temporary[0] = 0;
        return Refuse(replacement);
    }
    replacement->file = fdopen(descriptor, "wb");
    if (!replacement->file) {
        const int why = errno;
        close(descriptor);
        errno = why;
        return Refuse(replacement);
    }
    replacement->state = REPLACEMENT_WRITING;
    return true;
}

bool FinishReplacement(REPLACEMENT* replacement) {
    if (replacement->state != REPLACEMENT_WRITING) return false;
    FILE* file = replacement->file;
    replacement->file = nullptr;
    bool stored = ZEZAZU_FFLUSH(file, SITE_STREAM_FLUSH) == 0;
    if (stored && replacement->replacing) {
        TakeOverOwnerAndMode(replacement, fileno(file));
        // Kept for the flush at the commit, after the close.
        replacement->descriptor = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
        stored = replacement->descriptor >= 0;
    }
    const int why = errno;
    const bool closed = ZEZAZU_FCLOSE(file, SITE_STREAM_CLOSE) == 0;
    if (!stored) errno = why;
    replacement->state = REPLACEMENT_FINISHED;
    if (stored && closed) return true;
    if (replacement->inPlace) {
        Release(replacement);
        replacement->error = errno;
        return false;
    }
    return Refuse(replacement);
}

namespace {

// Flushes the temporaries of the group that replace an existing file:
// one alone by its own fsync, several by one syncfs per file system, and
// where that reports an error, each by its own fsync so that only the
// failed ones fail.  Clears ok[i] of each that could not be flushed.
void FlushTemporaries(REPLACEMENT* const* group, std::size_t count, bool* ok) {
    std::size_t replacing = 0;
    for (std::size_t i = 0; i < count; ++i) replacing += ok[i] && group[i]->replacing;
    if (replacing == 0) return;
    if (replacing == 1) {
        for (std::size_t i = 0; i < count; ++i)
            if (ok[i] && group[i]->replacing)
                if (!(ok[i] = fsync(ZEZAZU_FAULT_DESCRIPTOR(group[i]->descriptor, SITE_FILE_SYNC)) == 0))
                    group[i]->error = errno;
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        struct stat status;
        if (!ok[i] || !group[i]->replacing) continue;
        if (fstat(group[i]->descriptor, &status) != 0) {
            ok[i] = false;
            group[i]->error = errno;
            continue;
        }
        group[i]->device = status.st_dev;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!ok[i] || !group[i]->replacing) continue;
        bool first = true;
        for (std::size_t j = 0; j < i && first; ++j)
            first = !(ok[j] && group[j]->replacing && group[j]->device == group[i]->device);
        if (!first) continue;
        if (syncfs(ZEZAZU_FAULT_DESCRIPTOR(group[i]->descriptor, SITE_FILE_SYNC)) == 0) continue;
        for (std::size_t j = i; j < count; ++j)
            if (ok[j] && group[j]->replacing && group[j]->device == group[i]->device &&
                !(ok[j] = fsync(ZEZAZU_FAULT_DESCRIPTOR(group[j]->descriptor, SITE_FILE_SYNC)) == 0))
                group[j]->error = errno;
    }
}

// After the renames: flushes each folder in which an existing file was
// replaced, once.  Clears ok[i] for each replacement whose folder could not
// be flushed (the new file is in place all the same).
void FlushFolders(REPLACEMENT* const* group, std::size_t count, bool* ok) {
    std::size_t replacing = 0;
    for (std::size_t i = 0; i < count; ++i) replacing += ok[i] && group[i]->replacing;
    if (replacing == 0) return;
    if (replacing > 1) {
        for (std::size_t i = 0; i < count; ++i) {
            struct stat status;
            if (!ok[i] || !group[i]->replacing) continue;
            if (fstat(group[i]->folder, &status) == 0) {
                group[i]->device = status.st_dev;
                group[i]->folderInode = status.st_ino;
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!ok[i] || !group[i]->replacing) continue;
        bool first = true;
        for (std::size_t j = 0; j < i && first; ++j)
            first = !(ok[j] && group[j]->replacing && group[j]->device == group[i]->device &&
                      group[j]->folderInode == group[i]->folderInode);
        if (!first) continue;
        if (FlushFolder(group[i])) continue;
        const int why = errno;
        for (std::size_t j = i; j < count; ++j)
            if (ok[j] && group[j]->replacing && group[j]->device == group[i]->device &&
                group[j]->folderInode == group[i]->folderInode) {
                ok[j] = false;
                group[j]->error = why;
            }
        errno = why;
    }
}

}  // namespace

void CommitReplacements(REPLACEMENT* const* replacements, std::size_t count, bool* results) {
    // Entries that are not finished are left as they are; every finished
    // one is committed or fails, and is ended.
    auto finished = [&](std::size_t i) {
        return replacements[i] && replacements[i]->state == REPLACEMENT_FINISHED;
    };
    for (std::size_t i = 0; i < count; ++i) results[i] = finished(i);
    FlushTemporaries(replacements, count, results);
    for (std::size_t i = 0; i < count; ++i) {
        REPLACEMENT* replacement = replacements[i];
        if (!finished(i) || replacement->inPlace) continue;
        if (results[i] && renameat(replacement->folder,
                                   ZEZAZU_FAULT_PATH(replacement->temporary, SITE_FILE_RENAME),
                                   replacement->folder, replacement->target) == 0) {
            replacement->temporary[0] = 0;
            continue;
        }
        // A member that failed its flush keeps that reason; one that fails
        // here, the rename's.
        if (results[i]) replacement->error = errno;
        results[i] = false;
        const int why = replacement->error;
        RemoveTemporary(replacement);
        errno = why;
    }
    FlushFolders(replacements, count, results);
    for (std::size_t i = 0; i < count; ++i)
        if (finished(i)) Release(replacements[i]);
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

// Reads a number at *at and moves past it: exactly `digits` hex digits, or
// 1 to `digits` decimal ones; false when they are not there.
bool ReadNumber(const char** at, int digits, bool hex, unsigned long* value) {
    *value = 0;
    int count = 0;
    for (const char* p = *at; count < digits; ++p, ++count) {
        const char c = *p;
        unsigned digit;
        if (c >= '0' && c <= '9') digit = unsigned(c - '0');
        else if (hex && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
        else break;
        *value = *value * (hex ? 16 : 10) + digit;
    }
    if (count == 0 || (hex && count != digits)) return false;
    *at += count;
    return true;
}

// Whether `name` is a temporary's: ".zezazu-HOST-PID-COUNTER.tmp".
bool ParseTemporaryName(const char* name, unsigned* host, unsigned long* process) {
    const std::size_t prefix = sizeof kTemporaryPrefix - 1;
    if (std::strncmp(name, kTemporaryPrefix, prefix) != 0) return false;
    const char* at = name + prefix;
    unsigned long value, counter;
    if (!ReadNumber(&at, 8, true, &value) || *at++ != '-') return false;
    *host = unsigned(value);
    if (!ReadNumber(&at, 10, false, process) || *at++ != '-') return false;
    if (!ReadNumber(&at, 8, true, &counter)) return false;
    return std::strcmp(at, kTemporarySuffix) == 0;
}

constexpr time_t kStaleAfterSeconds = 60;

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
        // A process of that number runs (EPERM: someone else's): it may be
        // writing the file still.
        if (kill(pid_t(process), 0) == 0 || errno != ESRCH) continue;
        struct stat status;
        if (fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || now - status.st_mtime <= kStaleAfterSeconds)
            continue;
        if (unlinkat(descriptor, entry->d_name, 0) == 0) ++removed;
    }
    closedir(listing);
    return removed;
}

#endif

}  // namespace zezazu
