// SPDX-License-Identifier: Zlib
// zezazu_bench: the filter's exports side by side with libpng called
// directly and with three other PNG libraries, on the generated corpus.
//
//   zezazu_bench [--corpus=DIR] [--out=DIR] [Google Benchmark flags]
//
// Benchmarks are named OPERATION/IMAGE/CODEC:
//   read/IMAGE/zezazu        PNGReadGraphicFile, then GlobalFree
//   read/IMAGE/libpng        libpng with the filter's requests into one
//                            preallocated buffer through a row table
//   read/IMAGE/libpng-fresh  the same into a fresh zero-filled block of the
//                            DIB's size each time, as a returned DIB must be
//   read/IMAGE/{spng,stb,lodepng,freeimage}  decode, then convert into the
//                            same DIB
//   probe/IMAGE/{zezazu,libpng}    header part only
//   write/IMAGE/{zezazu,libpng,spng,stb,lodepng,freeimage}  a DIB read
//                            from IMAGE
//   pair-read/IMAGE/zezazu         the filter's read and libpng's, paired
//   pair-read/IMAGE/libpng-fresh   libpng into a fresh block and into the
//                                  preallocated buffer, paired
//   pair-write/IMAGE/zezazu        the filter's write and libpng's, paired
//   pair-dirsync/IMAGE/libpng      a replacement as the filter makes it
//                                  (temporary, flush to the device, rename)
//                                  with and without the directory's flush,
//                                  paired on the wall clock, and the
//                                  filter's own write timed alongside
// Throughput is in DIB bytes.  Before its timing, every benchmark runs once
// untimed: that run checks the result (the same DIB digest as the filter's,
// or for writes, a file that the filter reads back into the same DIB) and
// measures the peak heap use of one call (counter peak_heap, bytes; for
// readers that return a DIB it includes the DIB).  A failed check is
// reported as an error of that benchmark.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <spng.h>
#include <zlib.h>

#include "codecs.h"
#include "corpus.h"
#include "freeimage_peer.h"
#include "heapwatch.h"
#include "zezazu32.h"

using namespace zezazu_bench;

