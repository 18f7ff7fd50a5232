// SPDX-License-Identifier: Zlib
// The usage text and the options.

#include "commandline.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"

namespace zztool {

namespace {

// One entry of the usage text: the commands it belongs to (separated by
// spaces; "" for the tool itself), what it names (a form of the command,
// or an option with its value) and what that does.  A description's later
// lines follow a '\n' and are indented under its first.
struct USAGEENTRY {
    const char* commands;
    const char* name;
    const char* description;
};

// A line printed whole after the options, for `commands`; one `alone` is
// left out of the whole usage, where another note says it for all.
struct NOTE {
    const char* commands;
    const char* text;
    bool alone;
};

const USAGEENTRY kForms[] = {
    {"info", "zezazu info [--json] FILE.png|DIR...", "width, height, DIB depth and colours of each file"},
    {"tobmp", "zezazu tobmp IN.png OUT.bmp", "convert a PNG file to a BMP file"},
    {"tobmp", "zezazu tobmp [OPTIONS] IN.png|DIR...", "convert PNG files, and those under folders, to BMP"},
    {"topng", "zezazu topng IN.bmp OUT.png", "convert a BMP file to a PNG file"},
    {"topng", "zezazu topng [OPTIONS] IN.bmp|DIR...", "convert BMP files, and those under folders, to PNG"},
    {"", "zezazu [COMMAND] -h|--help", "this text, or COMMAND's own part of it"},
    {"", "zezazu --version", "the tool's and the filter's versions"},
};

const USAGEENTRY kOptions[] = {
    {"info", "--json", "one JSON object per line (JSON Lines), failures included"},
    {"tobmp topng", "-o DIR",
     "write the outputs into DIR (default: beside each input), named after\n"
     "the input with the extension changed; a folder's tree is mirrored"},
    {"tobmp topng", "-j N", "convert N files at a time (default: the number of processors)"},
    {"tobmp topng", "-q", "no progress line"},
};

const NOTE kNotes[] = {
    {"info", "info probes a folder file by file: every .png under it, in name order, as tobmp takes it.", false},
    {"info", "A file named - is standard input.", true},
    {"tobmp topng", "A file named - is standard input (IN) or standard output (OUT), for one file only.", false},
};

const char* const kCommands[] = {"info", "tobmp", "topng"};

// Whether an entry for `commands` is part of the usage of `command` ("":
// the whole usage).
bool Belongs(const char* commands, const std::string& command) {
    return command.empty() || (std::string(" ") + commands + " ").find(" " + command + " ") != std::string::npos;
}

// The entries of `table` that belong to `command`, each starting with
// `first` (the first line) or `next` (the others), their descriptions in
// one column past the widest name of the table.
template <std::size_t N>
std::string Lines(const USAGEENTRY (&table)[N], const std::string& command, const char* first, const char* next) {
    std::size_t widest = 0;
    for (const USAGEENTRY& entry : table) widest = std::max(widest, std::strlen(entry.name));
    const std::size_t column = widest ? widest + 3 : 0;
    std::string text;
    for (const USAGEENTRY& entry : table) {
        if (!Belongs(entry.commands, command)) continue;
        const std::string lead = text.empty() ? first : next;
        std::string line = lead + entry.name;
        line.resize(lead.size() + column, ' ');
        for (const char* at = entry.description; *at; ++at) {
            line += *at;
            if (*at == '\n') line.append(std::strlen(next) + column, ' ');
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace

bool IsCommand(const std::string& name) {
    for (const char* command : kCommands)
        if (name == command) return true;
    return false;
}

std::string Usage(const std::string& command) {
    std::string notes;
    for (const NOTE& note : kNotes)
        if (command.empty() ? !note.alone : Belongs(note.commands, command)) notes += std::string(note.text) + "\n";
    return Lines(kForms, command, "usage: ", "       ") + Lines(kOptions, command, "options: ", "         ") +
           notes;
}

int UsageError(const std::string& message, const std::string& command) {
    std::fprintf(stderr, "zezazu: %s\nTry 'zezazu %s%s--help' for more information.\n", message.c_str(),
                 command.c_str(), command.empty() ? "" : " ");
    return EXIT_USAGE;
}

bool ParseArguments(const std::string& command, int argc, char** argv, ARGUMENTS* arguments,
                    std::string* error) {
    arguments->help = false;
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
        } else if (arg == "--help" || arg == "-h") {
            arguments->help = true;
            return true;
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
