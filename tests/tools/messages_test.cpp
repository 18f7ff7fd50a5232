// SPDX-License-Identifier: Zlib
// The tool's messages, called in-process: JSON strings and failure texts.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "messages.h"

namespace {

// Well-formed UTF-8 passes as it is; every byte of an ill-formed sequence
// becomes \udcXX; control characters and the two JSON specials are escaped.
TEST(ToolMessages, JsonStringsAreValidForAnyBytes) {
    const struct {
        const char* name;
        std::string text;
        std::string json;
    } cases[] = {
        {"ASCII", "a.png", "\"a.png\""},
        {"quote, backslash, controls", "q\"b\\\t\n\x01", "\"q\\\"b\\\\\\t\\n\\u0001\""},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"a Latin-1 byte", "caf\xE9.png", "\"caf\\udce9.png\""},
        {"a lone continuation byte", "\x80", "\"\\udc80\""},
        {"an overlong slash", "\xC0\xAF", "\"\\udcc0\\udcaf\""},
        {"an overlong three-byte form", "\xE0\x80\xAF", "\"\\udce0\\udc80\\udcaf\""},
        {"a surrogate", "\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
        {"a sequence cut by the end", "a\xE2\x82", "\"a\\udce2\\udc82\""},
        {"a sequence cut by ASCII", "\xE2\x82z", "\"\\udce2\\udc82z\""},
        {"the last code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zztool::JsonString(c.text.c_str()), c.json);
    }
}

TEST(ToolMessages, AFailureSaysTheToolsReasonOrElseTheSystems) {
    EXPECT_EQ(zztool::FailureText(zztool::Failure(1, ENOENT)), "Error opening the file: No such file or directory");
    EXPECT_EQ(zztool::FailureText(zztool::Failure(2, EISDIR, "not a PNG file")),
              "Corrupted or badly formed file: not a PNG file");
    EXPECT_EQ(zztool::FailureText(zztool::Failure(7)), "Error writing the file");
    // The filter's fixed errno of a failure without a system call is left
    // out; a real one is kept.
    EXPECT_EQ(zztool::FailureText(zztool::FilterFailure(2, EBADMSG)), "Corrupted or badly formed file");
    EXPECT_EQ(zztool::FailureText(zztool::FilterFailure(4, ENOMEM)), "Error allocating memory");
    EXPECT_EQ(zztool::FailureText(zztool::FilterFailure(5, ENOTSUP)), "Unsupported function");
    EXPECT_EQ(zztool::FailureText(zztool::FilterFailure(2, EISDIR)), "Corrupted or badly formed file: Is a directory");
    EXPECT_EQ(zztool::FailureText(zztool::FilterFailure(7, ENOSPC)), "Error writing the file: No space left on device");
}

}  // namespace