namespace {

std::string corpusDir = ZEZAZU_BENCH_CORPUS;
std::string outDir = ZEZAZU_BENCH_OUT;

struct IMAGE {
    std::string file;  // path
    std::string name;  // file name without ".png"
    unsigned roles;
    PNGFORMAT format;
};

// ---- one-time checks, cached across the runs of a benchmark ----

struct CHECK {
    bool done;
    std::string failure;  // empty when the check passed
    HEAPUSE heap;
    double dibBytes;
    double fileBytes;
};
std::map<std::string, CHECK> checks;
std::map<std::string, std::uint64_t> filterDigests;  // by image file

std::uint64_t FilterDigest(const IMAGE& image) {
    auto found = filterDigests.find(image.file);
    if (found != filterDigests.end()) return found->second;
    HGLOBAL dib = PNGReadGraphicFile(image.file.c_str());
    std::uint64_t digest = dib ? DibDigest(dib) : 0;
    if (dib) GlobalFree(dib);
    filterDigests[image.file] = digest;
    return digest;
}

// Runs `check` once per benchmark name and reports its outcome on `state`;
// false when the benchmark must not run.
template <typename Check>
bool Checked(benchmark::State& state, const std::string& key, Check check) {
    CHECK& entry = checks[key];
    if (!entry.done) {
        entry = CHECK{};
        entry.done = true;
        check(entry);
    }
    if (!entry.failure.empty()) {
        state.SkipWithError(entry.failure.c_str());
        return false;
    }
    state.counters["peak_heap"] = double(entry.heap.peakBytes);
    state.counters["heap_allocs"] = double(entry.heap.allocations);
    state.counters["dib_bytes"] = entry.dibBytes;
    if (entry.fileBytes > 0) state.counters["file_bytes"] = entry.fileBytes;
    return true;
}

void Throughput(benchmark::State& state, double dibBytes) {
    state.SetBytesProcessed(std::int64_t(double(state.iterations()) * dibBytes));
}

// Whether libpng delivers rows that are already the DIB's rows.
bool ExactFit(const PNGFORMAT& f) {
    if (f.colorType == 6) return true;
    if (f.colorType == 2) return f.bitDepth == 8;
    if (f.colorType == 0 || f.colorType == 3) return f.bitDepth != 2 && f.bitDepth != 16;
    return false;
}

// ---- reads ----

// A reader that returns a DIB: the filter or a peer.
template <typename Read>
void ReadDib(benchmark::State& state, const std::string& key, const IMAGE* image, Read read) {
    bool ok = Checked(state, key, [&](CHECK& check) {
        std::uint64_t reference = FilterDigest(*image);
        if (!reference) {
            check.failure = "the filter cannot read the file";
            return;
        }
        HeapWatchStart();
        HGLOBAL dib = read();
        check.heap = HeapWatchStop();
        if (!dib) {
            check.failure = "the read failed";
            return;
        }
        check.dibBytes = double(GlobalSize(dib));
        if (DibDigest(dib) != reference) check.failure = "the DIB differs from the filter's";
        GlobalFree(dib);
    });
    if (!ok) return;
    for (auto _ : state) {
        HGLOBAL dib = read();
        if (!dib) {
            state.SkipWithError("the read failed");
            break;
        }
        benchmark::DoNotOptimize(dib);
        GlobalFree(dib);
    }
    Throughput(state, checks[key].dibBytes);
}

// Where the rows of the image's DIB lie in the block, and its size.
struct DIBLAYOUT {
    std::size_t rowsOffset;
    std::size_t stride;
    std::size_t blockBytes;
};

DIBLAYOUT LayoutOf(const PNGFORMAT& format) {
    unsigned depth = DibDepthOf(format);
    unsigned colors = depth <= 8 ? 1u << depth : 0;
    DIBLAYOUT layout;
    layout.rowsOffset = sizeof(BITMAPINFOHEADER) + 4 * colors;
    layout.stride = (std::size_t(depth) * format.width + 31) / 32 * 4;
    layout.blockBytes = layout.rowsOffset + layout.stride * format.height;
    return layout;
}

// libpng called directly on an image: into one preallocated buffer through
// a row table filled once, or into a fresh zero-filled block each time.
struct LIBPNGREADER {
    const IMAGE* image;
    bool fresh;
    DIBLAYOUT layout;
    std::vector<png_bytep> rows;
    std::vector<unsigned char> buffer;  // the preallocated one
};

void FillRows(LIBPNGREADER& reader, unsigned char* pixels) {
    const std::uint32_t height = reader.image->format.height;
    for (std::uint32_t r = 0; r < height; ++r)
        reader.rows[r] = pixels + reader.layout.stride * (height - 1 - r);
}

void PrepareLibpngReader(LIBPNGREADER& reader, const IMAGE* image, bool fresh) {
    reader.image = image;
    reader.fresh = fresh;
    reader.layout = LayoutOf(image->format);
    reader.rows.assign(image->format.height, nullptr);
    if (!fresh) {
        reader.buffer.assign(reader.layout.stride * image->format.height, 0);
        FillRows(reader, reader.buffer.data());
    }
}

bool LibpngReadOnce(LIBPNGREADER& reader) {
    const char* file = reader.image->file.c_str();
    const std::uint32_t height = reader.image->format.height;
    if (!reader.fresh)
        return LibpngRead(file, ROWBUFFER{reader.buffer.data(), reader.rows.data(), height});
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, reader.layout.blockBytes);
    unsigned char* base = block ? static_cast<unsigned char*>(GlobalLock(block)) : nullptr;
    bool done = false;
    if (base) {
        FillRows(reader, base + reader.layout.rowsOffset);
        done = LibpngRead(file, ROWBUFFER{base + reader.layout.rowsOffset, reader.rows.data(), height});
        GlobalUnlock(block);
    }
    if (block) GlobalFree(block);
    return done;
}

