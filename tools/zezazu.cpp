// SPDX-License-Identifier: Zlib
// zezazu: probe PNG files and convert them to and from BMP with the filter.
// The commands and the conversion of one file; commandline.h has the usage,
// batchplan.h and batchrun.h the batches, bmpfile.h the BMP files.
//
// Each failed file prints one line "zezazu: FILE: TEXT: REASON (code N)" to
// stderr, leaves no new output file behind and an earlier file of the
// output's name as it was; the other files go on, and the exit status is 1
// if any failed.  Usage errors exit 2, a batch stopped by a signal 128 + its
// number.

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batchplan.h"
#include "batchrun.h"
#include "bmpfile.h"
#include "commandline.h"
#include "filereplace.h"
#include "messages.h"
#include "zezazu32.h"

namespace zztool {

namespace {

bool IsStandardStream(const char* file) { return std::strcmp(file, "-") == 0; }

// The name the filter opens for an input: "-" is standard input.
const char* FilterInputName(const char* file) { return IsStandardStream(file) ? "/dev/stdin" : file; }

std::uint32_t BigEndian32(const unsigned char* from) {
    return std::uint32_t(from[0]) << 24 | std::uint32_t(from[1]) << 16 | std::uint32_t(from[2]) << 8 | from[3];
}

// Why the filter refused the PNG file `file` with `code`, `osError` being
// errno after the call: the tool's own reason where the file's first bytes
// tell more (no PNG signature; dimensions beyond a DIB's 16-bit fields),
// otherwise the operating system's.
FAILURE ExplainPngFailure(const char* file, unsigned short code, int osError) {
    FAILURE failure = FilterFailure(code, osError);
    if (IsStandardStream(file) || (code != ZEZAZU_ERR_CORRUPT && code != ZEZAZU_ERR_MEMORY)) return failure;
    const int descriptor = open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return failure;
    unsigned char head[24];
    const ssize_t got = read(descriptor, head, sizeof head);
    if (got < 0 && !failure.osError) failure.osError = errno;
    close(descriptor);
    if (got < 0) return failure;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got < 8 || std::memcmp(head, kSignature, 8) != 0) {
        if (code == ZEZAZU_ERR_CORRUPT) failure.reason = "not a PNG file";
    } else if (got == 24 && std::memcmp(head + 12, "IHDR", 4) == 0) {
        if (BigEndian32(head + 16) > 0xFFFF)
            failure.reason = "image wider than 65535 pixels";
        else if (BigEndian32(head + 20) > 0xFFFF)
            failure.reason = "image taller than 65535 pixels";
    }
    return failure;
}

// The reason of the filter's last failure on this thread, for `file`.
FAILURE PngFailure(const char* file, int osError) {
    return ExplainPngFailure(file, zezazu_last_error(), osError);
}

// Probes one file and prints its line, or its failure's.
int Info(const char* file, bool json) {
    errno = 0;
    HGLOBAL dib = PNGGetFileInformation(FilterInputName(file));
    FAILURE failure;
    if (!dib) {
        failure = PngFailure(file, errno);
    } else {
        BITMAPINFOHEADER header;
        const void* block = GlobalLock(dib);
        if (block) std::memcpy(&header, block, sizeof header);
        GlobalUnlock(dib);
        GlobalFree(dib);
        if (block) {
            if (json)
                std::printf("{\"file\":%s,\"width\":%ld,\"height\":%ld,\"bits\":%u,\"colors\":%lu}\n",
                            JsonString(file).c_str(), long(header.biWidth), long(header.biHeight),
                            unsigned(header.biBitCount), static_cast<unsigned long>(header.biClrUsed));
            else
                std::printf("%s: %ld x %ld pixels, %u bits per pixel, %lu colours\n", file, long(header.biWidth),
                            long(header.biHeight), unsigned(header.biBitCount),
                            static_cast<unsigned long>(header.biClrUsed));
            return EXIT_OK;
        }
        failure = Failure(ZEZAZU_ERR_MEMORY);
    }
    // With --json, its record goes to standard output too (EchoFailuresAsJson).
    return ReportFailure(file, failure);
}

// Writes a whole stream to standard output and flushes it.
bool CopyToStandardOutput(FILE* from, FAILURE* failure) {
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, from)) > 0;) {
        if (std::fwrite(buffer, 1, got, stdout) != got) {
            *failure = Failure(ZEZAZU_ERR_WRITE, errno);
            return false;
        }
    }
    if (std::ferror(from)) {
        *failure = Failure(ZEZAZU_ERR_WRITE, errno);
        return false;
    }
    if (std::fflush(stdout) != 0) {
        *failure = Failure(ZEZAZU_ERR_WRITE, errno);
        return false;
    }
    return true;
}

