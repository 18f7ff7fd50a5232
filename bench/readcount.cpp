// zezazu_readcount: one reader, one file, COUNT reads in a row, for
// instruction counts (valgrind --tool=callgrind, where two runs of COUNT 1
// and COUNT 1 + N give the cost of N reads without the program's start-up)
// and for per-call CPU times side by side.
//
//   zezazu_readcount CODEC FILE COUNT
//   zezazu_readcount --pairs FILE COUNT
//
// CODEC: zezazu (PNGReadGraphicFile, then GlobalFree), spng (libspng
// decoding into a buffer of its own in the file's own format) or stb
// (stbi_load with the file's own channels; palettes come back expanded).
// --pairs runs the three in turn COUNT times and prints, per codec, the
// median CPU time of one read in microseconds and the median over the
// rounds of its time divided by the filter's (above 1: slower than the
// filter).

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <spng.h>
#include <stb_image.h>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CODEC|--pairs FILE COUNT\n", argv[0]);
        return 2;
    }
    const char* path = argv[2];
    const long count = std::atol(argv[3]);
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
    const char* names[3] = {"zezazu", "spng", "stb"};
    std::vector<double> times[3], ratios[3];
    bool usable[3] = {true, true, true};
    for (long i = 0; i < count; ++i) {
        double t[3] = {};
        for (int k = 0; k < 3; ++k) {
            // Each round starts with another codec, so that none always
            // follows the same one.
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
