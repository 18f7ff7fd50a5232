// SPDX-License-Identifier: Zlib
// The Windows host test: loads zezazu32.dll the way a host application does
// and checks, under a real Windows loader and kernel,
//   - the export directory: every export by name and by ordinal, at the same
//     address, with no decorated names;
//   - the calling convention (32-bit): every export removes its own
//     arguments, and works whatever the alignment of the stack it is called
//     on; x86-64 has one convention, in which the caller owns the stack;
//   - the extension and the version;
//   - probe, read and write of every file of the suite, compared byte for
//     byte with what the native build made of the same files (the dumps of
//     zezazu_native_dump), every handle freed with the real GlobalFree;
//   - failures: null or 0, no file left behind by a failed write;
//   - replacing an earlier file: a refused or failed write leaves it as it
//     was, a successful one replaces it whole, no temporary is left;
//   - the side paths that apply on Windows: a hard-linked target, the
//     temporary's path at 259, 260 and 261 bytes, and the group commit of
//     the replacement module (from the static library), each member with
//     its own reason;
//   - a private file's access list, kept by the temporary from its creation
//     and by the new file;
//   - the Win32 code each export leaves for GetLastError();
//   - drawing: DibBlt into a memory DC over a 32-bit DIB section, under a
//     palette realized by RealizeWindowPalette, read back pixel by pixel.
// DibBlt and the palette functions are not exports: they come from the
// static library of the same sources.  The same program is built for the
// 32-bit and the 64-bit DLL.
//
//   zezazu_host SUITE_DIR REFERENCE_DIR WORK_DIR
//
// Prints each failed check, then "N passed, N failed" over the cases; exits
// 1 when any case failed.

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dibbytes.h"
#include "dibkit.h"
#include "filereplace.h"
#include "zezazu32.h"

namespace {

// ---- cases and checks ----

int casesPassed = 0;
int casesFailed = 0;
int checksFailed = 0;
std::string caseName;

void BeginCase(const std::string& name) {
    caseName = name;
    checksFailed = 0;
}

void EndCase() {
    if (checksFailed == 0) {
        ++casesPassed;
    } else {
        ++casesFailed;
        std::printf("FAILED %s\n", caseName.c_str());
    }
}

bool Check(bool ok, const char* format, ...) {
    if (!ok) {
        ++checksFailed;
        std::printf("  %s: ", caseName.c_str());
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
        std::printf("\n");
    }
    return ok;
}

// ---- files ----

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    bytes->clear();
    unsigned char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        bytes->insert(bytes->end(), buffer, buffer + got);
    }
    bool ok = std::ferror(in) == 0;
    std::fclose(in);
    return ok;
}

bool WriteWholeFile(const std::string& path, const char* text) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = std::fputs(text, out) >= 0;
    return std::fclose(out) == 0 && ok;
}

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ---- the DLL ----

struct EXPORTENTRY {
    const char* name;
    WORD ordinal;
    int argumentBytes;
};

const EXPORTENTRY exportTable[] = {
    {"DllEntryPoint", 1, 12},         {"PNGGetFileExtension", 2, 0},
    {"PNGGetLibraryVersion", 3, 0},   {"PNGGetFileInformation", 4, 4},
    {"PNGReadGraphicFile", 5, 4},     {"PNGWriteGraphicFile", 6, 8},
};
enum { EXPORT_COUNT = sizeof exportTable / sizeof exportTable[0] };

HMODULE library = nullptr;
FARPROC exportAddress[EXPORT_COUNT];

enum { ENTRY_POINT, GET_EXTENSION, GET_VERSION, GET_INFORMATION, READ_FILE, WRITE_FILE };

// Arguments and results cross as pointer-sized integers: handles and
// pointers whole, 16- and 32-bit values widened.
typedef std::uintptr_t ARG;

#if defined(__i386__)
// Calls `function` with `count` 32-bit arguments pushed right to left on a
// stack first moved down by `skew` bytes, and returns its 32-bit result.
// `*removed` receives the bytes of arguments that the function took off the
// stack itself: all of them for WINAPI (__stdcall), none for __cdecl.
DWORD CallSkewed(FARPROC function, const ARG* arguments, int count, int skew,
                 int* removed) {
    DWORD result;
    int left = count;
    int moved = skew;
    asm volatile(
        "movl %%esp, %%ebx\n\t"
        "subl %%edx, %%esp\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "decl %%ecx\n\t"
        "pushl (%%edi,%%ecx,4)\n\t"
        "jmp 1b\n"
        "2:\n\t"
        "call *%%esi\n\t"
        "movl %%ebx, %%ecx\n\t"
        "subl %%esp, %%ecx\n\t"
        "movl %%ebx, %%esp\n\t"
        : "=a"(result), "+c"(left), "+d"(moved)
        : "S"(function), "D"(arguments)
        : "ebx", "memory", "cc");
    // `left` now holds the bytes still on the stack after the call.
    *removed = skew + 4 * count - left;
    return result;
}

// Every call into the DLL goes through here, on a stack whose alignment
// rotates through 0, 4, 8 and 12 bytes below the compiler's own, and checks
// that the callee removed its arguments.
const bool kStackChecks = true;
int nextSkew = 0;

ARG CallExport(int index, std::initializer_list<ARG> arguments, int skew = -1) {
    if (skew < 0) {
        skew = nextSkew;
        nextSkew = (nextSkew + 4) % 16;
    }
    int removed = 0;
    DWORD result = CallSkewed(exportAddress[index], arguments.begin(),
                              int(arguments.size()), skew, &removed);
    Check(removed == exportTable[index].argumentBytes,
          "%s removed %d bytes of arguments, not %d", exportTable[index].name, removed,
          exportTable[index].argumentBytes);
    return result;
}
#else
// x86-64: each export is called through its own declared type, so that its
// arguments go in the registers they belong in and its result comes back at
// its own width.  There is no stack to skew (the convention keeps it 16-byte
// aligned at every call) and the caller removes any stack arguments itself.
const bool kStackChecks = false;

