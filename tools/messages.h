// SPDX-License-Identifier: Zlib
// What the tool says: one line per failed file, naming the file, the
// filter's text for the code, the reason where one is known, and the code;
// the JSON text of `info --json`, failures included; the share of standard
// error that failure lines and the progress line take turns at.
#pragma once

#include <string>

#include "zezazu32.h"

namespace zztool {

enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// Why one file failed.  Plain data.
struct FAILURE {
    unsigned short code;  // the last-error code
    int osError;          // errno of the system call that failed, 0 when none
    const char* reason;   // the tool's own reason (static text), or null
};

FAILURE Failure(unsigned short code, int osError = 0, const char* reason = nullptr);

// A failure of a filter call with `code`, `osError` being errno after it.
// Where no system call failed, the filter leaves a fixed errno for each
// code (EBADMSG for 2, ENOMEM for 4, ENOTSUP for 5 and 8) that says
// nothing the code does not: it is dropped.
FAILURE FilterFailure(unsigned short code, int osError);

// "TEXT: REASON": the code's text and the tool's reason, or else the
// operating system's, when there is one.
std::string FailureText(const FAILURE& failure);

// Prints "zezazu: FILE: TEXT: REASON (code N)" to standard error and
// returns EXIT_FAILED.  While failures are echoed as JSON, its record
// {"file":FILE,"error":"TEXT: REASON","code":N} goes to standard output
// first.
int ReportFailure(const char* file, const FAILURE& failure);

// Whether ReportFailure echoes each failure as a JSON record on standard
// output: on for `info --json`, so that every failure has its line there,
// those of the folders it walks included.  Set before any thread starts.
void EchoFailuresAsJson(bool on);

// Prints "zezazu: TEXT" to standard error.
void ReportLine(const std::string& text);

// Writes `line` to standard error as the progress line: rewritten in
// place, and cleared by a failure line printed while it shows.  `last`
// ends it with a newline.
void ShowProgressLine(const std::string& line, bool last);

// `text` as a JSON string, quotes included.  A byte that is not part of
// well-formed UTF-8 becomes \udcXX (XX its value: the lone low surrogate
// that Python's "surrogateescape" maps back to the byte), so that every
// line is valid JSON and the name can be recovered.
std::string JsonString(const char* text);

}  // namespace zztool
