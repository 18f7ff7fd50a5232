// SPDX-License-Identifier: Zlib
// What a batch converts: its files, from the operands and the folders among
// them, each with its output; and the rule that one output is one file.
#pragma once

#include <string>
#include <vector>

namespace zztool {

// One file of a batch.
struct JOB {
    std::string input;
    std::string output;
};

// The output of `input`: its name with the extension (what follows the last
// dot of the base name, if there is one) replaced by `extension`, beside
// the input or, with `dir`, in `dir` under the path `relative` (the folder
// of the input below a folder operand, "" or ending in '/').
std::string OutputName(const std::string& input, const char* dir, const std::string& relative,
                       const char* extension);

// Adds the jobs of `operands` to `jobs`: a file (or a name that is not a
// folder) is one job; a folder adds every file under it whose name ends in
// `inExtension` (in any case), in name order, its tree mirrored under `dir`
// or the outputs beside the inputs.  Links to folders met inside a folder
// are not followed, so that a loop cannot recur.  A folder that cannot be
// read is reported as a failure and counted in `failures`.
void FindJobs(const std::vector<const char*>& operands, const char* dir, const char* inExtension,
              const char* outExtension, std::vector<JOB>* jobs, unsigned* failures);

// Whether the jobs write each output once and no input: two outputs are one
// file when their resolved paths agree, or their device and inode where the
// file exists (a symbolic link, a hard link, "./" or an absolute path do
// not make another file).  False with a usage message in `error`.
bool CheckOutputs(const std::vector<JOB>& jobs, std::string* error);

// Creates the folders the outputs go into that do not exist yet (a mirrored
// tree under -o DIR).  A folder that cannot be made fails the jobs inside
// it: they are reported and removed from `jobs`, and counted in `failures`.
void MakeOutputFolders(std::vector<JOB>* jobs, unsigned* failures);

}  // namespace zztool