template <typename FUNCTION>
FUNCTION As(FARPROC address) {
    return reinterpret_cast<FUNCTION>(reinterpret_cast<void (*)(void)>(address));
}

ARG CallExport(int index, std::initializer_list<ARG> arguments, int /*skew*/ = -1) {
    const ARG* a = arguments.begin();
    const FARPROC f = exportAddress[index];
    const int count = int(arguments.size());
    if (!Check(count * 4 == exportTable[index].argumentBytes, "%s called with %d arguments",
               exportTable[index].name, count)) {
        return 0;
    }
    switch (index) {
    case ENTRY_POINT:
        return ARG(As<decltype(&DllEntryPoint)>(f)(reinterpret_cast<HINSTANCE>(a[0]),
                                                   DWORD(a[1]), reinterpret_cast<LPVOID>(a[2])));
    case GET_EXTENSION:
        return reinterpret_cast<ARG>(As<decltype(&PNGGetFileExtension)>(f)());
    case GET_VERSION:
        return ARG(As<decltype(&PNGGetLibraryVersion)>(f)());
    case GET_INFORMATION:
        return reinterpret_cast<ARG>(
            As<decltype(&PNGGetFileInformation)>(f)(reinterpret_cast<const char*>(a[0])));
    case READ_FILE:
        return reinterpret_cast<ARG>(
            As<decltype(&PNGReadGraphicFile)>(f)(reinterpret_cast<const char*>(a[0])));
    case WRITE_FILE:
        return ARG(As<decltype(&PNGWriteGraphicFile)>(f)(reinterpret_cast<const char*>(a[0]),
                                                         reinterpret_cast<HGLOBAL>(a[1])));
    }
    return 0;
}
#endif

ARG Arg(const void* pointer) { return reinterpret_cast<ARG>(pointer); }

HGLOBAL Probe(const std::string& path) {
    return reinterpret_cast<HGLOBAL>(CallExport(GET_INFORMATION, {Arg(path.c_str())}));
}

HGLOBAL Read(const std::string& path, int skew = -1) {
    return reinterpret_cast<HGLOBAL>(CallExport(READ_FILE, {Arg(path.c_str())}, skew));
}

WORD Write(const std::string& path, HGLOBAL dib) {
    return WORD(CallExport(WRITE_FILE, {Arg(path.c_str()), Arg(dib)}));
}

UINT LockCount(HGLOBAL handle) { return GlobalFlags(handle) & GMEM_LOCKCOUNT; }

void FreeHandle(HGLOBAL handle, const char* what) {
    Check(LockCount(handle) == 0, "%s handle is still locked", what);
    Check(GlobalFree(handle) == nullptr, "GlobalFree of the %s handle failed", what);
}

// Compares a returned DIB with a dump of the native build.
void CompareDib(HGLOBAL dib, bool withRows, const std::string& dumpPath, const char* what) {
    if (!Check(dib != nullptr, "%s: null handle", what)) return;
    Check(LockCount(dib) == 0, "%s: handle returned locked", what);
    const unsigned char* block = static_cast<const unsigned char*>(GlobalLock(dib));
    if (!Check(block != nullptr, "%s: GlobalLock failed", what)) return;
    std::size_t bytes = zezazu_test::DibBytes(block, withRows);
    std::vector<unsigned char> expected;
    if (Check(ReadWholeFile(dumpPath, &expected), "%s: no dump %s", what, dumpPath.c_str()) &&
        Check(GlobalSize(dib) >= bytes, "%s: block of %lu bytes holds less than the DIB's %lu",
              what, (unsigned long)GlobalSize(dib), (unsigned long)bytes) &&
        Check(bytes == expected.size(), "%s: %lu bytes, the native build's %lu", what,
              (unsigned long)bytes, (unsigned long)expected.size())) {
        std::size_t first = 0;
        while (first < bytes && block[first] == expected[first]) ++first;
        Check(first == bytes, "%s: differs from the native build at byte %lu", what,
              (unsigned long)first);
    }
    GlobalUnlock(dib);
}

// ---- the cases ----

void CheckExports() {
    BeginCase("exports by name and by ordinal");
    for (int i = 0; i < EXPORT_COUNT; ++i) {
        const EXPORTENTRY& entry = exportTable[i];
        FARPROC byName = GetProcAddress(library, entry.name);
        FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(entry.ordinal));
        Check(byName != nullptr, "%s not found by name", entry.name);
        Check(byOrdinal != nullptr, "ordinal %u not found", entry.ordinal);
        Check(byName == byOrdinal, "%s and ordinal %u are different addresses", entry.name,
              entry.ordinal);
        exportAddress[i] = byName;
        // No decorated twin: the names are exported plain only.
        char decorated[64];
        std::snprintf(decorated, sizeof decorated, "%s@%d", entry.name, entry.argumentBytes);
        Check(GetProcAddress(library, decorated) == nullptr, "%s is exported", decorated);
        std::snprintf(decorated, sizeof decorated, "_%s@%d", entry.name, entry.argumentBytes);
        Check(GetProcAddress(library, decorated) == nullptr, "%s is exported", decorated);
    }
    Check(GetProcAddress(library, MAKEINTRESOURCEA(EXPORT_COUNT + 1)) == nullptr,
          "an export beyond ordinal %d", EXPORT_COUNT);
    EndCase();
}

bool AllExportsFound() {
    for (FARPROC address : exportAddress) {
        if (address == nullptr) return false;
    }
    return true;
}

