// SPDX-License-Identifier: Zlib
// The plain replay program of a fuzz harness: runs the harness once over
// every file named on the command line, or found in a directory named there,
// without libFuzzer.  A harness that finds a fault aborts, so a zero exit
// means every input passed.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void Collect(const std::string& path, std::vector<std::string>* files) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        std::fprintf(stderr, "replay: %s: not found\n", path.c_str());
        std::exit(2);
    }
    if (!S_ISDIR(status.st_mode)) {
        files->push_back(path);
        return;
    }
    std::vector<std::string> entries;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') entries.push_back(path + "/" + entry->d_name);
        closedir(dir);
    }
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries) Collect(entry, files);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) Collect(argv[i], &files);
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return files.empty() ? 1 : 0;
}
