// SPDX-License-Identifier: Zlib
// The corpus images and their pixels.
//
// Every sample is a pure function of its position: a vertical gradient, a
// low-frequency wave, two soft blobs and a mild triangular noise from an
// integer hash.  Deflate finds the smooth parts and cannot remove the noise,
// which puts the compressed size where photographs are (about half of the
// raw size) instead of at either extreme of flat or random content.

#include "corpus.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include <png.h>

#include "bench_internals.h"

namespace zezazu_bench {

std::vector<CorpusImage> CorpusImages(bool tiny) {
    // Full-size edge lengths, and their stand-ins in the tiny corpus.
    const std::uint32_t large = tiny ? 64 : 4096;
    const std::uint32_t medium = tiny ? 48 : 2048;
    const std::uint32_t write = tiny ? 40 : 1024;
    const std::uint32_t small = tiny ? 8 : 32;
    const std::uint32_t smallish = tiny ? 16 : 256;
    const unsigned readProbe = ROLE_READ | ROLE_PROBE;
    const unsigned readWrite = ROLE_READ | ROLE_WRITE;
    std::vector<CorpusImage> images = {
        {"rgb8", 2, 8, false, large, large, readProbe},
        {"rgba8", 6, 8, false, large, large, ROLE_READ},
        {"pal8", 3, 8, false, large, large, ROLE_READ},
        {"grey8", 0, 8, false, large, large, ROLE_READ},
        {"rgb8i", 2, 8, true, large, large, ROLE_READ},
        {"grey1", 0, 1, false, large, large, ROLE_READ},
        {"rgb16", 2, 16, false, medium, medium, ROLE_READ},
        {"ga8", 4, 8, false, medium, medium, ROLE_READ},
        {"grey16", 0, 16, false, medium, medium, ROLE_READ},
        {"ga16", 4, 16, false, medium, medium, ROLE_READ},
        {"grey2", 0, 2, false, medium, medium, ROLE_READ},
        {"rgb8", 2, 8, false, small, small, readProbe | ROLE_WRITE},
        {"pal8", 3, 8, false, small, small, ROLE_READ},
        {"rgb8", 2, 8, false, smallish, smallish, readWrite},
        {"rgba8", 6, 8, false, smallish, smallish, ROLE_READ},
        // Writing runs at deflate's speed, which does not depend on the
        // size: the written images are smaller to keep the run short.
        {"rgb8", 2, 8, false, write, write, ROLE_WRITE},
        {"rgba8", 6, 8, false, write, write, ROLE_WRITE},
        {"pal8", 3, 8, false, write, write, ROLE_WRITE},
        {"grey1", 0, 1, false, write, write, ROLE_WRITE},
    };
    // Every format of the large files at 32 x 32 and 64 x 64 too, where the
    // per-call costs of a read show.
    const std::size_t formats = 11;
    for (std::uint32_t side : {small, 2 * small})
        for (std::size_t f = 0; f < formats; ++f) {
            CorpusImage image = images[f];
            image.width = image.height = side;
            image.roles = ROLE_READ;
            images.push_back(image);
        }
    return images;
}

std::string CorpusFileName(const CorpusImage& image) {
    return std::string(image.stem) + "-" + std::to_string(image.width) + "x" +
           std::to_string(image.height) + ".png";
}

namespace {

// A well-mixed 32-bit hash of a sample's coordinates.
std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t channel) {
    std::uint64_t h = (std::uint64_t(y) << 32 | x) * 0x9E3779B97F4A7C15ull;
    h ^= channel * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return static_cast<std::uint32_t>(h);
}

// The scene of one channel: 16-bit samples of a smooth field plus noise.
struct ChannelShape {
    double level, slope;           // level + slope * v
    double waveAmp, waveU, waveV;  // a low-frequency wave
    double phase;
    double blobAmp, blobU, blobV, blobWidth;
    double noise;  // triangular noise, peak in 16-bit units
};

// Red, green, blue, alpha and the grey of greyscale images.
const ChannelShape kShapes[5] = {
    {26000, 22000, 14000, 1.3, 0.6, 0.4, 16000, 0.30, 0.35, 0.05, 1000},
    {30000, 15000, 12000, 0.9, 1.4, 1.7, -9000, 0.65, 0.55, 0.08, 1000},
    {42000, -20000, 10000, 1.7, 0.8, 2.9, 12000, 0.55, 0.25, 0.04, 1200},
    {52000, -6000, 9000, 0.7, 0.5, 1.1, -30000, 0.50, 0.50, 0.12, 600},
    {28000, 20000, 13000, 1.1, 0.9, 0.8, 14000, 0.40, 0.45, 0.06, 1000},
};
enum { CH_RED, CH_GREEN, CH_BLUE, CH_ALPHA, CH_GREY };

// One line of 16-bit samples of `channel`.
void ShapeRow(const CorpusImage& image, int channel, std::uint32_t y,
              std::vector<std::uint16_t>& out) {
    const ChannelShape& s = kShapes[channel];
    const double kTwoPi = 6.283185307179586;
    double v = (y + 0.5) / image.height;
    double dv = (v - s.blobV) * (v - s.blobV);
    out.resize(image.width);
    for (std::uint32_t x = 0; x < image.width; ++x) {
        double u = (x + 0.5) / image.width;
        double du = (u - s.blobU) * (u - s.blobU);
        double value = s.level + s.slope * v +
                       s.waveAmp * std::sin(kTwoPi * (s.waveU * u + s.waveV * v) + s.phase) +
                       s.blobAmp * std::exp(-(du + dv) / s.blobWidth);
        std::uint32_t h = Hash(x, y, static_cast<std::uint32_t>(channel));
        // The sum of two uniform values in [-1, 1): triangular.
        double noise = ((h & 0xFFFF) + (h >> 16)) / 65536.0 - 1.0;
        value += s.noise * noise;
        if (value < 0) value = 0;
        if (value > 65535) value = 65535;
        out[x] = static_cast<std::uint16_t>(value);
    }
}

const unsigned char kBayer8[64] = {
    0,  32, 8,  40, 2,  34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26,
    12, 44, 4,  36, 14, 46, 6,  38, 60, 28, 52, 20, 62, 30, 54, 22,
    3,  35, 11, 43, 1,  33, 9,  41, 51, 19, 59, 27, 49, 17, 57, 25,
    15, 47, 7,  39, 13, 45, 5,  37, 63, 31, 55, 23, 61, 29, 53, 21,
};

// A 16-bit sample reduced to `bits` bits with an 8 x 8 ordered dither.
unsigned Dithered(std::uint16_t sample, int bits, std::uint32_t x, std::uint32_t y) {
    const unsigned levels = (1u << bits) - 1;
    double threshold = (kBayer8[(y & 7) * 8 + (x & 7)] + 0.5) / 64.0;
    unsigned level = unsigned(sample / 65535.0 * levels + threshold);
    return level > levels ? levels : level;
}

std::size_t RowBytes(const CorpusImage& image) {
    int channels = image.colorType == 2   ? 3
                   : image.colorType == 4 ? 2
                   : image.colorType == 6 ? 4
                                          : 1;
    return (std::size_t(image.width) * channels * image.bitDepth + 7) / 8;
}

// One PNG row of the image, in the file's own sample layout.
void PngRow(const CorpusImage& image, std::uint32_t y, unsigned char* row) {
    std::vector<std::uint16_t> planes[4];
    int channels[4];
    int count = 0;
    switch (image.colorType) {
    case 0: channels[count++] = CH_GREY; break;
    case 4: channels[count++] = CH_GREY; channels[count++] = CH_ALPHA; break;
    case 6: channels[count++] = CH_RED; channels[count++] = CH_GREEN;
            channels[count++] = CH_BLUE; channels[count++] = CH_ALPHA; break;
    default: channels[count++] = CH_RED; channels[count++] = CH_GREEN;
             channels[count++] = CH_BLUE; break;
    }
    for (int c = 0; c < count; ++c) ShapeRow(image, channels[c], y, planes[c]);

    if (image.colorType == 3) {
        // Palette indices of a 3-3-2 colour cube, ordered-dithered as images
        // reduced to a fixed palette are.
        for (std::uint32_t x = 0; x < image.width; ++x)
            row[x] = static_cast<unsigned char>(Dithered(planes[0][x], 3, x, y) << 5 |
                                                Dithered(planes[1][x], 3, x, y) << 2 |
                                                Dithered(planes[2][x], 2, x, y));
        return;
    }
    if (image.bitDepth < 8) {
        int bits = image.bitDepth;
        std::size_t bytes = RowBytes(image);
        for (std::size_t i = 0; i < bytes; ++i) row[i] = 0;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            unsigned level = Dithered(planes[0][x], bits, x, y);
            std::size_t bit = std::size_t(x) * bits;
            row[bit / 8] |= static_cast<unsigned char>(level << (8 - bits - bit % 8));
        }
        return;
    }
    for (std::uint32_t x = 0; x < image.width; ++x)
        for (int c = 0; c < count; ++c) {
            std::uint16_t sample = planes[c][x];
            if (image.bitDepth == 16) {
                *row++ = static_cast<unsigned char>(sample >> 8);
                *row++ = static_cast<unsigned char>(sample);
            } else {
                *row++ = static_cast<unsigned char>(sample >> 8);
            }
        }
}

