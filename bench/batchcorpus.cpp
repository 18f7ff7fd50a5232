// zezazu_batch_corpus: writes COUNT small PNG files of mixed formats and
// sizes into a folder, for the batch-conversion benchmark
// (scripts/bench-batch.sh).
//
//   zezazu_batch_corpus DIR COUNT
//
// File i is img-NNNNN.png: the formats in turn (palette, grey of 1 to 16
// bits, grey with alpha, RGB, RGBA, 8 and 16 bits, some interlaced), each side 16 to 256
// pixels from a fixed pseudo-random sequence.  DIR/done is written last.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"

using zezazu_bench::CorpusImage;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zezazu_batch_corpus DIR COUNT\n");
        return 2;
    }
    const std::string dir = argv[1];
    const long count = std::atol(argv[2]);
    // Icons and textures: mostly palette and RGBA, then the rest.  (The
    // corpus writer gives palette images 8 bits.)
    const CorpusImage kinds[] = {
        {"pal8", 3, 8, false, 0, 0, 0},  {"rgba8", 6, 8, false, 0, 0, 0}, {"rgb8", 2, 8, false, 0, 0, 0},
        {"grey4", 0, 4, false, 0, 0, 0},  {"rgba8", 6, 8, false, 0, 0, 0}, {"grey8", 0, 8, false, 0, 0, 0},
        {"pal8", 3, 8, false, 0, 0, 0},  {"ga8", 4, 8, false, 0, 0, 0},   {"rgb16", 2, 16, false, 0, 0, 0},
        {"pal8", 3, 8, false, 0, 0, 0},  {"rgba16", 6, 16, false, 0, 0, 0}, {"grey1", 0, 1, false, 0, 0, 0},
        {"grey2", 0, 2, false, 0, 0, 0}, {"rgb8i", 2, 8, true, 0, 0, 0},  {"grey16", 0, 16, false, 0, 0, 0},
        {"ga16", 4, 16, false, 0, 0, 0},
    };
    const long kindCount = long(sizeof kinds / sizeof kinds[0]);
    std::atomic<long> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (long i; (i = next.fetch_add(1)) < count;) {
            CorpusImage image = kinds[i % kindCount];
            std::uint32_t state = std::uint32_t(i) * 2654435761u + 12345u;
            state ^= state >> 13;
            image.width = 16 + (state % 241);
            state = state * 1103515245u + 12345u;
            image.height = 16 + ((state >> 8) % 241);
            char name[32];
            std::snprintf(name, sizeof name, "/img-%05ld.png", i);
            if (!zezazu_bench::WriteCorpusImage(image, dir + name)) failed = true;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
    if (failed) {
        std::fprintf(stderr, "zezazu_batch_corpus: could not write every file into %s\n", dir.c_str());
        return 1;
    }
    FILE* done = std::fopen((dir + "/done").c_str(), "w");
    return done && std::fclose(done) == 0 ? 0 : 1;
}
