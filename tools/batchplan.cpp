// SPDX-License-Identifier: Zlib
// The files of a batch and their outputs.

#include "batchplan.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <set>
#include <utility>

#include "messages.h"

namespace zztool {

namespace {

// Turns the operands of a batch into a list of jobs, refuses a list whose outputs collide with
// each other or with an input, and makes the folders the outputs need. FindJobs fills the list,
// through Walk for a folder operand, and OutputName gives each job its output. CheckOutputs
// compares outputs by resolved path and by device and inode; as ResolveFolder copes with folders
// that do not exist yet, it can run before MakeOutputFolders creates them. Failures to open, read
// or create a folder are reported and counted, and the rest of the batch goes on.
bool EndsWithExtension(const std::string& name, const char* extension) {
    const std::size_t length = std::strlen(extension);
    return name.size() > length && strcasecmp(name.c_str() + name.size() - length, extension) == 0;
}

// Walks the folder open as `folder` (named `path`, ending in '/'), whose
// path below the operand is `relative`.  Takes over `folder`.
void Walk(int folder, const std::string& path, const std::string& relative, const char* dir,
          const char* inExtension, const char* outExtension, std::vector<JOB>* jobs, unsigned* failures) {
    DIR* stream = fdopendir(folder);
    if (!stream) {
        ReportFailure(path.c_str(), Failure(ZEZAZU_ERR_OPEN, errno));
        // A failed fdopendir leaves the descriptor with the caller, so it is closed here; after a
        // success closedir does it.
        close(folder);
        ++*failures;
        return;
    }
    std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared again before each further call, since the calls in the loop body may set it.
    errno = 0;
    for (dirent* entry; (entry = readdir(stream)) != nullptr; errno = 0) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        // Some file systems do not fill in the type, so it is asked for without following a link.
        // An entry whose status cannot be read is left out without a failure.
        if (type == DT_UNKNOWN) {
            struct stat status;
            if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR) {
            entries.emplace_back(name, true);
        } else if (EndsWithExtension(name, inExtension)) {
            // A link is taken when it leads to a file, never to a folder.
            struct stat status;
            // A link that leads nowhere fails this fstatat and so stays in the list as a file.
            if (type == DT_LNK && fstatat(folder, name.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode))
                continue;
            entries.emplace_back(name, false);
        }
    }
    if (errno) {
        ReportFailure(path.c_str(), Failure(ZEZAZU_ERR_READ, errno));
        ++*failures;
    }
    // readdir gives no particular order; sorting makes the order of the jobs repeatable. Entries
    // read before a read error are still used.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        if (!entry.second) {
            JOB job;
            job.input = path + entry.first;
            job.output = OutputName(job.input, dir, relative, outExtension);
            jobs->push_back(std::move(job));
            continue;
        }
        // Opened relative to the parent's descriptor, and with O_NOFOLLOW, so that a folder
        // exchanged for a link since it was listed fails to open instead of being followed.
        const int child = openat(folder, entry.first.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            ReportFailure((path + entry.first).c_str(), Failure(ZEZAZU_ERR_OPEN, errno));
            ++*failures;
            continue;
        }
        Walk(child, path + entry.first + "/", relative + entry.first + "/", dir, inExtension, outExtension,
             jobs, failures);
    }
    // Also closes `folder`, which the openat calls above depend on, so it comes after the last
    // child.
    closedir(stream);
}

// The absolute, resolved form of `folder` ("" is the working folder): the
// longest part that exists resolved by realpath, the rest taken by name.
// Ends in '/'.
std::string ResolveFolder(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) folder = ".";
    if (char* real = realpath(folder.c_str(), nullptr)) {
        std::string resolved = real;
        std::free(real);
        return resolved == "/" ? resolved : resolved + "/";
    }
    // The folder does not resolve, so its parent is resolved first and the last name added to it.
    // With /w as the working folder and only "out" existing there, "out/a/b" goes back to "out",
    // giving "/w/out/", and then becomes "/w/out/a/" and "/w/out/a/b/".
    const std::size_t slash = folder.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? folder : folder.substr(slash + 1);
    std::string resolved = ResolveFolder(parent);
    if (leaf == "." || leaf.empty()) return resolved;
    if (leaf == "..") {
        // The search starts before the final slash: "/w/out/new/" is cut after the slash at index
        // 6 and leaves "/w/out/". The root stays as it is.
        if (resolved.size() > 1) resolved.erase(resolved.rfind('/', resolved.size() - 2) + 1);
        return resolved;
    }
    return resolved + leaf + "/";
}

// Keeps the final slash and gives "" for a bare name, so that FolderOf(path) + LeafOf(path) is
// always `path` again.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string LeafOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Resolves `path` by its folder (once per folder, through `folders`) and
// its own name; a name that is a link is followed.  `exists` tells whether
// the file is there, and `status` is then the file's own (a link's
// destination's).
std::string ResolvePath(const std::string& path, std::unordered_map<std::string, std::string>* folders,
                        bool* exists, struct stat* status) {
    *exists = lstat(path.c_str(), status) == 0;
    // For a link that leads nowhere both stat and realpath fail, and the path is then resolved by
    // the link's own name below.
    if (*exists && S_ISLNK(status->st_mode)) {
        *exists = stat(path.c_str(), status) == 0;
        if (char* real = realpath(path.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            return resolved;
        }
    }
    const std::string folder = FolderOf(path);
    auto found = folders->find(folder);
    if (found == folders->end()) found = folders->emplace(folder, ResolveFolder(folder)).first;
    return found->second + LeafOf(path);
}

}  // namespace