void ReadLibpng(benchmark::State& state, std::string key, const IMAGE* image, bool fresh) {
    LIBPNGREADER reader;
    PrepareLibpngReader(reader, image, fresh);
    const DIBLAYOUT& layout = reader.layout;
    bool ok = Checked(state, key, [&](CHECK& check) {
        HeapWatchStart();
        bool done = LibpngReadOnce(reader);
        check.heap = HeapWatchStop();
        check.dibBytes = double(layout.blockBytes);
        if (!done) {
            check.failure = "the read failed";
            return;
        }
        if (fresh || !ExactFit(image->format)) return;
        // The rows that need no conversion are the filter's rows.
        HGLOBAL model = PNGReadGraphicFile(image->file.c_str());
        unsigned char* base = model ? static_cast<unsigned char*>(GlobalLock(model)) : nullptr;
        if (!base || GlobalSize(model) != layout.blockBytes ||
            std::memcmp(reader.buffer.data(), base + layout.rowsOffset, reader.buffer.size()) != 0)
            check.failure = "the rows differ from the filter's";
        if (base) GlobalUnlock(model);
        if (model) GlobalFree(model);
    });
    if (!ok) return;
    for (auto _ : state) {
        if (!LibpngReadOnce(reader)) {
            state.SkipWithError("the read failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    Throughput(state, double(layout.blockBytes));
}

// ---- pairs ----

// The thread's CPU time of one call, or -1 when the call failed.
template <typename Call>
double CpuSeconds(Call call) {
    timespec start, end;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    bool ok = call();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return ok ? double(end.tv_sec - start.tv_sec) + 1e-9 * double(end.tv_nsec - start.tv_nsec) : -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A codec and a baseline on the same job, call after call in alternating
// order, each call timed on the thread's CPU clock, so that a slow spell of
// a shared machine falls on both alike.  Counters: ratio, the median over
// the pairs of the baseline's time divided by the codec's (a throughput
// ratio: above 1, the codec is faster); codec_s and baseline_s, the median
// times of one call.  The codecs' results are checked by their own
// benchmarks.
template <typename Codec, typename Baseline>
void Paired(benchmark::State& state, Codec codec, Baseline baseline) {
    std::vector<double> codecTimes, baselineTimes, ratios;
    bool codecFirst = true;
    for (auto _ : state) {
        double a, b;
        if (codecFirst) {
            a = CpuSeconds(codec);
            b = CpuSeconds(baseline);
        } else {
            b = CpuSeconds(baseline);
            a = CpuSeconds(codec);
        }
        codecFirst = !codecFirst;
        if (a <= 0 || b <= 0) {
            state.SkipWithError("a call failed");
            return;
        }
        codecTimes.push_back(a);
        baselineTimes.push_back(b);
        ratios.push_back(b / a);
    }
    state.counters["ratio"] = Median(ratios);
    state.counters["codec_s"] = Median(codecTimes);
    state.counters["baseline_s"] = Median(baselineTimes);
}

void PairRead(benchmark::State& state, const IMAGE* image, bool filter) {
    LIBPNGREADER baseline, fresh;
    PrepareLibpngReader(baseline, image, false);
    PrepareLibpngReader(fresh, image, true);
    auto filterRead = [image] {
        HGLOBAL dib = PNGReadGraphicFile(image->file.c_str());
        if (dib) GlobalFree(dib);
        return dib != nullptr;
    };
    if (filter)
        Paired(state, filterRead, [&] { return LibpngReadOnce(baseline); });
    else
        Paired(state, [&] { return LibpngReadOnce(fresh); }, [&] { return LibpngReadOnce(baseline); });
}

// ---- probes ----

void Probe(benchmark::State& state, std::string key, const IMAGE* image, bool filter) {
    auto probeOnce = [&]() -> bool {
        if (!filter) return LibpngProbe(image->file.c_str());
        HGLOBAL header = PNGGetFileInformation(image->file.c_str());
        if (!header) return false;
        GlobalFree(header);
        return true;
    };
    bool ok = Checked(state, key, [&](CHECK& check) {
        HeapWatchStart();
        bool done = probeOnce();
        check.heap = HeapWatchStop();
        if (!done) check.failure = "the probe failed";
    });
    if (!ok) return;
    for (auto _ : state)
        if (!probeOnce()) {
            state.SkipWithError("the probe failed");
            break;
        }
}

// ---- writes ----

enum WRITER {
    WRITER_ZEZAZU, WRITER_LIBPNG, WRITER_SPNG, WRITER_STB, WRITER_LODEPNG, WRITER_FREEIMAGE
};

bool WriteOnce(WRITER writer, const char* path, HGLOBAL dib) {
    if (writer == WRITER_ZEZAZU) return PNGWriteGraphicFile(path, dib) == 1;
    void* base = GlobalLock(dib);
    bool ok = false;
    if (base) {
        switch (writer) {
        case WRITER_LIBPNG: ok = LibpngWrite(path, base); break;
        case WRITER_SPNG: ok = PeerWrite(PEER_SPNG, path, base); break;
        case WRITER_STB: ok = PeerWrite(PEER_STB, path, base); break;
        case WRITER_LODEPNG: ok = PeerWrite(PEER_LODEPNG, path, base); break;
        case WRITER_FREEIMAGE: ok = PeerWrite(PEER_FREEIMAGE, path, base); break;
        case WRITER_ZEZAZU: break;
        }
        GlobalUnlock(dib);
    }
    return ok;
}

// The DIBs the writers store, read once from their images and kept.
std::map<std::string, HGLOBAL> sourceDibs;

void Write(benchmark::State& state, std::string key, const IMAGE* image, WRITER writer,
           std::string path) {
    HGLOBAL& dib = sourceDibs[image->file];
    if (!dib) dib = PNGReadGraphicFile(image->file.c_str());
    if (!dib) {
        state.SkipWithError("the filter cannot read the file");
        return;
    }
    const double dibBytes = double(GlobalSize(dib));
    bool ok = Checked(state, key, [&](CHECK& check) {
        check.dibBytes = dibBytes;
        HeapWatchStart();
        bool done = WriteOnce(writer, path.c_str(), dib);
        check.heap = HeapWatchStop();
        if (!done) {
            check.failure = "the write failed";
            return;
        }
        struct stat info;
        check.fileBytes = stat(path.c_str(), &info) == 0 ? double(info.st_size) : 0;
        HGLOBAL back = PNGReadGraphicFile(path.c_str());
        if (!back || DibDigest(back) != DibDigest(dib))
            check.failure = "the file written does not read back as the same DIB";
        if (back) GlobalFree(back);
    });
    if (!ok) return;
    for (auto _ : state)
        if (!WriteOnce(writer, path.c_str(), dib)) {
            state.SkipWithError("the write failed");
            break;
        }
    Throughput(state, dibBytes);
}

void PairWrite(benchmark::State& state, const IMAGE* image, std::string path) {
    HGLOBAL& dib = sourceDibs[image->file];
    if (!dib) dib = PNGReadGraphicFile(image->file.c_str());
    if (!dib) {
        state.SkipWithError("the filter cannot read the file");
        return;
    }
    Paired(state, [&] { return WriteOnce(WRITER_ZEZAZU, path.c_str(), dib); },
           [&] { return WriteOnce(WRITER_LIBPNG, path.c_str(), dib); });
}

// ---- the directory's flush after a replacement ----

// The wall-clock time of one call (a flush to the device waits, off the
// CPU), or -1 when the call failed.
template <typename Call>
double WallSeconds(Call call) {
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool ok = call();
    clock_gettime(CLOCK_MONOTONIC, &end);
    return ok ? double(end.tv_sec - start.tv_sec) + 1e-9 * double(end.tv_nsec - start.tv_nsec) : -1;
}

bool SyncPath(const std::string& path, int flags) {
    int descriptor = open(path.c_str(), flags);
    if (descriptor < 0) return false;
    bool synced = fsync(descriptor) == 0;
    close(descriptor);
    return synced;
}

// The steps of the filter's replacement of `target`, with libpng writing the
// PNG: the temporary beside it, flushed to the device, renamed over the
// target; with `syncDirectory` the directory is flushed after the rename.
bool ReplaceWithLibpng(const std::string& target, const void* dib, bool syncDirectory) {
    const std::string temporary = target + ".tmp";
    if (!LibpngWrite(temporary.c_str(), dib) || !SyncPath(temporary, O_WRONLY) ||
        std::rename(temporary.c_str(), target.c_str()) != 0)
        return false;
    return !syncDirectory || SyncPath(target.substr(0, target.rfind('/') + 1), O_RDONLY | O_DIRECTORY);
}

// Counters: ratio, the median over the pairs of the time without the
// directory's flush divided by the time with it (below 1: the flush costs);
// sync_s, the median of the pairs' differences; with_s and without_s; and
// filter_s, the median wall time of PNGWriteGraphicFile run in the same loop.
void PairDirSync(benchmark::State& state, const IMAGE* image, std::string path) {
    HGLOBAL& dib = sourceDibs[image->file];
    if (!dib) dib = PNGReadGraphicFile(image->file.c_str());
    void* base = dib ? GlobalLock(dib) : nullptr;
    if (!base) {
        state.SkipWithError("the filter cannot read the file");
        return;
    }
    std::vector<double> with, without, differences, ratios, filter;
    bool syncFirst = true;
    for (auto _ : state) {
        double a, b;
        if (syncFirst) {
            a = WallSeconds([&] { return ReplaceWithLibpng(path, base, true); });
            b = WallSeconds([&] { return ReplaceWithLibpng(path, base, false); });
        } else {
            b = WallSeconds([&] { return ReplaceWithLibpng(path, base, false); });
            a = WallSeconds([&] { return ReplaceWithLibpng(path, base, true); });
        }
        syncFirst = !syncFirst;
        GlobalUnlock(dib);
        double f = WallSeconds([&] { return PNGWriteGraphicFile(path.c_str(), dib) == 1; });
        base = GlobalLock(dib);
        if (a <= 0 || b <= 0 || f <= 0) {
            state.SkipWithError("a write failed");
            break;
        }
        with.push_back(a);
        without.push_back(b);
        differences.push_back(a - b);
        ratios.push_back(b / a);
        filter.push_back(f);
    }
    if (base) GlobalUnlock(dib);
    state.counters["ratio"] = Median(ratios);
    state.counters["sync_s"] = Median(differences);
    state.counters["with_s"] = Median(with);
    state.counters["without_s"] = Median(without);
    state.counters["filter_s"] = Median(filter);
}

// ---- the corpus and the registry ----

bool LoadCorpus(std::vector<IMAGE>& images) {
    std::ifstream manifest(corpusDir + "/manifest.txt");
    if (!manifest) {
        std::fprintf(stderr, "zezazu_bench: no corpus in %s (run zezazu_corpus)\n", corpusDir.c_str());
        return false;
    }
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string file, roles;
        if (!(fields >> file >> roles)) continue;
        IMAGE image;
        image.file = corpusDir + "/" + file;
        image.name = file.substr(0, file.rfind(".png"));
        image.roles = 0;
        if (roles.find("read") != std::string::npos) image.roles |= ROLE_READ;
        if (roles.find("write") != std::string::npos) image.roles |= ROLE_WRITE;
        if (roles.find("probe") != std::string::npos) image.roles |= ROLE_PROBE;
        if (!LibpngFormat(image.file.c_str(), image.format)) {
            std::fprintf(stderr, "zezazu_bench: libpng cannot read %s\n", image.file.c_str());
            return false;
        }
        images.push_back(image);
    }
    return !images.empty();
}

void RegisterAll(const std::vector<IMAGE>& images) {
    const struct { const char* name; PEER peer; } kPeers[] = {
        {"spng", PEER_SPNG}, {"stb", PEER_STB}, {"lodepng", PEER_LODEPNG},
        {"freeimage", PEER_FREEIMAGE}};
    for (const IMAGE& image : images) {
        if (!(image.roles & ROLE_READ)) continue;
        const IMAGE* p = &image;
        std::string prefix = "read/" + image.name + "/";
        std::string key = prefix + "zezazu";
        benchmark::RegisterBenchmark(key.c_str(), [p, key](benchmark::State& s) {
            ReadDib(s, key, p, [p] { return PNGReadGraphicFile(p->file.c_str()); });
        });
        key = prefix + "libpng";
        benchmark::RegisterBenchmark(key.c_str(), ReadLibpng, key, p, false);
        key = prefix + "libpng-fresh";
        benchmark::RegisterBenchmark(key.c_str(), ReadLibpng, key, p, true);
        for (const auto& peer : kPeers) {
            if (!PeerReads(peer.peer, image.format)) continue;
            PEER which = peer.peer;
            key = prefix + peer.name;
            benchmark::RegisterBenchmark(key.c_str(), [p, key, which](benchmark::State& s) {
                ReadDib(s, key, p, [p, which] { return PeerRead(which, p->file.c_str(), p->format); });
            });
        }
    }
    for (const IMAGE& image : images) {
        if (!(image.roles & ROLE_READ)) continue;
        std::string prefix = "pair-read/" + image.name + "/";
        benchmark::RegisterBenchmark((prefix + "zezazu").c_str(), PairRead, &image, true);
        benchmark::RegisterBenchmark((prefix + "libpng-fresh").c_str(), PairRead, &image, false);
    }
    for (const IMAGE& image : images) {
        if (!(image.roles & ROLE_WRITE)) continue;
        benchmark::RegisterBenchmark(("pair-write/" + image.name + "/zezazu").c_str(), PairWrite,
                                     &image, outDir + "/" + image.name + "-pair.png")
            ->Unit(benchmark::kMillisecond);
    }
    for (const IMAGE& image : images) {
        if (!(image.roles & ROLE_WRITE)) continue;
        benchmark::RegisterBenchmark(("pair-dirsync/" + image.name + "/libpng").c_str(), PairDirSync,
                                     &image, outDir + "/" + image.name + "-dirsync.png")
            ->Unit(benchmark::kMillisecond);
    }
    for (const IMAGE& image : images) {
        if (!(image.roles & ROLE_PROBE)) continue;
        std::string prefix = "probe/" + image.name + "/";
        benchmark::RegisterBenchmark((prefix + "zezazu").c_str(), Probe, prefix + "zezazu", &image,
                                     true)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((prefix + "libpng").c_str(), Probe, prefix + "libpng", &image,
                                     false)
            ->Unit(benchmark::kMicrosecond);
    }
    const struct { const char* name; WRITER writer; PEER peer; } kWriters[] = {
        {"zezazu", WRITER_ZEZAZU, PEER_SPNG},
        {"libpng", WRITER_LIBPNG, PEER_SPNG},
        {"spng", WRITER_SPNG, PEER_SPNG},
        {"stb", WRITER_STB, PEER_STB},
        {"lodepng", WRITER_LODEPNG, PEER_LODEPNG},
        {"freeimage", WRITER_FREEIMAGE, PEER_FREEIMAGE},
    };
    for (const IMAGE& image : images) {
        if (!(image.roles & ROLE_WRITE)) continue;
        std::string prefix = "write/" + image.name + "/";
        for (const auto& writer : kWriters) {
            bool peer = writer.writer != WRITER_ZEZAZU && writer.writer != WRITER_LIBPNG;
            if (peer && !PeerWrites(writer.peer, DibDepthOf(image.format))) continue;
            std::string path = outDir + "/" + image.name + "-" + writer.name + ".png";
            benchmark::RegisterBenchmark((prefix + writer.name).c_str(), Write,
                                         prefix + writer.name, &image, writer.writer, path)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Our own flags first; the rest belongs to Google Benchmark.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && !std::strncmp(argv[i], "--corpus=", 9)) {
            corpusDir = argv[i] + 9;
        } else if (i > 0 && !std::strncmp(argv[i], "--out=", 6)) {
            outDir = argv[i] + 6;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = int(rest.size());
    rest.push_back(nullptr);

    static std::vector<IMAGE> images;  // registered benchmarks point into it
    if (!LoadCorpus(images)) return 1;
    mkdir(outDir.c_str(), 0777);
    RegisterAll(images);
    benchmark::AddCustomContext("libpng", png_get_libpng_ver(nullptr));
    benchmark::AddCustomContext("zlib", zlibVersion());
    benchmark::AddCustomContext("spng", spng_version_string());
    benchmark::AddCustomContext("freeimage", FreeImageVersion());

    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
