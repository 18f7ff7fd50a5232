// SPDX-License-Identifier: Zlib
// The benchmark corpus: deterministic, photo-like images (smooth gradients
// and soft shapes with mild noise), written with libpng's default settings so
// that every decoder under test reads the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zezazu_bench {

// What the benchmarks do with an image.
enum : unsigned {
    ROLE_READ = 1,   // read by the filter, the libpng baseline and the peers
    ROLE_WRITE = 2,  // read once into a DIB, then written by every writer
    ROLE_PROBE = 4,  // probed per call
};

struct CorpusImage {
    const char* stem;  // "rgb8", "pal8", ...
    int colorType;     // PNG colour type 0, 2, 3, 4 or 6
    int bitDepth;      // 1, 2, 4, 8 or 16
    bool interlaced;   // Adam7
    std::uint32_t width;
    std::uint32_t height;
    unsigned roles;
};

// The full corpus, or a tiny one with the same formats for smoke runs.
std::vector<CorpusImage> CorpusImages(bool tiny);

// "rgb8-4096x4096.png", "rgb8i-4096x4096.png" for the interlaced one.
std::string CorpusFileName(const CorpusImage& image);

// Writes the image to `path` with libpng's defaults.  Returns false when the
// file cannot be created or libpng fails.
bool WriteCorpusImage(const CorpusImage& image, const std::string& path);

}  // namespace zezazu_bench