void CheckIdentity(const std::string& work) {
    BeginCase(kStackChecks ? "entry point, extension and version, on every stack alignment"
                           : "entry point, extension and version");
    for (int skew = 0; skew < 16; skew += 4) {
        Check(CallExport(ENTRY_POINT, {Arg(library), DLL_PROCESS_ATTACH, 0}, skew) == 1,
              "DllEntryPoint(attach) is not 1");
        Check(CallExport(ENTRY_POINT, {Arg(library), DLL_PROCESS_DETACH, 0}, skew) == 1,
              "DllEntryPoint(detach) is not 1");
        const char* extension =
            reinterpret_cast<const char*>(CallExport(GET_EXTENSION, {}, skew));
        if (Check(extension != nullptr, "no extension")) {
            Check(std::strcmp(extension, "PNG") == 0, "extension \"%s\"", extension);
            Check(extension == reinterpret_cast<const char*>(CallExport(GET_EXTENSION, {}, skew)),
                  "the extension is not one static text");
        }
        Check(WORD(CallExport(GET_VERSION, {}, skew)) == 0x0100, "version is not 0x0100");
        const std::string missing = work + "/no such file.png";
        Check(CallExport(GET_INFORMATION, {Arg(missing.c_str())}, skew) == 0,
              "probe of a missing file is not null");
        Check(CallExport(READ_FILE, {Arg(missing.c_str())}, skew) == 0,
              "read of a missing file is not null");
    }
    EndCase();
}

struct MANIFESTLINE {
    std::string name, probe, read, write;
};

bool ReadManifest(const std::string& path, std::vector<MANIFESTLINE>* lines) {
    FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) return false;
    char name[256], probe[16], read[16], write[16];
    while (std::fscanf(in, "%255s %15s %15s %15s", name, probe, read, write) == 4) {
        lines->push_back({name, probe, read, write});
    }
    std::fclose(in);
    return !lines->empty();
}

int CountSuiteFiles(const std::string& suite) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((suite + "/*.png").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
        ++count;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return count;
}

// Probe, read (on all four stack alignments), write and read back one file,
// each compared with the native build.
void CheckSuiteFile(const std::string& suite, const std::string& reference,
                    const std::string& work, const MANIFESTLINE& line) {
    BeginCase("suite " + line.name);
    const std::string png = suite + "/" + line.name + ".png";
    const std::string dump = reference + "/" + line.name;

    HGLOBAL info = Probe(png);
    if (line.probe == "ok") {
        CompareDib(info, false, dump + ".info", "probe");
    } else {
        Check(info == nullptr, "probe succeeded where the native build failed");
    }
    if (info != nullptr) FreeHandle(info, "probe");

    HGLOBAL dib = nullptr;
    for (int skew = 0; skew < 16; skew += 4) {
        HGLOBAL read = Read(png, skew);
        if (line.read == "ok") {
            CompareDib(read, true, dump + ".dib", "read");
        } else {
            Check(read == nullptr, "read succeeded where the native build failed");
        }
        if (dib == nullptr) {
            dib = read;
        } else if (read != nullptr) {
            FreeHandle(read, "read");
        }
    }
    if (dib == nullptr) {
        EndCase();
        return;
    }

    const std::string copy = work + "/" + line.name + ".png";
    WORD written = Write(copy, dib);
    Check(LockCount(dib) == 0, "the writer left the DIB locked");
    if (line.write == "ok") {
        std::vector<unsigned char> mine, native;
        if (Check(written == 1, "write failed") && Check(ReadWholeFile(copy, &mine), "no file written") &&
            Check(ReadWholeFile(dump + ".out.png", &native), "no native PNG")) {
            Check(mine == native, "the PNG written differs from the native build's");
            HGLOBAL again = Read(copy);
            CompareDib(again, true, dump + ".rt.dib", "read of the written PNG");
            if (again != nullptr) FreeHandle(again, "round-trip");
        }
    } else {
        Check(written == 0, "write succeeded where the native build failed");
        Check(!FileExists(copy), "a failed write left %s", copy.c_str());
    }
    DeleteFileA(copy.c_str());
    FreeHandle(dib, "read");
    EndCase();
}

// A header-only block of the host's own, for writes that must be refused.
HGLOBAL HostDib(LONG width, LONG height, WORD bits) {
    DWORD stride = (DWORD(bits) * DWORD(width) + 31) / 32 * 4;
    DWORD table = bits <= 8 ? 4u << bits : 0;
    HGLOBAL dib = GlobalAlloc(GHND, 40 + table + stride * DWORD(height > 0 ? height : 0));
    BITMAPINFOHEADER* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    header->biSize = 40;
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = bits;
    header->biCompression = BI_RGB;
    header->biClrUsed = bits <= 8 ? 1u << bits : 0;
    GlobalUnlock(dib);
    return dib;
}

void CheckFailures(const std::string& suite, const std::string& work) {
    BeginCase("failures: null and 0, no file left behind");
    const std::string text = work + "/text.png";
    Check(WriteWholeFile(text, "not a PNG file\n"), "cannot write %s", text.c_str());
    for (const std::string& path : {text, work, work + "/missing/x.png"}) {
        Check(Probe(path) == nullptr, "probe of %s is not null", path.c_str());
        Check(Read(path) == nullptr, "read of %s is not null", path.c_str());
    }
    DeleteFileA(text.c_str());

    HGLOBAL good = Read(suite + "/basn2c08.png");
    if (Check(good != nullptr, "cannot read basn2c08.png")) {
        const std::string target = work + "/missing/out.png";
        Check(Write(target, good) == 0, "write into a missing folder succeeded");
        Check(!FileExists(target), "write into a missing folder left a file");
        FreeHandle(good, "read");
    }

    struct REFUSED {
        const char* what;
        HGLOBAL dib;
        bool hostBlock;
    } refused[] = {
        {"a null handle", nullptr, false},
        {"a DIB of height 0", HostDib(8, 0, 24), true},
        {"a 16-bit DIB", HostDib(8, 8, 16), true},
    };
    for (const REFUSED& entry : refused) {
        // Refused before the file system is touched: a new name stays absent.
        const std::string target = work + "/refused.png";
        Check(Write(target, entry.dib) == 0, "write of %s succeeded", entry.what);
        Check(!FileExists(target), "write of %s left a file", entry.what);
        DeleteFileA(target.c_str());
        if (entry.hostBlock) FreeHandle(entry.dib, entry.what);
    }
    EndCase();
}

// ---- replacing an earlier file ----

