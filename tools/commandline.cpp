// SPDX-License-Identifier: Zlib
// The usage text and the options.

#include "commandline.h"

#include <cstdio>
#include <cstdlib>

#include "messages.h"

namespace zztool {

const char kUsage[] =
    "usage: zezazu info [--json] FILE.png...      width, height, DIB depth and colours of each file\n"
    "       zezazu tobmp IN.png OUT.bmp           convert a PNG file to a BMP file\n"
    "       zezazu tobmp [OPTIONS] IN.png|DIR...  convert PNG files, and those under folders, to BMP\n"
    "       zezazu topng IN.bmp OUT.png           convert a BMP file to a PNG file\n"
    "       zezazu topng [OPTIONS] IN.bmp|DIR...  convert BMP files, and those under folders, to PNG\n"
    "       zezazu --help | --version\n"
    "options: -o DIR   write the outputs into DIR (default: beside each input), named after\n"
    "                  the input with the extension changed; a folder's tree is mirrored\n"
    "         -j N     convert N files at a time (default: the number of processors)\n"
    "         -q       no progress line\n"
    "A file named - is standard input (IN) or standard output (OUT), for one file only.\n";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "zezazu: %s\n%s", message.c_str(), kUsage);
    return EXIT_USAGE;
}

bool ParseArguments(const std::string& command, int argc, char** argv, ARGUMENTS* arguments,
                    std::string* error) {
    arguments->json = false;
    arguments->quiet = false;
    arguments->dir = nullptr;
    arguments->threads = 0;
    arguments->operands.clear();
    const bool converts = command != "info";
    bool options = true;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options || arg.size() < 2 || arg[0] != '-') {
            arguments->operands.push_back(argv[i]);
        } else if (arg == "--") {
            options = false;
        } else if (!converts && arg == "--json") {
            arguments->json = true;
        } else if (converts && arg == "-q") {
            arguments->quiet = true;
        } else if (converts && (arg.compare(0, 2, "-o") == 0 || arg.compare(0, 2, "-j") == 0)) {
            const std::string option = arg.substr(0, 2);
            const char* value = arg.size() > 2 ? argv[i] + 2 : i + 1 < argc ? argv[++i] : nullptr;
            if (!value) {
                *error = command + ": " + option + " needs a value";
                return false;
            }
            if (option == "-o") {
                arguments->dir = value;
            } else {
                char* end = nullptr;
                const unsigned long n = std::strtoul(value, &end, 10);
                if (*value < '0' || *value > '9' || *end || n < 1 || n > 1024) {
                    *error = command + ": -j takes a number from 1 to 1024";
                    return false;
                }
                arguments->threads = unsigned(n);
            }
        } else {
            *error = command + ": unknown option '" + arg + "'";
            return false;
        }
    }
    return true;
}

}  // namespace zztool
