// SPDX-License-Identifier: Zlib
// Records what the native build's filter makes of every file of a folder,
// for the Windows host test to compare the DLL's results with, byte for byte.
//
//   zezazu_native_dump SUITE_DIR OUT_DIR
//
// For each SUITE_DIR/NAME.png, in name order, OUT_DIR receives
//   NAME.info     the probe's header-only DIB
//   NAME.dib      the reader's DIB
//   NAME.out.png  the reader's DIB written back by the writer
//   NAME.rt.dib   NAME.out.png read again
// and manifest.txt one line "NAME PROBE READ WRITE", each field "ok" when
// the call succeeded, "fail" when it returned null or 0, "-" when it was not
// made (no DIB to write).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dibbytes.h"
#include "lasterror.h"

namespace fs = std::filesystem;

namespace {

bool DumpDib(HGLOBAL dib, bool withRows, const fs::path& file) {
    const void* block = GlobalLock(dib);
    if (block == nullptr) return false;
    std::size_t bytes = zezazu_test::DibBytes(block, withRows);
    bool ok = bytes <= GlobalSize(dib);
    if (ok) {
        FILE* out = std::fopen(file.c_str(), "wb");
        ok = out != nullptr && std::fwrite(block, 1, bytes, out) == bytes;
        if (out != nullptr && std::fclose(out) != 0) ok = false;
    }
    GlobalUnlock(dib);
    return ok;
}

const char* Outcome(bool ok) { return ok ? "ok" : "fail"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SUITE_DIR OUT_DIR\n", argv[0]);
        return 2;
    }
    const fs::path suite = argv[1];
    const fs::path out = argv[2];
    std::error_code ec;
    fs::create_directories(out, ec);

    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(suite, ec)) {
        if (entry.path().extension() == ".png") names.push_back(entry.path().stem().string());
    }
    if (ec || names.empty()) {
        std::fprintf(stderr, "%s: no PNG files in %s\n", argv[0], argv[1]);
        return 1;
    }
    std::sort(names.begin(), names.end());

    FILE* manifest = std::fopen((out / "manifest.txt").c_str(), "w");
    if (manifest == nullptr) {
        std::fprintf(stderr, "%s: cannot create %s\n", argv[0], (out / "manifest.txt").c_str());
        return 1;
    }
    bool dumped = true;
    for (const std::string& name : names) {
        const std::string png = (suite / (name + ".png")).string();

        HGLOBAL info = PNGGetFileInformation(png.c_str());
        if (info != nullptr) {
            dumped &= DumpDib(info, false, out / (name + ".info"));
            GlobalFree(info);
        }

        HGLOBAL dib = PNGReadGraphicFile(png.c_str());
        const char* written = "-";
        if (dib != nullptr) {
            dumped &= DumpDib(dib, true, out / (name + ".dib"));
            const std::string copy = (out / (name + ".out.png")).string();
            bool ok = PNGWriteGraphicFile(copy.c_str(), dib) == 1;
            written = Outcome(ok);
            if (ok) {
                HGLOBAL again = PNGReadGraphicFile(copy.c_str());
                dumped &= again != nullptr && DumpDib(again, true, out / (name + ".rt.dib"));
                if (again != nullptr) GlobalFree(again);
            }
            GlobalFree(dib);
        }
        std::fprintf(manifest, "%s %s %s %s\n", name.c_str(), Outcome(info != nullptr),
                     Outcome(dib != nullptr), written);
    }
    if (std::fclose(manifest) != 0) dumped = false;
    if (!dumped) {
        std::fprintf(stderr, "%s: could not write every dump into %s\n", argv[0], argv[2]);
        return 1;
    }
    std::printf("%zu files dumped into %s\n", names.size(), argv[2]);
    return 0;
}