// The names in `folder`, sorted, without "." and "..".
std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "/*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string all;
    for (const std::string& name : names) all += (all.empty() ? "" : " ") + name;
    return all;
}

// A write replaces an earlier file only once the new one is complete: a
// refused DIB and a failed write leave it byte for byte, a successful write
// replaces it with the same PNG as a write to a new name and keeps its
// attributes, and no temporary is ever left in the folder.
void CheckReplacement(const std::string& suite, const std::string& work) {
    BeginCase("replacing an earlier file: all or nothing, no temporary left");
    const std::string folder = work + "/replace";
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string target = folder + "/picture.png", fresh = folder + "/fresh.png";
    const char* earlierText = "an earlier file\n";
    std::vector<unsigned char> earlier, now;
    HGLOBAL good = Read(suite + "/basn2c08.png");
    if (!Check(good != nullptr, "cannot read basn2c08.png")) {
        EndCase();
        return;
    }
    std::vector<unsigned char> png;
    Check(Write(fresh, good) == 1 && ReadWholeFile(fresh, &png), "write to a new name failed");
    DeleteFileA(fresh.c_str());

    // Refused DIBs over the earlier file.
    const struct {
        const char* what;
        HGLOBAL dib;
    } refused[] = {
        {"a DIB of height 0", HostDib(8, 0, 24)},
        {"a DIB of width 0", HostDib(0, 8, 24)},
        {"a 16-bit DIB", HostDib(8, 8, 16)},
    };
    Check(WriteWholeFile(target, earlierText) && ReadWholeFile(target, &earlier),
          "cannot write %s", target.c_str());
    for (const auto& entry : refused) {
        Check(Write(target, entry.dib) == 0, "write of %s succeeded", entry.what);
        Check(ReadWholeFile(target, &now) && now == earlier, "write of %s changed the earlier file",
              entry.what);
        Check(LockCount(entry.dib) == 0, "%s was left locked", entry.what);
        FreeHandle(entry.dib, entry.what);
    }
    Check(Joined(ListFolder(folder)) == "picture.png", "after refusals the folder holds %s",
          Joined(ListFolder(folder)).c_str());

    // A write that fails after its last byte: the earlier file is held open
    // without FILE_SHARE_DELETE, so that it cannot be replaced.
    HANDLE held = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (Check(held != INVALID_HANDLE_VALUE, "cannot open %s", target.c_str())) {
        Check(Write(target, good) == 0, "write over a file held open succeeded");
        CloseHandle(held);
        Check(ReadWholeFile(target, &now) && now == earlier, "a failed write changed the earlier file");
        Check(Joined(ListFolder(folder)) == "picture.png", "after a failed write the folder holds %s",
              Joined(ListFolder(folder)).c_str());
    }

    // A read-only earlier file is refused, as an open for writing refuses it.
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
    Check(Write(target, good) == 0, "write over a read-only file succeeded");
    Check(ReadWholeFile(target, &now) && now == earlier, "a refused write changed the read-only file");
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);

    // Success: the new PNG, the earlier file's hidden and archive attributes.
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    Check(Write(target, good) == 1, "write over the earlier file failed");
    Check(ReadWholeFile(target, &now) && now == png, "the replaced file is not the new PNG");
    const DWORD attributes = GetFileAttributesA(target.c_str());
    Check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0,
          "the replaced file lost its hidden attribute (attributes %#lx)", (unsigned long)attributes);
    Check(Joined(ListFolder(folder)) == "picture.png", "after the replacement the folder holds %s",
          Joined(ListFolder(folder)).c_str());
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(target.c_str());
    RemoveDirectoryA(folder.c_str());
    FreeHandle(good, "read");
    EndCase();
}

// ---- side paths of the replacement ----

// Makes the folders of `path` one by one.
void MakeFolders(const std::string& path) {
    for (std::size_t at = path.find('/', 3); at != std::string::npos; at = path.find('/', at + 1))
        CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
    CreateDirectoryA(path.c_str(), nullptr);
}

