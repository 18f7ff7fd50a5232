// Replacing a file through a temporary beside it: exclusive creation, flush
// to the device, rename over the target; on failure only the temporary is
// removed.  See filereplace.h for the cases written in place.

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
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

namespace zezazu {

namespace {

// Removes a file this module created (or, in place, the target it truncated).
// The reason of the failure that led here stays in errno (and on Windows in
// the last-error code) whatever the removal does.
void RemoveFile(const char* name) {
    const int reason = errno;
#ifdef _WIN32
    const DWORD lastError = GetLastError();
#endif
    std::remove(name);
    errno = reason;
#ifdef _WIN32
    SetLastError(lastError);
#endif
}


// Temporaries are named after the process and a counter of its own, so that
// no two writers, in one process or in several, pick the same name; the
// exclusive creation catches a name left over by a process that is gone.
std::atomic<unsigned> temporaryCounter{0};
constexpr int kCreateAttempts = 64;

// Where the directory part of `path` ends: the length of the prefix that a
// file name beside it takes, separator included (0 for a bare file name).
std::size_t DirectoryLength(const char* path) {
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

// Writes the next temporary name beside `target` into `name`; false when it
// would not fit in MAX_PATH bytes.
bool NextTemporaryName(const char* target, unsigned process, char* name) {
    const std::size_t directory = DirectoryLength(target);
    char leaf[48];
    std::snprintf(leaf, sizeof leaf, ".zezazu-%u-%u.tmp", process,
                  temporaryCounter.fetch_add(1, std::memory_order_relaxed));
    const std::size_t leafLength = std::strlen(leaf);
    if (directory + leafLength >= MAX_PATH) return false;
    std::memcpy(name, target, directory);
    std::memcpy(name + directory, leaf, leafLength + 1);
    return true;
}

// The plain "wb" stream of a write in place.
bool OpenInPlace(REPLACEMENT* replacement) {
    replacement->temporary[0] = 0;
    replacement->file = std::fopen(replacement->target, "wb");
    if (!replacement->file) return false;
    // Only a regular file is removed after a failure: never a device or a
    // pipe that the name happens to denote.
    struct stat status;
    replacement->removable =
        fstat(fileno(replacement->file), &status) == 0 && S_ISREG(status.st_mode);
    return true;
}

#ifdef _WIN32

// What the new file takes over from the one it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Whether the existing `target` is a single-linked file on a disk, which a
// rename can replace.
bool IsPlainDiskFile(const char* target) {
    HANDLE handle = CreateFileA(target, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool plain = GetFileType(handle) == FILE_TYPE_DISK &&
                 GetFileInformationByHandle(handle, &information) &&
                 information.nNumberOfLinks <= 1;
    CloseHandle(handle);
    return plain;
}

#endif

}  // namespace

bool BeginReplacement(REPLACEMENT* replacement, const char* target) {
    std::memset(replacement, 0, sizeof *replacement);
    // A name too long for the platform could not be removed after a failure,
    // so it is never written.
    if (!target || !target[0] || !std::memchr(target, 0, MAX_PATH)) return false;
    std::strcpy(replacement->target, target);

#ifdef _WIN32
    bool exists = false;
    const DWORD attributes = GetFileAttributesA(target);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        exists = true;
        // A read-only file is refused, as a "wb" open refuses it.
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            return OpenInPlace(replacement);
        if (!IsPlainDiskFile(target)) return OpenInPlace(replacement);
    } else {
        const DWORD why = GetLastError();
        if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND)
            return OpenInPlace(replacement);
    }

    const unsigned process = unsigned(GetCurrentProcessId());
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        if (!NextTemporaryName(replacement->target, process, replacement->temporary))
            return OpenInPlace(replacement);
        handle = CreateFileA(ZEZAZU_FAULT_PATH(replacement->temporary, SITE_FILE_CREATE),
                             GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        const DWORD why = GetLastError();
        if (why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS) continue;
        if (why == ERROR_ACCESS_DENIED && exists) return OpenInPlace(replacement);
        return false;
    }
    if (handle == INVALID_HANDLE_VALUE) return false;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (descriptor < 0) {
        CloseHandle(handle);
        RemoveFile(replacement->temporary);
        return false;
    }
    replacement->file = _fdopen(descriptor, "wb");
    if (!replacement->file) {
        _close(descriptor);
        RemoveFile(replacement->temporary);
        return false;
    }
    return true;
#else
    struct stat status;
    bool exists = false;
    if (lstat(target, &status) == 0) {
        if (S_ISLNK(status.st_mode)) {
            // The link's final target is replaced; the link stays.  A dangling
            // link, a loop, or a final name too long: written through the
            // link, in place.
            char resolved[PATH_MAX];
            if (!realpath(target, resolved) || std::strlen(resolved) >= MAX_PATH ||
                stat(resolved, &status) != 0)
                return OpenInPlace(replacement);
            std::strcpy(replacement->target, resolved);
        }
        exists = true;
        if (!S_ISREG(status.st_mode) || status.st_nlink > 1) return OpenInPlace(replacement);
        // A file that is not writable is refused, as a "wb" open refuses it;
        // the rename needs only the directory's permission.
        if (faccessat(AT_FDCWD, replacement->target, W_OK, AT_EACCESS) != 0) return false;
    } else if (errno != ENOENT) {
        return OpenInPlace(replacement);
    }

