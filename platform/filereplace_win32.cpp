// SPDX-License-Identifier: Zlib
// The replacement on Windows: a temporary beside the target, created
// exclusively with the earlier file's access list (so that no one may read
// the new contents whom the earlier file kept out), flushed only when it
// replaces an existing file, moved over the target with MoveFileExA.  See
// filereplace.h.

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "faults.h"
#include "filereplace.h"
#include "filereplace_shared.h"

namespace zezazu {

using namespace replacement;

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

// The earlier file's access list, as a self-relative security descriptor
// that CreateFileA takes (to be freed with std::free).  Null with true when
// its file system keeps none (FAT: nothing to take over); false, with the
// system's reason, when it cannot be read.
bool ReadAccessList(const char* target, PSECURITY_DESCRIPTOR* descriptor) {
    *descriptor = nullptr;
    DWORD size = 0;
    if (GetFileSecurityA(target, DACL_SECURITY_INFORMATION, nullptr, 0, &size) || size == 0) {
        const DWORD why = GetLastError();
        return why == ERROR_NOT_SUPPORTED || why == ERROR_INVALID_FUNCTION;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        void* block = std::malloc(size);
        if (!block) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        DWORD needed = 0;
        if (GetFileSecurityA(target, DACL_SECURITY_INFORMATION, block, size, &needed)) {
            *descriptor = block;
            return true;
        }
        const DWORD why = GetLastError();
        std::free(block);
        if (why != ERROR_INSUFFICIENT_BUFFER || needed <= size) {
            SetLastError(why);
            return false;
        }
        size = needed;  // the list grew meanwhile
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
}

// Removes the temporary, twice if it must; `leftover` when it stays.
void RemoveTemporary(REPLACEMENT* replacement) {
    if (!replacement->temporary[0]) return;
    if (std::remove(replacement->temporary) != 0 && std::remove(replacement->temporary) != 0 &&
        GetFileAttributesA(replacement->temporary) != INVALID_FILE_ATTRIBUTES) {
        replacement->leftover = true;
        NoteLeftover(replacement->temporary);
    } else {
        replacement->temporary[0] = 0;
    }
}

void Release(REPLACEMENT* replacement) {
    replacement->file = nullptr;
    replacement->state = REPLACEMENT_IDLE;
}

// The failure of this replacement, for `why`: nothing of it stays, and the
// reason is its own and the thread's.
bool Fail(REPLACEMENT* replacement, DWORD why) {
    if (!replacement->inPlace) RemoveTemporary(replacement);
    Release(replacement);
    replacement->error = why;
    SetLastError(why);
    return false;
}

bool Refuse(REPLACEMENT* replacement) { return Fail(replacement, GetLastError()); }

}  // namespace

bool BeginReplacement(REPLACEMENT* replacement, const char* target) {
    std::memset(replacement, 0, sizeof *replacement);
    // A name too long for the platform could not be removed after a failure,
    // so it is never written.
    if (!target || !target[0] || !std::memchr(target, 0, MAX_PATH))
        return Fail(replacement, ERROR_FILENAME_EXCED_RANGE);
    std::strcpy(replacement->target, target);

    DWORD attributes = GetFileAttributesA(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (!FollowReparsePoint(target, replacement->target)) return Refuse(replacement);
        attributes = GetFileAttributesA(replacement->target);
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A read-only file is refused, as a "wb" open refuses it.
        if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
            return Fail(replacement, ERROR_ACCESS_DENIED);
        replacement->replacing = true;
    } else {
        const DWORD why = GetLastError();
        if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND &&
            !IsDevice(replacement->target))
            return Fail(replacement, why);
    }
    if (IsDevice(replacement->target)) {
        replacement->replacing = false;
        replacement->inPlace = true;
        replacement->file = std::fopen(replacement->target, "wb");
        if (!replacement->file) return Refuse(replacement);
        replacement->state = REPLACEMENT_WRITING;
        return true;
    }

