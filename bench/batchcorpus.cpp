// SPDX-License-Identifier: Zlib
// zezazu_batch_corpus: writes COUNT small PNG files of mixed formats and
// sizes into a folder, for the batch-conversion benchmark
// (scripts/bench-batch.sh).
//
//   zezazu_batch_corpus DIR COUNT
//
// A folder of icons and textures: the even files are icon-like (a few flat
// shapes with smooth edges, most on a transparent background: RGBA, palette
// with transparency, grey with alpha, RGB, grey, all 8 bits), the odd ones
// texture-like (the benchmark corpus's photo-like images: palette, grey of 1
// to 16 bits, grey with alpha, RGB and RGBA of 8 and 16 bits, some
// interlaced).  File i is img-NNNNN.png, each side 16 to 256 pixels from a
// fixed pseudo-random sequence.  DIR/done is written last.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include "corpus.h"

using zezazu_bench::CorpusImage;

namespace {

std::uint32_t Next(std::uint32_t* state) {
    *state = *state * 1103515245u + 12345u;
    return *state >> 8;
}

// An icon of `width` x `height` pixels in one of five formats (by `kind`),
// written with libpng's simplified interface.
bool WriteIcon(const std::string& path, std::uint32_t width, std::uint32_t height, int kind,
               std::uint32_t seed) {
    struct SHAPE {
        int x, y, radius;  // a disc, or a square of that half side
        bool square;
        std::uint8_t rgba[4];
        int colour;  // index into the colour map
    };
    std::uint32_t state = seed;
    std::uint8_t colourMap[16 * 4] = {0};  // entry 0: transparent
    for (int c = 1; c < 16; ++c)
        for (int k = 0; k < 4; ++k) colourMap[4 * c + k] = k == 3 ? 255 : std::uint8_t(Next(&state));
    SHAPE shapes[4];
    const int count = 1 + int(Next(&state) % 4);
    const int side = int(width < height ? width : height);
    for (int n = 0; n < count; ++n) {
        SHAPE& shape = shapes[n];
        shape.radius = side / 6 + int(Next(&state) % unsigned(side / 3 + 1));
        shape.x = int(Next(&state) % width);
        shape.y = int(Next(&state) % height);
        shape.square = Next(&state) % 2;
        shape.colour = 1 + int(Next(&state) % 15);
        std::memcpy(shape.rgba, colourMap + 4 * shape.colour, 4);
    }
    const bool opaque = kind == 3 || kind == 4;
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4), index(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &rgba[(std::size_t(y) * width + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = 255;
            pixel[3] = opaque ? 255 : 0;
            index[std::size_t(y) * width + x] = 0;
            for (int n = 0; n < count; ++n) {
                const SHAPE& shape = shapes[n];
                const int dx = int(x) - shape.x, dy = int(y) - shape.y;
                // Coverage from the distance to the edge, one pixel of blend.
                const double distance = shape.square ? double(std::max(std::abs(dx), std::abs(dy)))
                                                     : std::sqrt(double(dx * dx + dy * dy));
                double cover = shape.radius + 0.5 - distance;
                if (cover <= 0) continue;
                if (cover > 1) cover = 1;
                index[std::size_t(y) * width + x] = std::uint8_t(shape.colour);
                const double alpha = cover * shape.rgba[3] / 255.0, keep = 1 - alpha;
                for (int k = 0; k < 3; ++k) pixel[k] = std::uint8_t(shape.rgba[k] * alpha + pixel[k] * keep + 0.5);
                pixel[3] = std::uint8_t(255 * alpha + pixel[3] * keep + 0.5);
            }
        }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    std::vector<std::uint8_t> out;
    const void* colours = nullptr;
    switch (kind) {
        case 0: image.format = PNG_FORMAT_RGBA; out = rgba; break;
        case 1:
            image.format = PNG_FORMAT_RGBA_COLORMAP;
            image.colormap_entries = 16;
            colours = colourMap;
            out = index;
            break;
        case 2:
            image.format = PNG_FORMAT_GA;
            for (std::size_t i = 0; i < rgba.size(); i += 4) {
                out.push_back(std::uint8_t((rgba[i] * 77 + rgba[i + 1] * 150 + rgba[i + 2] * 29) >> 8));
                out.push_back(rgba[i + 3]);
            }
            break;
        case 3:
            image.format = PNG_FORMAT_RGB;
            for (std::size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), &rgba[i], &rgba[i] + 3);
            break;
        default:
            image.format = PNG_FORMAT_GRAY;
            for (std::size_t i = 0; i < rgba.size(); i += 4)
                out.push_back(std::uint8_t((rgba[i] * 77 + rgba[i + 1] * 150 + rgba[i + 2] * 29) >> 8));
            break;
    }
    return png_image_write_to_file(&image, path.c_str(), 0, out.data(), 0, colours) != 0;
}

}  // namespace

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
            CorpusImage image = kinds[i / 2 % kindCount];
            std::uint32_t state = std::uint32_t(i) * 2654435761u + 12345u;
            state ^= state >> 13;
            image.width = 16 + (state % 241);
            state = state * 1103515245u + 12345u;
            image.height = 16 + ((state >> 8) % 241);
            char name[32];
            std::snprintf(name, sizeof name, "/img-%05ld.png", i);
            const bool written = i % 2 == 0 ? WriteIcon(dir + name, image.width, image.height, int(i / 2 % 5), state)
                                            : zezazu_bench::WriteCorpusImage(image, dir + name);
            if (!written) failed = true;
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
