// SPDX-License-Identifier: Zlib
// Replacing a file through a temporary beside it: what every platform
// shares, the temporaries' names and the thread's last temporary that
// stayed.  The replacement itself is filereplace_posix.cpp (Linux) and
// filereplace_win32.cpp (Windows); see filereplace.h for the side paths and
// the rule of waiting for the disk.

#include "filereplace.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "filereplace_shared.h"

#ifndef _WIN32
#include <pthread.h>
#endif

#ifndef _WIN32
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace zezazu {
namespace replacement {

namespace {

// Temporaries are named after the machine, the process and a counter of its
// own, so that no two writers, in one process or in several, pick the same
// name; the exclusive creation catches a name left over by a process that
// is gone.
std::atomic<unsigned> temporaryCounter{0};
constexpr char kTemporaryPrefix[] = ".zezazu-";
constexpr char kTemporarySuffix[] = ".tmp";

// The path of the last temporary this thread could not remove, for
// TakeLeftoverTemporary; empty when there is none.
thread_local char lastLeftover[4096];

// FNV-1a of the machine's name: the HOST of a temporary's name.
unsigned HashName(const char* name) {
    unsigned hash = 2166136261u;
    for (; *name; ++name) hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619u;
    return hash;
}

#ifdef _WIN32
unsigned ProcessNumber() { return unsigned(GetCurrentProcessId()); }
#else
// The process number, asked of the system once per process: a child made
// by fork asks again (the handler clears it in the child).
std::atomic<unsigned> processNumber{0};

void ForgetProcessNumber() { processNumber.store(0, std::memory_order_relaxed); }

unsigned ProcessNumber() {
    unsigned number = processNumber.load(std::memory_order_relaxed);
    if (number == 0) {
        static const int registered = pthread_atfork(nullptr, nullptr, ForgetProcessNumber);
        (void)registered;
        number = unsigned(getpid());
        processNumber.store(number, std::memory_order_relaxed);
    }
    return number;
}
#endif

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

}  // namespace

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

void NextTemporaryName(char name[TEMPORARY_NAME_BYTES]) {
    std::snprintf(name, TEMPORARY_NAME_BYTES, "%s%08x-%u-%08x%s", kTemporaryPrefix, MachineTag(),
                  ProcessNumber(), temporaryCounter.fetch_add(1, std::memory_order_relaxed),
                  kTemporarySuffix);
}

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

void NoteLeftover(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length < sizeof lastLeftover) std::memcpy(lastLeftover, path, length + 1);
}

}  // namespace replacement

bool TakeLeftoverTemporary(char* name, std::size_t capacity) {
    using replacement::lastLeftover;
    const std::size_t length = std::strlen(lastLeftover);
    if (length == 0 || length >= capacity) return false;
    std::memcpy(name, lastLeftover, length + 1);
    lastLeftover[0] = 0;
    return true;
}

}  // namespace zezazu