    // The temporary is born with the earlier file's access list: no one
    // reads the new contents, while they are written or after, whom the
    // earlier file kept out.  A new name takes its folder's inheritance,
    // as any new file does.
    PSECURITY_DESCRIPTOR access = nullptr;
    if (replacement->replacing && !ReadAccessList(replacement->target, &access))
        return Refuse(replacement);
    SECURITY_ATTRIBUTES security = {sizeof security, access, FALSE};

    // The temporary's whole path must fit in MAX_PATH bytes: refused, not
    // written some other way, when it does not.
    const std::size_t folder = FolderLength(replacement->target);
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD why = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        char leaf[TEMPORARY_NAME_BYTES];
        NextTemporaryName(leaf);
        const std::size_t leafLength = std::strlen(leaf);
        if (folder + leafLength >= MAX_PATH) {
            why = ERROR_FILENAME_EXCED_RANGE;
            break;
        }
        std::memcpy(replacement->temporary, replacement->target, folder);
        std::memcpy(replacement->temporary + folder, leaf, leafLength + 1);
        handle = CreateFileA(ZEZAZU_FAULT_PATH(replacement->temporary, SITE_FILE_CREATE),
                             GENERIC_WRITE, 0, access ? &security : nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        why = GetLastError();
        replacement->temporary[0] = 0;  // nothing of ours under that name
        if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) break;
    }
    std::free(access);
    if (handle == INVALID_HANDLE_VALUE) return Fail(replacement, why);
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (descriptor < 0) {
        why = GetLastError();
        CloseHandle(handle);
        return Fail(replacement, why ? why : ERROR_TOO_MANY_OPEN_FILES);
    }
    replacement->file = _fdopen(descriptor, "wb");
    if (!replacement->file) {
        why = GetLastError();
        _close(descriptor);
        return Fail(replacement, why ? why : ERROR_NOT_ENOUGH_MEMORY);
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
    DWORD why = stored ? 0 : GetLastError();
    const bool closed = ZEZAZU_FCLOSE(file, SITE_STREAM_CLOSE) == 0;
    replacement->state = REPLACEMENT_FINISHED;
    if (stored && closed) return true;
    if (stored) why = GetLastError();
    return Fail(replacement, why ? why : ERROR_WRITE_FAULT);
}

void CommitReplacements(REPLACEMENT* const* replacements, std::size_t count, bool* results) {
    for (std::size_t i = 0; i < count; ++i) {
        REPLACEMENT* replacement = replacements[i];
        bool done = replacement && replacement->state == REPLACEMENT_FINISHED;
        if (done && !replacement->inPlace) {
            // Attributes of the old file that the new one keeps; set before
            // the move, which keeps the moved file's own.  One that cannot
            // be kept fails the replacement; an earlier file gone meanwhile
            // has nothing to keep.
            DWORD why = 0;
            if (replacement->replacing) {
                const DWORD old = GetFileAttributesA(replacement->target);
                if (old == INVALID_FILE_ATTRIBUTES) {
                    why = GetLastError();
                    if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) why = 0;
                } else if ((old & kKeptAttributes) &&
                           !SetFileAttributesA(replacement->temporary, old & kKeptAttributes)) {
                    why = GetLastError();
                }
            }
            const DWORD flags =
                MOVEFILE_REPLACE_EXISTING | (replacement->replacing ? MOVEFILE_WRITE_THROUGH : 0);
            if (why == 0 &&
                !MoveFileExA(ZEZAZU_FAULT_PATH(replacement->temporary, SITE_FILE_RENAME),
                             replacement->target, flags))
                why = GetLastError();
            done = why == 0;
            if (done) {
                replacement->temporary[0] = 0;
                replacement->error = 0;
            } else {
                RemoveTemporary(replacement);
                replacement->error = why;
                SetLastError(why);
            }
        }
        if (done && replacement->inPlace) replacement->error = 0;
        if (replacement && replacement->state == REPLACEMENT_FINISHED) Release(replacement);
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
    if (!committed) SetLastError(replacement->error);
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

}  // namespace zezazu
