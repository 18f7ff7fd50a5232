// SPDX-License-Identifier: Zlib
// zezazu_readcount: one reader, one file, COUNT reads in a row, for
// instruction counts (valgrind --tool=callgrind, where two runs of COUNT 1
// and COUNT 1 + N give the cost of N reads without the program's start-up)
// and for per-call CPU times side by side.
//
//   zezazu_readcount CODEC FILE COUNT
//   zezazu_readcount --pairs FILE COUNT
//   zezazu_readcount --list LIST ROUNDS
//
//   zezazu_readcount --write CODEC FILE COUNT OUT
//   zezazu_readcount --writes LIST ROUNDS OUTDIR
//
// CODEC: zezazu (PNGReadGraphicFile, then GlobalFree), libpng (libpng
// called directly with its own allocator and stdio, with the filter's
// requests, into a buffer of the DIB's size allocated for the call), spng
// (libspng decoding into a buffer of its own in the file's own format) or
// stb (stbi_load with the file's own channels; palettes come back
// expanded).  --pairs runs the four in turn COUNT times and prints, per codec, the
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
//
// --write reads FILE into the filter's DIB once, then writes it COUNT
// times as OUT with CODEC zezazu (PNGWriteGraphicFile) or libpng (libpng
// directly at zlib's default level, with its own allocator and stdio).
// --writes writes every image of LIST that way, the two in turn, each
// write under a new name in OUTDIR (removed again), at least ROUNDS times
// and for at least 20 ms, and prints one line per image and codec as
// --list does, the codec's size of the file written after its time.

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

#include <unistd.h>

#include "bench_internals.h"
#include "codecs.h"
#include "zezazu32.h"

namespace {

bool ZezazuRead(const char* path) {
    HGLOBAL dib = PNGReadGraphicFile(path);
    if (!dib) return false;
    GlobalFree(dib);
    return true;
}

// libpng's read with the filter's requests, the buffer allocated once the
// header is known, as a host of libpng's own would.
struct DIRECTREAD {
    FILE* file;
    png_infop info;
    unsigned char* pixels;
    png_bytepp rows;
};

void DirectReadWork(png_structp png, void* context) {
    DIRECTREAD* job = static_cast<DIRECTREAD*>(context);
    png_init_io(png, job->file);
    png_read_info(png, job->info);
    if (png_get_bit_depth(png, job->info) == 16) png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, job->info);
    const int colorType = png_get_color_type(png, job->info);
    if (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA)
        png_set_bgr(png);
    const png_uint_32 height = png_get_image_height(png, job->info);
    const std::size_t rowBytes = png_get_rowbytes(png, job->info);
    job->pixels = static_cast<unsigned char*>(std::malloc(rowBytes * height));
    job->rows = static_cast<png_bytepp>(std::malloc(height * sizeof(png_bytep)));
    if (!job->pixels || !job->rows) png_error(png, "Out of memory");
    for (png_uint_32 r = 0; r < height; ++r)
        job->rows[r] = job->pixels + rowBytes * (height - 1 - r);
    png_read_image(png, job->rows);
    png_read_end(png, nullptr);
}

[[noreturn]] void SilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void SilentWarning(png_structp, png_const_charp) {}