// A hard-linked target is replaced by a rename: the name written gets the
// new PNG, the other name keeps the earlier file.  A temporary whose whole
// path would not fit in MAX_PATH bytes is refused, never written some other
// way: 259 bytes are written, 260 and 261 refused with the earlier file as
// it was.  The module's group commit: each file its own result, a failure
// costing no earlier file.
void CheckSidePaths(const std::string& suite, const std::string& work) {
    HGLOBAL good = Read(suite + "/basn2c08.png");
    std::vector<unsigned char> png, earlier, now;
    const std::string fresh = work + "/sidepaths-fresh.png";
    if (!good || Write(fresh, good) != 1 || !ReadWholeFile(fresh, &png)) {
        BeginCase("side paths: the reference PNG");
        Check(false, "cannot read basn2c08.png or write it to a new name");
        EndCase();
        if (good) FreeHandle(good, "read");
        return;
    }
    DeleteFileA(fresh.c_str());
    const char* earlierText = "an earlier file\n";

    BeginCase("side paths: a hard-linked target is renamed over, the other name keeps the earlier file");
    const std::string linked = work + "/linked";
    CreateDirectoryA(linked.c_str(), nullptr);
    const std::string first = linked + "/first.png", second = linked + "/second.png";
    Check(WriteWholeFile(first, earlierText) && ReadWholeFile(first, &earlier), "cannot write %s",
          first.c_str());
    if (Check(CreateHardLinkA(second.c_str(), first.c_str(), nullptr) != 0,
              "CreateHardLinkA failed, error %lu", (unsigned long)GetLastError())) {
        Check(Write(first, good) == 1, "write over a hard-linked file failed");
        Check(ReadWholeFile(first, &now) && now == png, "the name written is not the new PNG");
        Check(ReadWholeFile(second, &now) && now == earlier, "the other name lost the earlier file");
    }
    Check(Joined(ListFolder(linked)) == "first.png second.png", "the folder holds %s",
          Joined(ListFolder(linked)).c_str());
    DeleteFileA(first.c_str());
    DeleteFileA(second.c_str());
    RemoveDirectoryA(linked.c_str());
    EndCase();

    // The temporary's own name: ".zezazu-HOST-PID-COUNTER.tmp".
    const std::size_t leaf = 8 + 8 + 1 + std::to_string(GetCurrentProcessId()).size() + 1 + 8 + 4;
    for (std::size_t whole : {std::size_t(MAX_PATH) - 1, std::size_t(MAX_PATH), std::size_t(MAX_PATH) + 1}) {
        BeginCase("side paths: a temporary's path of " + std::to_string(whole) + " bytes " +
                  (whole < MAX_PATH ? "is written" : "is refused"));
        // work/deep/ddd.../ddd + "/" + the temporary's name.
        std::string folder = work + "/deep";
        const std::size_t length = whole - leaf - 1;
        while (folder.size() < length)
            folder += "/" + std::string(std::min<std::size_t>(100, length - folder.size() - 1), 'd');
        MakeFolders(folder);
        const std::string target = folder + "/t.png";
        Check(WriteWholeFile(target, earlierText), "cannot write %s", target.c_str());
        const WORD written = Write(target, good);
        Check(written == (whole < MAX_PATH ? 1 : 0), "the write returned %u", unsigned(written));
        Check(ReadWholeFile(target, &now) && now == (whole < MAX_PATH ? png : earlier),
              whole < MAX_PATH ? "the target is not the new PNG" : "the refused write changed the target");
        Check(Joined(ListFolder(folder)) == "t.png", "the folder holds %s", Joined(ListFolder(folder)).c_str());
        DeleteFileA(target.c_str());
        for (std::string gone = folder; gone.size() > work.size(); gone = gone.substr(0, gone.rfind('/')))
            RemoveDirectoryA(gone.c_str());
        EndCase();
    }

    BeginCase("side paths: group commit, each file its own result and its own reason");
    const std::string group = work + "/group";
    CreateDirectoryA(group.c_str(), nullptr);
    const std::string names[] = {group + "/a.bin", group + "/b.bin", group + "/c.bin",
                                 group + "/d.bin"};
    Check(WriteWholeFile(names[0], earlierText) && WriteWholeFile(names[1], earlierText) &&
              WriteWholeFile(names[3], earlierText),
          "cannot write the earlier files");
    zezazu::REPLACEMENT replacements[4];
    zezazu::REPLACEMENT* members[4];
    bool begun = true;
    for (int i = 0; i < 4; ++i) {
        members[i] = &replacements[i];
        const std::string text = "new contents " + std::to_string(i) + "\n";
        begun = begun && zezazu::BeginReplacement(&replacements[i], names[i].c_str()) &&
                std::fputs(text.c_str(), replacements[i].file) >= 0 &&
                zezazu::FinishReplacement(&replacements[i]);
    }
    if (Check(begun, "a replacement could not be begun, written or finished")) {
        Check(Joined(ListFolder(group)).find(".zezazu-") != std::string::npos,
              "no temporary beside the targets before the commit");
        // The second one's temporary disappears, the fourth's target is held
        // open without FILE_SHARE_DELETE: each fails alone, for its reason.
        DeleteFileA(replacements[1].temporary);
        HANDLE held = CreateFileA(names[3].c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        Check(held != INVALID_HANDLE_VALUE, "cannot hold %s open", names[3].c_str());
        bool results[4] = {false, true, false, true};
        zezazu::CommitReplacements(members, 4, results);
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        Check(results[0] && !results[1] && results[2] && !results[3], "results %d %d %d %d",
              results[0], results[1], results[2], results[3]);
        Check(replacements[0].error == 0 && replacements[2].error == 0,
              "members committed with reasons %lu and %lu", (unsigned long)replacements[0].error,
              (unsigned long)replacements[2].error);
        Check(replacements[1].error == ERROR_FILE_NOT_FOUND,
              "the member whose temporary vanished has reason %lu",
              (unsigned long)replacements[1].error);
        Check(replacements[3].error == ERROR_SHARING_VIOLATION ||
                  replacements[3].error == ERROR_ACCESS_DENIED,
              "the member whose target is held open has reason %lu",
              (unsigned long)replacements[3].error);
        for (int i : {0, 2}) {
            std::vector<unsigned char> bytes;
            const std::string text = "new contents " + std::to_string(i) + "\n";
            Check(ReadWholeFile(names[i], &bytes) &&
                      std::string(bytes.begin(), bytes.end()) == text,
                  "%s is not its new contents", names[i].c_str());
        }
        for (int i : {1, 3})
            Check(ReadWholeFile(names[i], &now) && std::string(now.begin(), now.end()) == earlierText,
                  "the failed member %s's earlier file changed", names[i].c_str());
    }
    Check(Joined(ListFolder(group)) == "a.bin b.bin c.bin d.bin", "the folder holds %s",
          Joined(ListFolder(group)).c_str());
    for (const std::string& name : names) DeleteFileA(name.c_str());
    RemoveDirectoryA(group.c_str());
    EndCase();
    FreeHandle(good, "read");
}

// ---- who may open the new file ----

// The access list of `path` as text, one "TYPE MASK SID;" per entry, or
// what stands instead of a list; empty when it cannot be read.
std::string AccessList(const std::string& path) {
    DWORD size = 0;
    GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    if (size == 0) return "";
    std::vector<unsigned char> block(size);
    if (!GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, block.data(), size, &size))
        return "";
    BOOL present = FALSE, defaulted = FALSE;
    PACL list = nullptr;
    if (!GetSecurityDescriptorDacl(block.data(), &present, &list, &defaulted)) return "";
    if (!present) return "no list";
    if (!list) return "a null list: everyone";
    std::string text;
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(list, i, &entry)) return "";
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
        text += std::to_string(header->AceType);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            const ACCESS_ALLOWED_ACE* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            char* sid = nullptr;
            ConvertSidToStringSidA(const_cast<DWORD*>(&ace->SidStart), &sid);
            char mask[16];
            std::snprintf(mask, sizeof mask, " %08lx ", (unsigned long)ace->Mask);
            text += mask;
            text += sid ? sid : "?";
            LocalFree(sid);
        }
        text += ";";
    }
    return text;
}

