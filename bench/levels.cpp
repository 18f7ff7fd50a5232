// zezazu_levels: the size and time of libpng writes at each compression
// level, for choosing the writer's level per colour type.
//
//   zezazu_levels CORPUS_DIR OUT_DIR [ROUNDS]
//
// Every corpus image of at most 2048 x 2048 pixels is read into the DIB the
// filter builds, then written by libpng directly with the filter's settings
// at levels 1 to 9, the levels interleaved within each of ROUNDS rounds
// (default 3) so that a slow spell of a shared machine falls on all of
// them.  Prints one tab-separated line per image and level: the zlib
// beneath libpng, the image, the PNG colour type written, the level, the
// file's size in bytes and the median CPU time of the write in
// milliseconds.

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "codecs.h"
#include "corpus.h"
#include "zezazu32.h"

using namespace zezazu_bench;

namespace {

double CpuMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

long FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? long(info.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR OUT_DIR [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string corpus = argv[1], out = argv[2];
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
#ifdef ZLIBNG_VERSION
    const std::string zlib = std::string("zlib-ng ") + ZLIBNG_VERSION;
#else
    const std::string zlib = std::string("zlib ") + ZLIB_VERSION;
#endif
    mkdir(out.c_str(), 0755);
    std::vector<std::string> done;
    for (const CorpusImage& image : CorpusImages(false)) {
        if (image.width > 2048 || image.height > 2048) continue;
        const std::string file = CorpusFileName(image);
        if (std::find(done.begin(), done.end(), file) != done.end()) continue;
        done.push_back(file);
        const std::string path = corpus + "/" + file;
        HGLOBAL dib = PNGReadGraphicFile(path.c_str());
        if (!dib) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        const void* block = GlobalLock(dib);
        const unsigned depth = static_cast<const BITMAPINFOHEADER*>(block)->biBitCount;
        const int colorType = depth <= 8 ? 3 : depth == 32 ? 6 : 2;
        const std::string written = out + "/" + file;
        std::vector<double> times[10];
        long sizes[10] = {};
        for (int round = 0; round < rounds; ++round) {
            for (int level = 1; level <= 9; ++level) {
                const double start = CpuMilliseconds();
                const bool ok = LibpngWrite(written.c_str(), block, level);
                const double elapsed = CpuMilliseconds() - start;
                if (!ok) {
                    std::fprintf(stderr, "cannot write %s\n", written.c_str());
                    return 1;
                }
                times[level].push_back(elapsed);
                sizes[level] = FileSize(written);
            }
        }
        for (int level = 1; level <= 9; ++level) {
            std::vector<double>& t = times[level];
            std::sort(t.begin(), t.end());
            std::printf("%s\t%s\t%d\t%d\t%ld\t%.3f\n", zlib.c_str(),
                        file.substr(0, file.size() - 4).c_str(), colorType, level,
                        sizes[level], t[t.size() / 2]);
        }
        std::fflush(stdout);
        GlobalUnlock(dib);
        GlobalFree(dib);
        std::remove(written.c_str());
    }
    return 0;
}
