// zezazu_readcount: one reader, one file, COUNT reads in a row, for
// instruction counts (valgrind --tool=callgrind, where two runs of COUNT 1
// and COUNT 1 + N give the cost of N reads without the program's start-up)
// and for per-call CPU times side by side.
//
//   zezazu_readcount CODEC FILE COUNT
//   zezazu_readcount --pairs FILE COUNT
//   zezazu_readcount --list LIST ROUNDS
//
// CODEC: zezazu (PNGReadGraphicFile, then GlobalFree), spng (libspng
// decoding into a buffer of its own in the file's own format) or stb
// (stbi_load with the file's own channels; palettes come back expanded).
// --pairs runs the three in turn COUNT times and prints, per codec, the
// median CPU time of one read in microseconds and the median over the
// rounds of its time divided by the filter's (above 1: slower than the
// filter).  --list reads every image of LIST (lines "GROUP<TAB>PATH", as
// zezazu_levels takes them) with each codec in turn, at least ROUNDS times
// and for at least 20 ms, and prints
// one tab-separated line per image and codec: the zlib beneath the filter,
// the group, the path, width, height and bytes of the filter's DIB, the
// codec and the
// median CPU time of one read in microseconds ("-" where the codec cannot
// read the image).

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fstream>
#include <sstream>
#include <string>

#include <spng.h>
#include <stb_image.h>
#include <zlib.h>

#include "zezazu32.h"

namespace {

bool ZezazuRead(const char* path) {
    HGLOBAL dib = PNGReadGraphicFile(path);
    if (!dib) return false;
    GlobalFree(dib);
    return true;
}

bool SpngRead(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    spng_ctx* ctx = spng_ctx_new(0);
    std::size_t bytes = 0;
    void* pixels = nullptr;
    bool ok = ctx && spng_set_png_file(ctx, file) == 0 &&
              spng_decoded_image_size(ctx, SPNG_FMT_PNG, &bytes) == 0 &&
              (pixels = std::malloc(bytes)) != nullptr &&
              spng_decode_image(ctx, pixels, bytes, SPNG_FMT_PNG, 0) == 0;
    std::free(pixels);
    spng_ctx_free(ctx);
    std::fclose(file);
    return ok;
}

bool StbRead(const char* path) {
    int width, height, channels;
    unsigned char* pixels = stbi_load(path, &width, &height, &channels, 0);
    if (!pixels) return false;
    stbi_image_free(pixels);
    return true;
}

typedef bool (*READER)(const char*);

READER ReaderNamed(const char* name) {
    if (!std::strcmp(name, "zezazu")) return ZezazuRead;
    if (!std::strcmp(name, "spng")) return SpngRead;
    if (!std::strcmp(name, "stb")) return StbRead;
    return nullptr;
}

double CpuMicroseconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

const char* kCodecs[3] = {"zezazu", "spng", "stb"};

// The median CPU time of one read of `path` by each codec, the codecs in
// turn, at least `rounds` rounds and as many more as 20 ms of reads take (at
// most 1000), in microseconds; a negative time where the codec cannot read
// the image.
void TimeCodecs(const char* path, long rounds, double medians[3]) {
    std::vector<double> times[3];
    bool usable[3] = {true, true, true};
    double spent = 0;
    for (long i = 0; i < 1000 && (i < rounds || spent < 20e3); ++i)
        for (int k = 0; k < 3; ++k) {
            // Each round starts with another codec, so that none always
            // follows the same one.
            const int c = int((k + i) % 3);
            if (!usable[c]) continue;
            const double start = CpuMicroseconds();
            if (!ReaderNamed(kCodecs[c])(path)) usable[c] = false;
            times[c].push_back(CpuMicroseconds() - start);
            spent += times[c].back();
        }
    for (int c = 0; c < 3; ++c) medians[c] = usable[c] ? Median(times[c]) : -1;
}

int ReadList(const char* listPath, long rounds) {
#ifdef ZLIBNG_VERSION
    const std::string zlib = std::string("zlib-ng ") + ZLIBNG_VERSION;
#else
    const std::string zlib = std::string("zlib ") + ZLIB_VERSION;
#endif
    std::ifstream list(listPath);
    if (!list) {
        std::fprintf(stderr, "zezazu_readcount: cannot open %s\n", listPath);
        return 1;
    }
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string group, path;
        if (!std::getline(fields, group, '\t') || !std::getline(fields, path, '\t')) continue;
        HGLOBAL dib = PNGReadGraphicFile(path.c_str());
        if (!dib) continue;  // zezazu_levels counts the images the filter refuses
        const std::size_t dibBytes = GlobalSize(dib);
        const BITMAPINFOHEADER* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
        const int width = header ? int(header->biWidth) : 0;
        const int height = header ? int(header->biHeight) : 0;
        GlobalUnlock(dib);
        GlobalFree(dib);
        double medians[3];
        TimeCodecs(path.c_str(), rounds, medians);
        for (int c = 0; c < 3; ++c) {
            if (medians[c] < 0)
                std::printf("%s\t%s\t%s\t%d\t%d\t%zu\t%s\t-\n", zlib.c_str(), group.c_str(),
                            path.c_str(), width, height, dibBytes, kCodecs[c]);
            else
                std::printf("%s\t%s\t%s\t%d\t%d\t%zu\t%s\t%.2f\n", zlib.c_str(), group.c_str(),
                            path.c_str(), width, height, dibBytes, kCodecs[c], medians[c]);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CODEC|--pairs FILE COUNT, or --list LIST ROUNDS\n", argv[0]);
        return 2;
    }
    const char* path = argv[2];
    const long count = std::atol(argv[3]);
    if (!std::strcmp(argv[1], "--list")) return ReadList(path, count > 0 ? count : 1);
    if (std::strcmp(argv[1], "--pairs") != 0) {
        READER read = ReaderNamed(argv[1]);
        if (!read) {
            std::fprintf(stderr, "zezazu_readcount: no codec %s\n", argv[1]);
            return 2;
        }
        for (long i = 0; i < count; ++i)
            if (!read(path)) {
                std::fprintf(stderr, "zezazu_readcount: %s cannot read %s\n", argv[1], path);
                return 1;
            }
        return 0;
    }
    const char* const* names = kCodecs;
    std::vector<double> times[3], ratios[3];
    bool usable[3] = {true, true, true};
    for (long i = 0; i < count; ++i) {
        double t[3] = {};
        for (int k = 0; k < 3; ++k) {
            const int c = int((k + i) % 3);
            if (!usable[c]) continue;
            const double start = CpuMicroseconds();
            if (!ReaderNamed(names[c])(path)) usable[c] = false;
            t[c] = CpuMicroseconds() - start;
        }
        for (int c = 0; c < 3; ++c) {
            if (!usable[c] || !usable[0]) continue;
            times[c].push_back(t[c]);
            ratios[c].push_back(t[c] / t[0]);
        }
    }
    if (!usable[0]) {
        std::fprintf(stderr, "zezazu_readcount: the filter cannot read %s\n", path);
        return 1;
    }
    for (int c = 0; c < 3; ++c)
        if (usable[c])
            std::printf("%s\t%s\t%.2f\t%.3f\n", path, names[c], Median(times[c]), Median(ratios[c]));
        else
            std::printf("%s\t%s\t-\t-\n", path, names[c]);
    return 0;
}
