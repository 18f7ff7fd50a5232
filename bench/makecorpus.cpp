// SPDX-License-Identifier: Zlib
// zezazu_corpus: writes the benchmark corpus into a folder.
//
//   zezazu_corpus DIR [--tiny] [--jobs N]
//
// Writes every image of the corpus (or of the tiny corpus) into DIR, then
// DIR/manifest.txt, one line per image: the file name and its roles
// ("read", "write", "probe", comma-separated).  The manifest is written
// last, so a folder that has one is complete.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "corpus.h"

using zezazu_bench::CorpusImage;

namespace {

std::string RoleText(unsigned roles) {
    std::string text;
    const struct { unsigned bit; const char* name; } kNames[] = {
        {zezazu_bench::ROLE_READ, "read"},
        {zezazu_bench::ROLE_WRITE, "write"},
        {zezazu_bench::ROLE_PROBE, "probe"},
    };
    for (const auto& entry : kNames)
        if (roles & entry.bit) text += (text.empty() ? "" : ",") + std::string(entry.name);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    bool tiny = false;
    unsigned jobs = 6;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--tiny")) {
            tiny = true;
        } else if (!std::strcmp(argv[i], "--jobs") && i + 1 < argc) {
            jobs = static_cast<unsigned>(std::atoi(argv[++i]));
        } else if (folder.empty() && argv[i][0] != '-') {
            folder = argv[i];
        } else {
            folder.clear();
            break;
        }
    }
    if (folder.empty() || jobs == 0) {
        std::fprintf(stderr, "usage: zezazu_corpus DIR [--tiny] [--jobs N]\n");
        return 2;
    }
    mkdir(folder.c_str(), 0777);
    std::string manifest = folder + "/manifest.txt";
    std::remove(manifest.c_str());

    // The same file may serve several roles; each is written once.
    std::vector<CorpusImage> all = zezazu_bench::CorpusImages(tiny);
    std::vector<CorpusImage> images;
    for (const CorpusImage& image : all) {
        bool seen = false;
        for (CorpusImage& kept : images)
            if (zezazu_bench::CorpusFileName(kept) == zezazu_bench::CorpusFileName(image)) {
                kept.roles |= image.roles;
                seen = true;
            }
        if (!seen) images.push_back(image);
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        for (std::size_t i; (i = next++) < images.size();) {
            std::string name = folder + "/" + zezazu_bench::CorpusFileName(images[i]);
            std::string partial = name + ".part";
            if (!zezazu_bench::WriteCorpusImage(images[i], partial) ||
                std::rename(partial.c_str(), name.c_str()) != 0) {
                std::fprintf(stderr, "zezazu_corpus: cannot write %s\n", name.c_str());
                failed = true;
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < jobs && t < images.size(); ++t) threads.emplace_back(worker);
    for (std::thread& thread : threads) thread.join();
    if (failed) return 1;

    FILE* list = std::fopen(manifest.c_str(), "w");
    if (!list) return 1;
    for (const CorpusImage& image : images)
        std::fprintf(list, "%s %s\n", zezazu_bench::CorpusFileName(image).c_str(),
                     RoleText(image.roles).c_str());
    return std::fclose(list) == 0 ? 0 : 1;
}
