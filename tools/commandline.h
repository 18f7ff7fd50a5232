// SPDX-License-Identifier: Zlib
// The tool's command line: the usage text (the whole of it for --help, a
// command's own share for COMMAND --help, and the source the manual page
// is checked against), the two lines of a usage error, and the options of
// each command.
#pragma once

#include <string>
#include <vector>

namespace zztool {

// Whether `name` is one of the tool's commands (info, tobmp, topng).
bool IsCommand(const std::string& name);

// The usage text: of the whole tool when `command` is empty, otherwise the
// lines of `command` (a command of IsCommand), its options and its notes.
std::string Usage(const std::string& command);

// Prints "zezazu: MESSAGE" and "Try 'zezazu --help' for more information."
// (with `command` before --help when it is given) to standard error;
// returns EXIT_USAGE.
int UsageError(const std::string& message, const std::string& command = "");

// A command's options and operands.  Plain data.
struct ARGUMENTS {
    bool help;                          // --help or -h: the rest is not parsed
    bool json;                          // info: --json
    bool quiet;                         // -q
    const char* dir;                    // -o DIR, or null
    unsigned threads;                   // -j N, or 0 for the default
    std::vector<const char*> operands;  // files and folders, in order
};

// Parses the arguments that follow the command name: `info` takes --json,
// `tobmp` and `topng` take -o, -j and -q, and each takes --help and -h,
// which end the parse at once; "--" ends the options and "-" is an operand.
// Returns false, with `error` saying why (after "COMMAND: "), for an option
// the command does not take or a value that is missing or out of range.
bool ParseArguments(const std::string& command, int argc, char** argv, ARGUMENTS* arguments,
                    std::string* error);

}  // namespace zztool