OUTCOME ToBmp(const JOB& job, OUTPUTGROUP* group) {
    const char* in = job.input.c_str();
    const char* out = job.output.c_str();
    errno = 0;
    HGLOBAL dib = PNGReadGraphicFile(FilterInputName(in));
    if (!dib) {
        ReportFailure(in, PngFailure(in, errno));
        return OUTCOME_FAILED;
    }
    FAILURE failure;
    OUTCOME outcome = OUTCOME_FAILED;
    if (IsStandardStream(out)) {
        if (!WriteBmp(stdout, dib, &failure)) {
            ReportFailure(out, failure);
        } else if (std::fflush(stdout) != 0) {
            ReportFailure(out, Failure(ZEZAZU_ERR_WRITE, errno));
        } else {
            outcome = OUTCOME_CONVERTED;
        }
        GlobalFree(dib);
        return outcome;
    }
    // Written beside the target and renamed over it once complete: a failed
    // write leaves an earlier file of the name as it was.
    // Wherever it fails, a temporary that could not be removed is named.
    zezazu::REPLACEMENT replacement;
    errno = 0;
    if (!zezazu::BeginReplacement(&replacement, out)) {
        const int why = errno;
        ReportLeftoverTemporary(&replacement);
        ReportFailure(out, Failure(ZEZAZU_ERR_CREATE, why));
    } else if (!WriteBmp(replacement.file, dib, &failure)) {
        zezazu::EndReplacement(&replacement, false);
        ReportLeftoverTemporary(&replacement);
        ReportFailure(out, failure);
    } else {
        outcome = PutInPlace(group, &replacement, out, GlobalSize(dib) + 14);
    }
    GlobalFree(dib);
    return outcome;
}

// A PNG file for standard output is written into a private folder first,
// then copied.
bool WritePngToStandardOutput(HGLOBAL dib, FAILURE* failure) {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/zezazu-XXXXXX";
    if (!mkdtemp(&folder[0])) {
        *failure = Failure(ZEZAZU_ERR_CREATE, errno);
        return false;
    }
    const std::string file = folder + "/out.png";
    errno = 0;
    bool written = PNGWriteGraphicFile(file.c_str(), dib) != 0;
    if (!written) {
        *failure = FilterFailure(zezazu_last_error(), errno);
        ReportThreadLeftoverTemporary();
    } else {
        FILE* in = std::fopen(file.c_str(), "rb");
        written = in && CopyToStandardOutput(in, failure);
        if (!in) *failure = Failure(ZEZAZU_ERR_WRITE, errno);
        if (in) std::fclose(in);
    }
    unlink(file.c_str());
    if (rmdir(folder.c_str()) != 0) ReportLine(folder + ": a temporary folder that could not be removed");
    return written;
}

OUTCOME ToPng(const JOB& job, OUTPUTGROUP*) {
    const char* in = job.input.c_str();
    const char* out = job.output.c_str();
    HGLOBAL dib = nullptr;
    FAILURE failure;
    if (!ReadBmpFile(in, &dib, &failure)) {
        ReportFailure(in, failure);
        return OUTCOME_FAILED;
    }
    bool written;
    if (IsStandardStream(out)) {
        written = WritePngToStandardOutput(dib, &failure);
    } else {
        // The writer replaces its file itself, and removes what it made when
        // it fails.
        errno = 0;
        written = PNGWriteGraphicFile(out, dib) != 0;
        if (!written) {
            failure = FilterFailure(zezazu_last_error(), errno);
            ReportThreadLeftoverTemporary();
        }
    }
    GlobalFree(dib);
    if (written) return OUTCOME_CONVERTED;
    ReportFailure(out, failure);
    return OUTCOME_FAILED;
}

bool EndsWithExtension(const char* name, const char* extension) {
    const std::size_t length = std::strlen(extension), size = std::strlen(name);
    return size > length && strcasecmp(name + size - length, extension) == 0;
}

// Prints the usage of `command` (the whole tool's when it is empty).
int PrintUsage(const std::string& command) {
    std::fputs(Usage(command).c_str(), stdout);
    return EXIT_OK;
}