// Gives `path` an access list of one entry: this user, all access.
bool MakePrivate(const std::string& path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    alignas(8) unsigned char user[256];
    DWORD size = 0;
    const bool known = GetTokenInformation(token, TokenUser, user, sizeof user, &size) != 0;
    CloseHandle(token);
    if (!known) return false;
    alignas(8) unsigned char listBlock[256];
    PACL list = reinterpret_cast<PACL>(listBlock);
    SECURITY_DESCRIPTOR descriptor;
    return InitializeAcl(list, sizeof listBlock, ACL_REVISION) &&
           AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS,
                               reinterpret_cast<TOKEN_USER*>(user)->User.Sid) &&
           InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
           SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
           SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, &descriptor);
}

// A private earlier file's new contents are never open to anyone its access
// list keeps out: the temporary is born with that list, keeps it while it
// is written and closed, and the new file has it after the move.
void CheckAccessList(const std::string& work) {
    BeginCase("replacing a private file: the temporary and the new file keep its access list");
    const std::string folder = work + "/private";
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string target = folder + "/private.png";
    Check(WriteWholeFile(target, "an earlier file\n"), "cannot write %s", target.c_str());
    const std::string usual = AccessList(target);
    const bool made = MakePrivate(target);
    const DWORD why = GetLastError();
    const std::string earlier = AccessList(target);
    // Wine keeps no list of its own: it reads one back from the file's mode
    // bits, which the list set has narrowed.
    if (Check(made && !earlier.empty() && earlier != usual,
              "cannot give %s an access list of its owner alone (%s, error %lu, list \"%s\", "
              "before \"%s\")",
              target.c_str(), made ? "set" : "not set", (unsigned long)why, earlier.c_str(),
              usual.c_str())) {
        zezazu::REPLACEMENT replacement;
        if (Check(zezazu::BeginReplacement(&replacement, target.c_str()),
                  "cannot begin the replacement, error %lu", (unsigned long)GetLastError())) {
            const std::string temporary = replacement.temporary;
            Check(AccessList(temporary) == earlier, "the temporary is born with \"%s\", not \"%s\"",
                  AccessList(temporary).c_str(), earlier.c_str());
            std::fputs("new contents\n", replacement.file);
            Check(zezazu::FinishReplacement(&replacement), "cannot finish, error %lu",
                  (unsigned long)GetLastError());
            Check(AccessList(temporary) == earlier, "the finished temporary has \"%s\"",
                  AccessList(temporary).c_str());
            bool committed = false;
            zezazu::REPLACEMENT* member = &replacement;
            zezazu::CommitReplacements(&member, 1, &committed);
            Check(committed && replacement.error == 0, "the commit failed, reason %lu",
                  (unsigned long)replacement.error);
            Check(AccessList(target) == earlier, "the new file has \"%s\", not \"%s\"",
                  AccessList(target).c_str(), earlier.c_str());
        }
    }
    Check(Joined(ListFolder(folder)) == "private.png", "the folder holds %s",
          Joined(ListFolder(folder)).c_str());
    DeleteFileA(target.c_str());
    RemoveDirectoryA(folder.c_str());
    EndCase();
}

// ---- the reason a failed call leaves for GetLastError() ----

