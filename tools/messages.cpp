// SPDX-License-Identifier: Zlib
// Failure lines, the progress line and JSON text.

#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "zezazu32.h"

namespace zztool {

namespace {

// Failure lines and the progress line share standard error: a failure line
// first clears a progress line that is showing.
std::mutex stderrLock;
bool progressShowing = false;

bool failuresAsJson = false;

void PutStderr(const std::string& text) {
    std::lock_guard<std::mutex> hold(stderrLock);
    if (progressShowing) std::fputs("\r\033[K", stderr);
    std::fputs(text.c_str(), stderr);
    // The progress line shows again at its next update.
    progressShowing = false;
}

// The operating system's text of an errno value (strerror_r of glibc).
std::string OsText(int osError) {
    char buffer[256];
    return strerror_r(osError, buffer, sizeof buffer);
}

}  // namespace

FAILURE Failure(unsigned short code, int osError, const char* reason) {
    FAILURE failure;
    failure.code = code;
    failure.osError = osError;
    failure.reason = reason;
    return failure;
}

FAILURE FilterFailure(unsigned short code, int osError) {
    const bool fixed =
        (code == ZEZAZU_ERR_CORRUPT && osError == EBADMSG) ||
        (code == ZEZAZU_ERR_MEMORY && osError == ENOMEM) ||
        ((code == ZEZAZU_ERR_UNSUPPORTED || code == ZEZAZU_ERR_TOO_MANY_BITS) && osError == ENOTSUP);
    return Failure(code, fixed ? 0 : osError);
}

std::string FailureText(const FAILURE& failure) {
    std::string text = zezazu_error_text(failure.code);
    if (failure.reason)
        text += std::string(": ") + failure.reason;
    else if (failure.osError)
        text += ": " + OsText(failure.osError);
    return text;
}

int ReportFailure(const char* file, const FAILURE& failure) {
    if (failuresAsJson)
        std::fputs(("{\"file\":" + JsonString(file) + ",\"error\":" + JsonString(FailureText(failure).c_str()) +
                    ",\"code\":" + std::to_string(failure.code) + "}\n")
                       .c_str(),
                   stdout);
    PutStderr(std::string("zezazu: ") + file + ": " + FailureText(failure) + " (code " +
              std::to_string(failure.code) + ")\n");
    return EXIT_FAILED;
}

void EchoFailuresAsJson(bool on) { failuresAsJson = on; }

void ReportLine(const std::string& text) { PutStderr("zezazu: " + text + "\n"); }

void ShowProgressLine(const std::string& line, bool last) {
    std::lock_guard<std::mutex> hold(stderrLock);
    std::fputs(("\r\033[K" + line + (last ? "\n" : "")).c_str(), stderr);
    progressShowing = !last;
}

namespace {

// The length of the well-formed UTF-8 sequence at `p` (of `left` bytes),
// or 0 when the byte there does not begin one: no overlong forms, no
// surrogates, nothing above U+10FFFF.
std::size_t Utf8Length(const unsigned char* p, std::size_t left) {
    const unsigned c = p[0];
    std::size_t length;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return length;
}

}  // namespace

std::string JsonString(const char* text) {
    std::string out = "\"";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t left = std::strlen(text);
    while (left) {
        const unsigned c = *p;
        const std::size_t length = Utf8Length(p, left);
        char escaped[8];
        if (length == 0) {
            std::snprintf(escaped, sizeof escaped, "\\udc%02x", c);
            out += escaped;
            ++p, --left;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out.append(reinterpret_cast<const char*>(p), length);
                }
        }
        p += length;
        left -= length;
    }
    return out + "\"";
}

}  // namespace zztool