// tobmp and topng: IN OUT, or options and inputs.
int Convert(const std::string& command, int argc, char** argv, CONVERSION convert, const char* inExtension,
            const char* outExtension) {
    ARGUMENTS arguments;
    std::string error;
    if (!ParseArguments(command, argc, argv, &arguments, &error)) return UsageError(error, command);
    if (arguments.help) return PrintUsage(command);
    const std::vector<const char*>& operands = arguments.operands;
    if (operands.empty()) return UsageError(command + ": missing file operand", command);
    const unsigned threads = arguments.threads ? arguments.threads : ProcessorCount();
    // "IN OUT": one input and the name of its output.
    if (operands.size() == 2 && !arguments.dir && !EndsWithExtension(operands[1], inExtension)) {
        JOB job;
        job.input = operands[0];
        job.output = operands[1];
        return RunBatch(std::vector<JOB>(1, job), convert, 1, true, 0);
    }
    for (const char* operand : operands)
        if (IsStandardStream(operand))
            return UsageError(command + ": - (standard input) is for one file: " + command + " - OUT", command);
    if (const char* dir = arguments.dir) {
        struct stat status;
        if (IsStandardStream(dir))
            return UsageError(command + ": -o -: a batch writes files, not standard output", command);
        if (stat(dir, &status) != 0)
            return UsageError(command + ": -o " + dir + ": " + std::strerror(errno), command);
        if (!S_ISDIR(status.st_mode)) return UsageError(command + ": -o " + dir + ": not a folder", command);
    }
    std::vector<JOB> jobs;
    unsigned failures = 0;
    FindJobs(operands, arguments.dir, inExtension, outExtension, &jobs, &failures);
    if (!CheckOutputs(jobs, &error)) return UsageError(command + ": " + error, command);
    MakeOutputFolders(&jobs, &failures);
    RemoveStaleTemporaries(jobs);
    return RunBatch(jobs, convert, threads, arguments.quiet, failures);
}

// info: each operand in turn, a folder as the PNG files that tobmp would
// take from it (FindJobs), so that `info DIR` describes what `tobmp DIR`
// converts; "-" is standard input, never a folder.  With --json every
// failure has its record on standard output, a folder that cannot be read
// included.
int InfoCommand(int argc, char** argv) {
    ARGUMENTS arguments;
    std::string error;
    if (!ParseArguments("info", argc, argv, &arguments, &error)) return UsageError(error, "info");
    if (arguments.help) return PrintUsage("info");
    if (arguments.operands.empty()) return UsageError("info: missing file operand", "info");
    EchoFailuresAsJson(arguments.json);
    unsigned failures = 0;
    for (const char* operand : arguments.operands) {
        std::vector<JOB> files;
        if (IsStandardStream(operand))
            files.push_back(JOB{operand, ""});
        else
            FindJobs(std::vector<const char*>(1, operand), nullptr, ".png", ".bmp", &files, &failures);
        for (const JOB& file : files) {
            if (Info(file.input.c_str(), arguments.json) != EXIT_OK) ++failures;
            std::fflush(stdout);
        }
        std::fflush(stdout);
    }
    return failures ? EXIT_FAILED : EXIT_OK;
}

}  // namespace

}  // namespace zztool

int main(int argc, char** argv) {
    using namespace zztool;
    // Under a file-size limit a write that passes it fails with EFBIG, a
    // failure like any other (its temporary removed, the file reported),
    // instead of the default SIGXFSZ, which would kill the tool in the
    // middle of a file and leave its temporary.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) return UsageError("no command given");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        // "zezazu help COMMAND" as well as "zezazu COMMAND --help".
        if (argc == 2) return PrintUsage("");
        if (argc == 3 && IsCommand(argv[2])) return PrintUsage(argv[2]);
        if (argc == 3) return UsageError("unknown command '" + std::string(argv[2]) + "'");
        return UsageError(command + " takes one command at most");
    }
    if (command == "--version") {
        const unsigned version = PNGGetLibraryVersion();
        std::printf("zezazu 1.0.0 (filter %s version %u.%02u)\n", PNGGetFileExtension(), version >> 8,
                    version & 0xFF);
        return EXIT_OK;
    }
    if (command == "info") return InfoCommand(argc - 2, argv + 2);
    if (command == "tobmp") return Convert(command, argc - 2, argv + 2, ToBmp, ".png", ".bmp");
    if (command == "topng") return Convert(command, argc - 2, argv + 2, ToPng, ".bmp", ".png");
    if (command.size() > 1 && command[0] == '-') return UsageError("unknown option '" + command + "' before a command");
    return UsageError("unknown command '" + command + "'");
}