// Every failed file operation leaves a Win32 code: the system's own where a
// system call failed, otherwise the fixed one of its last-error code; a
// successful one leaves 0, and the exports that cannot fail leave the code
// as they found it.
void CheckLastErrors(const std::string& suite, const std::string& work) {
    BeginCase("GetLastError() after each export");
    const std::string folder = work + "/reasons";
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string text = folder + "/text.png", target = folder + "/picture.png";
    const std::string tooLong = folder + "/" + std::string(300, 'n') + ".png";
    Check(WriteWholeFile(text, "not a PNG file\n") && WriteWholeFile(target, "an earlier file\n"),
          "cannot write into %s", folder.c_str());
    const std::string png = suite + "/basn2c08.png";
    HGLOBAL good = Read(png);
    HGLOBAL sixteen = HostDib(8, 8, 16);
    if (!Check(good != nullptr, "cannot read %s", png.c_str())) {
        EndCase();
        return;
    }

    enum { PROBE, READ, WRITE };
    enum { AS_IS, READ_ONLY, HELD_OPEN };  // what the target is made first
    const DWORD kUntouched = 0x2E1F0;       // no Win32 code
    const std::string none;                 // an empty name stands for a null one
    struct {
        const char* what;
        int call;
        std::string name;
        HGLOBAL dib;
        int setup;
        DWORD expected, alternative;  // the second where systems differ
    } cases[] = {
        {"read of a missing file", READ, folder + "/missing.png", nullptr, AS_IS, ERROR_FILE_NOT_FOUND, 0},
        {"probe of a missing file", PROBE, folder + "/missing.png", nullptr, AS_IS, ERROR_FILE_NOT_FOUND, 0},
        {"read in a missing folder", READ, folder + "/missing/x.png", nullptr, AS_IS, ERROR_PATH_NOT_FOUND, 0},
        {"read of a folder", READ, folder, nullptr, AS_IS, ERROR_ACCESS_DENIED, 0},
        {"read of no name", READ, none, nullptr, AS_IS, ERROR_OPEN_FAILED, 0},
        {"read of a file that is not a PNG", READ, text, nullptr, AS_IS, ERROR_INVALID_DATA, 0},
        {"probe of a file that is not a PNG", PROBE, text, nullptr, AS_IS, ERROR_INVALID_DATA, 0},
        {"write into a missing folder", WRITE, folder + "/missing/out.png", good, AS_IS, ERROR_PATH_NOT_FOUND, 0},
        {"write of a null handle", WRITE, folder + "/out.png", nullptr, AS_IS, ERROR_NOT_ENOUGH_MEMORY, 0},
        {"write of a 16-bit DIB", WRITE, folder + "/out.png", sixteen, AS_IS, ERROR_NOT_ENOUGH_MEMORY, 0},
        {"write to no name", WRITE, none, good, AS_IS, ERROR_CANNOT_MAKE, 0},
        {"write to a name of 300 characters", WRITE, tooLong, good, AS_IS, ERROR_FILENAME_EXCED_RANGE, 0},
        {"write over a read-only file", WRITE, target, good, READ_ONLY, ERROR_ACCESS_DENIED, 0},
        {"write over a file held open", WRITE, target, good, HELD_OPEN, ERROR_SHARING_VIOLATION,
         ERROR_ACCESS_DENIED},
        {"read of a PNG", READ, png, nullptr, AS_IS, ERROR_SUCCESS, 0},
        {"write of a PNG", WRITE, target, good, AS_IS, ERROR_SUCCESS, 0},
    };
    for (const auto& c : cases) {
        const ARG name = c.name.empty() ? 0 : Arg(c.name.c_str());
        if (c.setup == READ_ONLY) SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.setup == HELD_OPEN)
            held = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);

        SetLastError(kUntouched);
        ARG result = 0;
        switch (c.call) {
        case PROBE: result = CallExport(GET_INFORMATION, {name}); break;
        case READ: result = CallExport(READ_FILE, {name}); break;
        case WRITE: result = CallExport(WRITE_FILE, {name, Arg(c.dib)}) & 0xFFFF; break;
        }
        const DWORD reason = GetLastError();

        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (c.call != WRITE && result != 0) FreeHandle(reinterpret_cast<HGLOBAL>(result), c.what);
        Check((result != 0) == (c.expected == ERROR_SUCCESS), "%s %s", c.what,
              result != 0 ? "succeeded" : "failed");
        Check(reason == c.expected || (c.alternative != 0 && reason == c.alternative),
              "%s: GetLastError() is %lu, not %lu", c.what, (unsigned long)reason,
              (unsigned long)c.expected);
    }

    // The exports that cannot fail leave the code as it was.
    SetLastError(kUntouched);
    CallExport(ENTRY_POINT, {Arg(library), DLL_THREAD_ATTACH, 0});
    CallExport(GET_EXTENSION, {});
    CallExport(GET_VERSION, {});
    const DWORD untouched = GetLastError();
    Check(untouched == kUntouched, "DllEntryPoint, PNGGetFileExtension, PNGGetLibraryVersion "
          "changed GetLastError() to %lu", (unsigned long)untouched);

    Check(Joined(ListFolder(folder)) == "picture.png text.png", "the folder holds %s",
          Joined(ListFolder(folder)).c_str());
    DeleteFileA(text.c_str());
    DeleteFileA(target.c_str());
    RemoveDirectoryA(folder.c_str());
    FreeHandle(sixteen, "16-bit");
    FreeHandle(good, "read");
    EndCase();
}

// ---- drawing ----

enum { SURFACE_WIDTH = 64, SURFACE_HEIGHT = 48 };
const DWORD SENTINEL = 0x00123456;

// The colour of DIB pixel (x, row), row counted from the bottom, as 0x00RRGGBB.
DWORD DibPixel(const unsigned char* block, int x, int row) {
    const BITMAPINFOHEADER* header = reinterpret_cast<const BITMAPINFOHEADER*>(block);
    const int bits = header->biBitCount;
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(block + header->biSize);
    const unsigned char* rows = block + zezazu_test::DibBytes(block, false);
    const unsigned char* p = rows + std::size_t((bits * header->biWidth + 31) / 32 * 4) * row;
    if (bits <= 8) {
        int index = (p[x * bits / 8] >> (8 - bits - x * bits % 8)) & ((1 << bits) - 1);
        return DWORD(table[index].rgbRed) << 16 | DWORD(table[index].rgbGreen) << 8 |
               table[index].rgbBlue;
    }
    const unsigned char* pixel = p + x * (bits / 8);
    return DWORD(pixel[2]) << 16 | DWORD(pixel[1]) << 8 | pixel[0];
}

struct DRAWING {
    int x, y, width, height, srcX, srcY;
};