std::string OutputName(const std::string& input, const char* dir, const std::string& relative,
                       const char* extension) {
    std::string base = LeafOf(input);
    const std::size_t dot = base.rfind('.');
    // A dot that starts the name is no extension: with ".z", "a.tar.gz" becomes "a.tar.z" but
    // ".conf" becomes ".conf.z".
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    base += extension;
    if (!dir) return FolderOf(input) + base;
    std::string out = dir;
    if (!out.empty() && out.back() != '/') out += '/';
    // With `dir` "out", `relative` "sub/" and extension ".z", the input "in/sub/a.txt" gives
    // "out/sub/a.z".
    return out + relative + base;
}

void FindJobs(const std::vector<const char*>& operands, const char* dir, const char* inExtension,
              const char* outExtension, std::vector<JOB>* jobs, unsigned* failures) {
    for (const char* operand : operands) {
        struct stat status;
        // stat follows links, so a link to a folder is walked when it is named as an operand. A
        // name that does not exist becomes a job like a file.
        if (stat(operand, &status) == 0 && S_ISDIR(status.st_mode)) {
            std::string path = operand;
            if (path.back() != '/') path += '/';
            const int folder = open(operand, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder < 0) {
                ReportFailure(operand, Failure(ZEZAZU_ERR_OPEN, errno));
                ++*failures;
                continue;
            }
            // Walk owns the descriptor from here on, so it is not closed in this function.
            Walk(folder, path, "", dir, inExtension, outExtension, jobs, failures);
            continue;
        }
        JOB job;
        job.input = operand;
        job.output = OutputName(operand, dir, "", outExtension);
        jobs->push_back(std::move(job));
    }
}

bool CheckOutputs(const std::vector<JOB>& jobs, std::string* error) {
    std::unordered_map<std::string, std::string> folders;
    std::unordered_map<std::string, std::size_t> byPath;
    std::map<std::pair<dev_t, ino_t>, std::size_t> byFile;
    byPath.reserve(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // An index past the end stands for no clash.
        std::size_t other = jobs.size();
        bool exists;
        struct stat status;
        // emplace keeps an entry that is already there, so on a clash it yields the index of the
        // earlier job.
        auto byName = byPath.emplace(ResolvePath(jobs[i].output, &folders, &exists, &status), i);
        if (!byName.second) {
            other = byName.first->second;
        } else if (exists) {
            // Catches two hard links to one file, whose resolved paths differ. Only outputs that
            // exist have an inode to compare.
            auto same = byFile.emplace(std::make_pair(status.st_dev, status.st_ino), i);
            if (!same.second) other = same.first->second;
        }
        if (other < jobs.size()) {
            const JOB& first = jobs[other];
            *error = first.input + " and " + jobs[i].input + " would both be written to " + first.output +
                     (first.output == jobs[i].output ? "" : " (" + jobs[i].output + " is the same file)");
            return false;
        }
    }
    // No input is an output: an input that exists is the same file as an
    // output only if that output exists too, so device and inode tell.
    for (const JOB& job : jobs) {
        struct stat status;
        // When no output exists yet, the map is empty and no input needs a stat. The map holds the
        // outputs of all jobs, so an input that another job would write is refused too.
        const bool own = !byFile.empty() && stat(job.input.c_str(), &status) == 0 &&
                         byFile.count(std::make_pair(status.st_dev, status.st_ino)) != 0;
        if (own) {
            *error = job.input + " would be its own output";
            return false;
        }
    }
    return true;
}

void MakeOutputFolders(std::vector<JOB>* jobs, unsigned* failures) {
    std::map<std::string, int> made;  // folder, 0 or the errno of its failure
    auto make = [&](const std::string& folder) {
        // Each folder from the outermost missing one in.
        int why = 0;
        // Starts at 1 so that a leading slash does not give an empty part. "out/a/" is tried as
        // "out", "out/a" and "out/a/".
        for (std::size_t at = 1; at <= folder.size() && !why; ++at) {
            if (at < folder.size() && folder[at] != '/') continue;
            const std::string part = folder.substr(0, at);
            auto found = made.find(part);
            if (found != made.end()) {
                // A remembered failure ends the loop, so every folder below it fails with the same
                // reason and without another mkdir.
                why = found->second;
                continue;
            }
            struct stat status;
            if (stat(part.c_str(), &status) != 0) {
                // EEXIST is accepted because something else may create the folder between the stat
                // and the mkdir.
                if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) why = errno;
            } else if (!S_ISDIR(status.st_mode)) {
                why = ENOTDIR;
            }
            made.emplace(part, why);
        }
        return why;
    };
    std::vector<JOB> kept;
    kept.reserve(jobs->size());
    std::string lastFolder;
    int lastWhy = 0;
    for (JOB& job : *jobs) {
        const std::string folder = FolderOf(job.output);
        // Consecutive jobs into one folder share one answer. Until a job has been kept the
        // question is asked again, and `made` answers it for a folder already tried.
        if (folder != lastFolder || kept.empty()) {
            // An output without a folder goes into the working folder, and nothing has to be made.
            lastWhy = folder.empty() ? 0 : make(folder);
            lastFolder = folder;
        }
        if (lastWhy) {
            ReportFailure(job.output.c_str(), Failure(ZEZAZU_ERR_CREATE, lastWhy));
            ++*failures;
        } else {
            kept.push_back(std::move(job));
        }
    }
    // The jobs kept are still in their earlier order; the old list, with its moved-from entries,
    // goes away with `kept`.
    jobs->swap(kept);
}

}  // namespace zztool