bool LibpngDirectRead(const char* path) {
    DIRECTREAD job = {};
    job.file = std::fopen(path, "rb");
    if (!job.file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError,
                                             SilentWarning);
    job.info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = job.info && zezazu::RunCodec(png, DirectReadWork, &job);
    png_destroy_read_struct(&png, &job.info, nullptr);
    std::fclose(job.file);
    std::free(job.rows);
    std::free(job.pixels);
    return ok;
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
    if (!std::strcmp(name, "libpng")) return LibpngDirectRead;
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

constexpr int kCodecCount = 4;
const char* kCodecs[kCodecCount] = {"zezazu", "libpng", "spng", "stb"};

// The median CPU time of one read of `path` by each codec, the codecs in
// turn, at least `rounds` rounds and as many more as 20 ms of reads take (at
// most 1000), in microseconds; a negative time where the codec cannot read
// the image.
void TimeCodecs(const char* path, long rounds, double medians[kCodecCount]) {
    std::vector<double> times[kCodecCount];
    bool usable[kCodecCount] = {true, true, true, true};
    double spent = 0;
    for (long i = 0; i < 1000 && (i < rounds || spent < 20e3); ++i)
        for (int k = 0; k < kCodecCount; ++k) {
            // Each round starts with another codec, so that none always
            // follows the same one.
            const int c = int((k + i) % kCodecCount);
            if (!usable[c]) continue;
            const double start = CpuMicroseconds();
            if (!ReaderNamed(kCodecs[c])(path)) usable[c] = false;
            times[c].push_back(CpuMicroseconds() - start);
            spent += times[c].back();
        }
    for (int c = 0; c < kCodecCount; ++c) medians[c] = usable[c] ? Median(times[c]) : -1;
}

int ReadList(const char* listPath, long rounds) {
    const std::string zlib = zezazu_bench::ZlibName();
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
        double medians[kCodecCount];
        TimeCodecs(path.c_str(), rounds, medians);
        for (int c = 0; c < kCodecCount; ++c) {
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

// ---- writes ----

const char* kWriters[2] = {"zezazu", "libpng"};

// Writes the DIB `dib` (an unlocked handle) as `out` with writer `w`.
bool WriteOnce(int w, HGLOBAL dib, const char* out) {
    if (w == 0) return PNGWriteGraphicFile(out, dib) == 1;
    const void* block = GlobalLock(dib);
    const bool ok = block && zezazu_bench::LibpngWrite(out, block);
    GlobalUnlock(dib);
    return ok;
}

long FileSize(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return -1;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    return size;
}

int WriteList(const char* listPath, long rounds, const std::string& folder) {
    const std::string zlib = zezazu_bench::ZlibName();
    std::ifstream list(listPath);
    if (!list) {
        std::fprintf(stderr, "zezazu_readcount: cannot open %s\n", listPath);
        return 1;
    }
    std::string line;
    long serial = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string group, path;
        if (!std::getline(fields, group, '\t') || !std::getline(fields, path, '\t')) continue;
        HGLOBAL dib = PNGReadGraphicFile(path.c_str());
        if (!dib) continue;
        const std::size_t dibBytes = GlobalSize(dib);
        const BITMAPINFOHEADER* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
        const int width = int(header->biWidth), height = int(header->biHeight);
        GlobalUnlock(dib);
        std::vector<double> times[2];
        long sizes[2] = {-1, -1};
        bool usable[2] = {true, true};
        double spent = 0;
        for (long i = 0; i < 1000 && (i < rounds || spent < 20e3); ++i)
            for (int k = 0; k < 2; ++k) {
                const int w = int((k + i) % 2);
                if (!usable[w]) continue;
                // A new name each time, as a host saving new files meets them.
                const std::string out = folder + "/w" + std::to_string(serial++) + ".png";
                const double start = CpuMicroseconds();
                if (!WriteOnce(w, dib, out.c_str())) usable[w] = false;
                times[w].push_back(CpuMicroseconds() - start);
                spent += times[w].back();
                sizes[w] = FileSize(out.c_str());
                unlink(out.c_str());
            }
        GlobalFree(dib);
        for (int w = 0; w < 2; ++w)
            std::printf("%s\t%s\t%s\t%d\t%d\t%zu\t%s\t%s\t%ld\n", zlib.c_str(), group.c_str(),
                        path.c_str(), width, height, dibBytes, kWriters[w],
                        usable[w] ? std::to_string(Median(times[w])).c_str() : "-", sizes[w]);
    }
    return 0;
}

int WriteCount(const char* writer, const char* path, long count, const char* out) {
    const int w = !std::strcmp(writer, "zezazu") ? 0 : !std::strcmp(writer, "libpng") ? 1 : -1;
    if (w < 0) {
        std::fprintf(stderr, "zezazu_readcount: no writer %s\n", writer);
        return 2;
    }
    HGLOBAL dib = PNGReadGraphicFile(path);
    if (!dib) {
        std::fprintf(stderr, "zezazu_readcount: the filter cannot read %s\n", path);
        return 1;
    }
    for (long i = 0; i < count; ++i)
        if (!WriteOnce(w, dib, out)) {
            std::fprintf(stderr, "zezazu_readcount: %s cannot write %s\n", writer, out);
            GlobalFree(dib);
            return 1;
        }
    GlobalFree(dib);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && !std::strcmp(argv[1], "--write"))
        return WriteCount(argv[2], argv[3], std::atol(argv[4]), argv[5]);
    if (argc == 5 && !std::strcmp(argv[1], "--writes"))
        return WriteList(argv[2], std::max(1L, std::atol(argv[3])), argv[4]);
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: %s CODEC|--pairs FILE COUNT, --list LIST ROUNDS, "
                     "--write zezazu|libpng FILE COUNT OUT or --writes LIST ROUNDS OUTDIR\n",
                     argv[0]);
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
    std::vector<double> times[kCodecCount], ratios[kCodecCount];
    bool usable[kCodecCount] = {true, true, true, true};
    for (long i = 0; i < count; ++i) {
        double t[kCodecCount] = {};
        for (int k = 0; k < kCodecCount; ++k) {
            const int c = int((k + i) % kCodecCount);
            if (!usable[c]) continue;
            const double start = CpuMicroseconds();
            if (!ReaderNamed(names[c])(path)) usable[c] = false;
            t[c] = CpuMicroseconds() - start;
        }
        for (int c = 0; c < kCodecCount; ++c) {
            if (!usable[c] || !usable[0]) continue;
            times[c].push_back(t[c]);
            ratios[c].push_back(t[c] / t[0]);
        }
    }
    if (!usable[0]) {
        std::fprintf(stderr, "zezazu_readcount: the filter cannot read %s\n", path);
        return 1;
    }
    for (int c = 0; c < kCodecCount; ++c)
        if (usable[c])
            std::printf("%s\t%s\t%.2f\t%.3f\n", path, names[c], Median(times[c]), Median(ratios[c]));
        else
            std::printf("%s\t%s\t-\t-\n", path, names[c]);
    return 0;
}