// Draws `name` twice into a 32-bit DIB section (whole, then a rectangle taken
// from inside it), under its own palette, and compares every pixel.
void CheckDrawing(const std::string& suite, const char* name) {
    BeginCase(std::string("draw ") + name);
    HGLOBAL dib = Read(suite + "/" + name + ".png");
    if (!Check(dib != nullptr, "cannot read the file")) {
        EndCase();
        return;
    }
    const unsigned char* block = static_cast<const unsigned char*>(GlobalLock(dib));
    const BITMAPINFOHEADER header = *reinterpret_cast<const BITMAPINFOHEADER*>(block);
    const WORD bits = header.biBitCount;

    // The surface: top-down 32 bits per pixel, every pixel a sentinel.
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO surfaceInfo = {};
    surfaceInfo.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    surfaceInfo.bmiHeader.biWidth = SURFACE_WIDTH;
    surfaceInfo.bmiHeader.biHeight = -SURFACE_HEIGHT;
    surfaceInfo.bmiHeader.biPlanes = 1;
    surfaceInfo.bmiHeader.biBitCount = 32;
    surfaceInfo.bmiHeader.biCompression = BI_RGB;
    void* surfaceBits = nullptr;
    HBITMAP surface = CreateDIBSection(dc, &surfaceInfo, DIB_RGB_COLORS, &surfaceBits, nullptr, 0);
    if (!Check(dc != nullptr && surface != nullptr, "no memory DC or DIB section")) {
        GlobalUnlock(dib);
        FreeHandle(dib, "read");
        EndCase();
        return;
    }
    HGDIOBJ oldBitmap = SelectObject(dc, surface);
    DWORD* pixels = static_cast<DWORD*>(surfaceBits);
    std::vector<DWORD> expected(SURFACE_WIDTH * SURFACE_HEIGHT, SENTINEL);
    std::copy(expected.begin(), expected.end(), pixels);

    // The working palette from the DIB's colour table.
    char palette[zezazu::PALETTE_BYTES] = {};
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(block + header.biSize);
    const int entries = bits <= 8 ? 1 << bits : 0;
    for (int i = 0; i < entries; ++i) {
        palette[3 * i] = char(table[i].rgbRed);
        palette[3 * i + 1] = char(table[i].rgbGreen);
        palette[3 * i + 2] = char(table[i].rgbBlue);
    }
    const HGDIOBJ defaultPalette = GetStockObject(DEFAULT_PALETTE);
    zezazu::PALSTATE state;
    unsigned short realized = zezazu::RealizeWindowPalette(dc, palette, bits, &state);
    if (entries == 0) {
        Check(realized == 0, "a palette was realized for a %u-bit DIB", bits);
        Check(state.logPalette == nullptr && state.hPalette == nullptr &&
                  state.hOldPalette == nullptr,
              "the record is not cleared");
    } else if (Check(realized == 1, "RealizeWindowPalette failed")) {
        Check(state.logPalette->palVersion == 0x300 && state.logPalette->palNumEntries == entries,
              "logical palette version %#x with %u entries", state.logPalette->palVersion,
              state.logPalette->palNumEntries);
        Check(GetObjectType(state.hPalette) == OBJ_PAL, "no palette object created");
        Check(GetCurrentObject(dc, OBJ_PAL) == state.hPalette, "the palette is not selected");
        Check(state.hOldPalette == defaultPalette, "the previous palette is not the default");
        PALETTEENTRY made[256];
        UINT count = GetPaletteEntries(state.hPalette, 0, 256, made);
        Check(count == UINT(entries), "the palette has %u entries", count);
        for (UINT i = 0; i < count && i < UINT(entries); ++i) {
            Check(made[i].peRed == table[i].rgbRed && made[i].peGreen == table[i].rgbGreen &&
                      made[i].peBlue == table[i].rgbBlue && made[i].peFlags == 0,
                  "palette entry %u differs from the colour table", i);
        }
    }

    const DRAWING drawings[] = {
        {1, 2, int(header.biWidth), int(header.biHeight), 0, 0},
        {40, 30, 10, 9, 5, 7},
    };
    for (const DRAWING& d : drawings) {
        Check(zezazu::DibBlt(dc, d.x, d.y, d.width, d.height, dib, d.srcX, d.srcY) == 1,
              "DibBlt failed");
        // Source y counts from the DIB's bottom row, as SetDIBitsToDevice's does.
        for (int j = 0; j < d.height; ++j) {
            for (int i = 0; i < d.width; ++i) {
                expected[(d.y + j) * SURFACE_WIDTH + d.x + i] =
                    DibPixel(block, d.srcX + i, d.srcY + d.height - 1 - j);
            }
        }
    }
    Check(zezazu::DibBlt(dc, 0, 0, 8, 8, nullptr, 0, 0) == 0, "DibBlt of a null handle is not 0");
    GdiFlush();
    int wrong = 0, firstWrong = -1;
    for (int p = 0; p < SURFACE_WIDTH * SURFACE_HEIGHT; ++p) {
        if ((pixels[p] & 0x00FFFFFF) != expected[p]) {
            if (wrong++ == 0) firstWrong = p;
        }
    }
    Check(wrong == 0, "%d pixels differ, the first at (%d, %d): %06lx, expected %06lx", wrong,
          firstWrong % SURFACE_WIDTH, firstWrong / SURFACE_WIDTH,
          (unsigned long)(firstWrong < 0 ? 0 : pixels[firstWrong] & 0x00FFFFFF),
          (unsigned long)(firstWrong < 0 ? 0 : expected[firstWrong]));

    zezazu::UnrealizeWindowPalette(dc, &state);
    if (entries != 0) {
        Check(GetCurrentObject(dc, OBJ_PAL) == defaultPalette, "the default palette is not back");
        Check(GetObjectType(state.hPalette) == 0, "the created palette was not deleted");
    }

    SelectObject(dc, oldBitmap);
    DeleteObject(surface);
    DeleteDC(dc);
    GlobalUnlock(dib);
    FreeHandle(dib, "read");
    EndCase();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SUITE_DIR REFERENCE_DIR WORK_DIR\n", argv[0]);
        return 2;
    }
    const std::string suite = argv[1], reference = argv[2], work = argv[3];
    CreateDirectoryA(work.c_str(), nullptr);

    BeginCase("LoadLibraryA(\"zezazu32.dll\")");
    library = LoadLibraryA("zezazu32.dll");
    Check(library != nullptr, "LoadLibraryA failed, error %lu", (unsigned long)GetLastError());
    EndCase();
    if (library == nullptr) {
        std::printf("%d passed, %d failed\n", casesPassed, casesFailed);
        return 1;
    }

    CheckExports();
    if (AllExportsFound()) {
        CheckIdentity(work);

        std::vector<MANIFESTLINE> manifest;
        BeginCase("native dumps");
        Check(ReadManifest(reference + "/manifest.txt", &manifest), "no manifest in %s",
              reference.c_str());
        Check(int(manifest.size()) == CountSuiteFiles(suite),
              "the manifest lists %d files, the suite holds %d", int(manifest.size()),
              CountSuiteFiles(suite));
        EndCase();
        for (const MANIFESTLINE& line : manifest) CheckSuiteFile(suite, reference, work, line);

        CheckFailures(suite, work);
        CheckReplacement(suite, work);
        CheckSidePaths(suite, work);
        CheckAccessList(work);
        CheckLastErrors(suite, work);
        for (const char* name : {"basn0g01", "basn0g02", "basn3p04", "basn0g08", "basn3p08",
                                 "basn2c08", "basn6a08"}) {
            CheckDrawing(suite, name);
        }
    }

    BeginCase("FreeLibrary");
    Check(FreeLibrary(library) != 0, "FreeLibrary failed");
    EndCase();

    std::printf("%d passed, %d failed\n", casesPassed, casesFailed);
    return casesFailed == 0 ? 0 : 1;
}
