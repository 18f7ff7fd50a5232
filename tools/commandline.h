// SPDX-License-Identifier: Zlib
// The tool's command line: the usage text (printed by --help and after
// every usage error, and the source the manual page is checked against),
// and the options of each command.
#pragma once

#include <string>
#include <vector>

namespace zztool {

extern const char kUsage[];

// Prints "zezazu: MESSAGE" and the usage to standard error; returns
// EXIT_USAGE.
int UsageError(const std::string& message);

// A command's options and operands.  Plain data.
struct ARGUMENTS {
    bool json;                          // info: --json
    bool quiet;                         // -q
    const char* dir;                    // -o DIR, or null
    unsigned threads;                   // -j N, or 0 for the default
    std::vector<const char*> operands;  // files and folders, in order
};

// Parses the arguments that follow the command name: `info` takes --json,
// `tobmp` and `topng` take -o, -j and -q; "--" ends the options and "-"
// is an operand.  Returns false, with `error` saying why, for an option
// the command does not take or a value that is missing or out of range.
bool ParseArguments(const std::string& command, int argc, char** argv, ARGUMENTS* arguments,
                    std::string* error);

}  // namespace zztool