struct WRITEJOB {
    const CorpusImage* image;
    FILE* file;
    png_infop info;
    png_bytepp rows;
};

void WriteWork(png_structp png, void* context) {
    WRITEJOB* job = static_cast<WRITEJOB*>(context);
    const CorpusImage& image = *job->image;
    png_init_io(png, job->file);
    png_set_IHDR(png, job->info, image.width, image.height, image.bitDepth,
                 image.colorType,
                 image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.colorType == 3) {
        png_color palette[256];
        for (int i = 0; i < 256; ++i) {
            palette[i].red = static_cast<png_byte>((i >> 5) * 255 / 7);
            palette[i].green = static_cast<png_byte>(((i >> 2) & 7) * 255 / 7);
            palette[i].blue = static_cast<png_byte>((i & 3) * 255 / 3);
        }
        png_set_PLTE(png, job->info, palette, 256);
    }
    png_write_info(png, job->info);
    png_write_image(png, job->rows);
    png_write_end(png, job->info);
}

}  // namespace

bool WriteCorpusImage(const CorpusImage& image, const std::string& path) {
    std::size_t rowBytes = RowBytes(image);
    std::vector<unsigned char> pixels(rowBytes * image.height);
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        rows[y] = pixels.data() + rowBytes * y;
        PngRow(image, y, rows[y]);
    }

    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info) {
        WRITEJOB job = {&image, file, info, rows.data()};
        ok = zezazu::RunCodec(png, WriteWork, &job);
    }
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) ok = false;
    if (!ok) std::remove(path.c_str());
    return ok;
}

}  // namespace zezazu_bench