    const unsigned process = unsigned(getpid());
    int descriptor = -1;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        if (!NextTemporaryName(replacement->target, process, replacement->temporary))
            return OpenInPlace(replacement);
        descriptor = open(ZEZAZU_FAULT_PATH(replacement->temporary, SITE_FILE_CREATE), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) break;
        if (errno == EEXIST) continue;
        if ((errno == EACCES || errno == EPERM) && exists) return OpenInPlace(replacement);
        return false;
    }
    if (descriptor < 0) return false;
    if (exists) {
        // Taken over once the data is written (see TakeOverOwnerAndMode).
        replacement->earlier = true;
        replacement->mode = unsigned(status.st_mode & 07777);
        replacement->owner = unsigned(status.st_uid);
        replacement->group = unsigned(status.st_gid);
    }
    replacement->file = fdopen(descriptor, "wb");
    if (!replacement->file) {
        close(descriptor);
        RemoveFile(replacement->temporary);
        return false;
    }
    return true;
#endif
}

namespace {

#ifndef _WIN32
// The new file takes the earlier one's owner, group and mode.  Done after the
// last write: a write by a process without the privilege clears set-id bits.
// The owner and group go first, since changing them clears set-id bits too,
// which the mode then restores.  Either may be refused to a user who does
// not own the file; the write goes on all the same.
void TakeOverOwnerAndMode(const REPLACEMENT* replacement, int descriptor) {
    if (!replacement->earlier) return;
    const int reason = errno;  // a refusal here is no reason of the write's
    if (replacement->owner != unsigned(geteuid()) || replacement->group != unsigned(getegid()))
        (void)fchown(descriptor, uid_t(replacement->owner), gid_t(replacement->group));
    (void)fchmod(descriptor, mode_t(replacement->mode));
    errno = reason;
}
#endif

// Flushes what the stream holds and then the file itself to the device.
bool SyncToDevice(const REPLACEMENT* replacement) {
    FILE* file = replacement->file;
    if (ZEZAZU_FFLUSH(file, SITE_STREAM_FLUSH) != 0) return false;
#ifdef _WIN32
    HANDLE handle = reinterpret_cast<HANDLE>(
        _get_osfhandle(ZEZAZU_FAULT_DESCRIPTOR(_fileno(file), SITE_FILE_SYNC)));
    return FlushFileBuffers(handle) != 0;
#else
    TakeOverOwnerAndMode(replacement, fileno(file));
    return fsync(ZEZAZU_FAULT_DESCRIPTOR(fileno(file), SITE_FILE_SYNC)) == 0;
#endif
}

bool RenameOverTarget(const REPLACEMENT* replacement) {
#ifdef _WIN32
    // Attributes of the old file that the new one keeps; set before the
    // move, which keeps the moved file's own.
    const DWORD old = GetFileAttributesA(replacement->target);
    if (old != INVALID_FILE_ATTRIBUTES && (old & kKeptAttributes))
        SetFileAttributesA(replacement->temporary, old & kKeptAttributes);
    return MoveFileExA(ZEZAZU_FAULT_PATH(replacement->temporary, SITE_FILE_RENAME),
                       replacement->target,
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(ZEZAZU_FAULT_PATH(replacement->temporary, SITE_FILE_RENAME),
                       replacement->target) == 0;
#endif
}

// Linux: makes the rename itself durable.  A directory that cannot be opened
// for reading, or a file system that does not flush directories (EINVAL),
// is not a failure of the write: the rename stands as the kernel keeps it.
bool SyncDirectory(const char* target) {
#ifdef _WIN32
    (void)target;  // MOVEFILE_WRITE_THROUGH returns after the move is on disk
    return true;
#else
    char directory[MAX_PATH];
    const std::size_t length = DirectoryLength(target);
    if (length == 0) {
        std::strcpy(directory, ".");
    } else {
        std::memcpy(directory, target, length);
        directory[length] = 0;
    }
    const int descriptor = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return true;
    bool synced = true;
    if (fsync(ZEZAZU_FAULT_DESCRIPTOR(descriptor, SITE_DIR_SYNC)) != 0)
        synced = errno == EINVAL || errno == ENOTSUP || errno == EROFS;
    close(descriptor);
    return synced;
#endif
}

}  // namespace

bool EndReplacement(REPLACEMENT* replacement, bool keep) {
    if (!replacement->file) return false;
    const bool inPlace = replacement->temporary[0] == 0;
    // In place the stream's last bytes reach the file at the close; a device
    // or a pipe is not flushed to a disk.
    bool stored = keep && (inPlace ? true : SyncToDevice(replacement));
    const bool closed = ZEZAZU_FCLOSE(replacement->file, SITE_STREAM_CLOSE) == 0;
    replacement->file = nullptr;
    stored = stored && closed;

    if (inPlace) {
        if (!stored && replacement->removable) RemoveFile(replacement->target);
        return stored;
    }
    if (!stored || !RenameOverTarget(replacement)) {
        RemoveFile(replacement->temporary);
        return false;
    }
    return SyncDirectory(replacement->target);
}

}  // namespace zezazu
