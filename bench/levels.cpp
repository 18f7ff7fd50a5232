// SPDX-License-Identifier: Zlib
// zezazu_levels: the size and CPU time of libpng writes under sets of
// compression parameters, for choosing the writer's parameters.
//
//   zezazu_levels LIST CONFIGS [ROUNDS]
//
// LIST holds one image a line, "GROUP<TAB>PATH" (further columns are
// ignored).  Each image is read into the DIB the filter builds, then written
// by libpng directly with the filter's settings into no file (the bytes are
// counted, so no disk is timed) under every configuration of CONFIGS, a
// comma-separated list of LEVEL[/STRATEGY[/MEMLEVEL]]: STRATEGY d
// (Z_DEFAULT_STRATEGY), f (Z_FILTERED), r (Z_RLE) or - (libpng's default),
// MEMLEVEL 1-9; "chosen" is the writer's own choice (pngcompress.cpp).  The
// configurations are interleaved within each of ROUNDS rounds (default 3),
// so that a slow spell of a shared machine falls on all of them.  Prints one
// tab-separated line per image and configuration: the zlib beneath libpng,
// the group, the path, the DIB depth, width, height, the configuration (for
// "chosen", the parameters it stands for), the PNG's size in bytes and the
// median CPU time of the write in milliseconds.  Images the filter cannot
// read are counted on standard error.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "bench_internals.h"
#include "codecs.h"
#include "zezazu32.h"

using namespace zezazu_bench;

namespace {

double CpuMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct CONFIG {
    bool chosen;
    WRITEPARAMS params;
};

bool ParseConfig(const std::string& token, CONFIG& config) {
    config = CONFIG{};
    if (token == "chosen") {
        config.chosen = true;
        return true;
    }
    int level = -1, memLevel = -1;
    char strategy = '-';
    if (std::sscanf(token.c_str(), "%d/%c/%d", &level, &strategy, &memLevel) < 1) return false;
    if (level < 0 || level > 9 || memLevel == 0 || memLevel > 9) return false;
    int zStrategy;
    switch (strategy) {
    case 'd': zStrategy = Z_DEFAULT_STRATEGY; break;
    case 'f': zStrategy = Z_FILTERED; break;
    case 'r': zStrategy = Z_RLE; break;
    case '-': zStrategy = -1; break;
    default: return false;
    }
    config.params = WRITEPARAMS{level, zStrategy, memLevel};
    return true;
}

std::string ConfigName(const WRITEPARAMS& p) {
    const char* strategy = p.strategy == Z_DEFAULT_STRATEGY ? "d"
                           : p.strategy == Z_FILTERED       ? "f"
                           : p.strategy == Z_RLE            ? "r"
                                                            : "-";
    std::string name = std::to_string(p.level) + "/" + strategy;
    if (p.memLevel > 0) name += "/" + std::to_string(p.memLevel);
    return name;
}

// The writer's own parameters for a DIB.
WRITEPARAMS Chosen(const BITMAPINFOHEADER& header) {
    const unsigned depth = header.biBitCount;
    const int colorType = depth <= 8 ? 3 : depth == 32 ? 6 : 2;
    const int bitDepth = depth <= 8 ? int(depth) : 8;
    const std::uint32_t width = std::uint32_t(header.biWidth);
    const std::uint32_t height = std::uint32_t(header.biHeight);
    const int level = zezazu::ChooseCompressionLevel(colorType, bitDepth, width, height);
    const int memLevel = zezazu::ChooseMemoryLevel(colorType, bitDepth, width, height);
    // libpng's own memory level is named as its default.
    return WRITEPARAMS{level, -1, memLevel == 8 ? -1 : memLevel};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIST CONFIGS [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::vector<CONFIG> configs;
    {
        std::istringstream list(argv[2]);
        std::string token;
        while (std::getline(list, token, ',')) {
            CONFIG config;
            if (!ParseConfig(token, config)) {
                std::fprintf(stderr, "zezazu_levels: bad configuration %s\n", token.c_str());
                return 2;
            }
            configs.push_back(config);
        }
    }
    const std::string zlib = zezazu_bench::ZlibName();
    std::ifstream list(argv[1]);
    if (!list) {
        std::fprintf(stderr, "zezazu_levels: cannot open %s\n", argv[1]);
        return 1;
    }
    std::string line;
    int unreadable = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string group, path;
        if (!std::getline(fields, group, '\t') || !std::getline(fields, path, '\t')) continue;
        HGLOBAL dib = PNGReadGraphicFile(path.c_str());
        if (!dib) {
            ++unreadable;
            continue;
        }
        const void* block = GlobalLock(dib);
        const BITMAPINFOHEADER& header = *static_cast<const BITMAPINFOHEADER*>(block);
        std::vector<WRITEPARAMS> params;
        for (const CONFIG& config : configs)
            params.push_back(config.chosen ? Chosen(header) : config.params);
        std::vector<std::vector<double>> times(params.size());
        std::vector<std::size_t> sizes(params.size());
        bool failed = false;
        for (int round = 0; round < rounds && !failed; ++round) {
            for (std::size_t i = 0; i < params.size(); ++i) {
                const double start = CpuMilliseconds();
                const bool ok = LibpngWriteCounted(block, params[i], sizes[i]);
                times[i].push_back(CpuMilliseconds() - start);
                if (!ok) failed = true;
            }
        }
        if (failed) {
            std::fprintf(stderr, "zezazu_levels: cannot write %s\n", path.c_str());
            return 1;
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            std::vector<double>& t = times[i];
            std::sort(t.begin(), t.end());
            std::printf("%s\t%s\t%s\t%u\t%d\t%d\t%s%s\t%zu\t%.4f\n", zlib.c_str(), group.c_str(),
                        path.c_str(), unsigned(header.biBitCount), int(header.biWidth),
                        int(header.biHeight), configs[i].chosen ? "chosen=" : "",
                        ConfigName(params[i]).c_str(), sizes[i], t[t.size() / 2]);
        }
        std::fflush(stdout);
        GlobalUnlock(dib);
        GlobalFree(dib);
    }
    if (unreadable) std::fprintf(stderr, "zezazu_levels: %d images the filter refuses\n", unreadable);
    return 0;
}
