// SPDX-License-Identifier: Zlib
// Every widening loop the processor runs, the scalar ones included, gives
// the rows written out in tests/data/widen/rows.txt, which reach past two
// whole blocks of every vector loop, at an odd and an even width per kind.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"
#include "widen.h"

namespace {

using zztest::Bytes;

struct WIDENROW {
    zezazu::WIDENKIND kind;
    png_uint_32 width;
    Bytes in, out;
};

const char* const kKindNames[zezazu::WIDEN_KINDS] = {"2to4", "grey-bgr", "greyalpha-bgr",
                                                     "greyalpha-bgra", "bgr-bgra"};

// The bytes of a line's groups: hex digits, two to a byte, or, with
// `base4`, pixel digits 0-3, four to a byte.
Bytes ParseBytes(std::istringstream& line, bool base4) {
    Bytes bytes;
    std::string group;
    while (line >> group) {
        const std::size_t digitsPerByte = base4 ? 4 : 2;
        EXPECT_EQ(group.size() % digitsPerByte, 0u) << group;
        for (std::size_t at = 0; at + digitsPerByte <= group.size(); at += digitsPerByte)
            bytes.push_back(std::uint8_t(std::stoul(group.substr(at, digitsPerByte), nullptr, base4 ? 4 : 16)));
    }
    return bytes;
}

std::vector<WIDENROW> LoadRows() {
    std::vector<WIDENROW> rows;
    std::ifstream file(zztest::DataPath("widen/rows.txt"));
    std::string text;
    while (std::getline(file, text)) {
        std::istringstream line(text);
        std::string word;
        if (!(line >> word) || word[0] == '#') continue;
        if (word == "in" || word == "out") {
            if (rows.empty()) {
                ADD_FAILURE() << "bytes before the first row's kind";
                continue;
            }
            WIDENROW& row = rows.back();
            const bool base4 = word == "in" && row.kind == zezazu::WIDEN_2_TO_4;
            (word == "in" ? row.in : row.out) = ParseBytes(line, base4);
            continue;
        }
        WIDENROW row{zezazu::WIDEN_KINDS, 0, {}, {}};
        for (int k = 0; k < zezazu::WIDEN_KINDS; ++k)
            if (word == kKindNames[k]) row.kind = static_cast<zezazu::WIDENKIND>(k);
        EXPECT_NE(row.kind, zezazu::WIDEN_KINDS) << "unknown kind " << word;
        line >> row.width;
        rows.push_back(row);
    }
    return rows;
}

TEST(Widening, EveryInstructionSetGivesTheRowsWrittenOut) {
    const std::vector<WIDENROW> rows = LoadRows();
    std::set<std::pair<int, bool>> kindsAndParities;
    int vectorLoops = 0;
    for (const WIDENROW& row : rows) {
        ASSERT_LT(row.kind, zezazu::WIDEN_KINDS);
        ASSERT_FALSE(row.in.empty());
        ASSERT_GE(row.out.size(), row.in.size());
        kindsAndParities.insert({row.kind, row.width % 2 == 1});
        for (int set = zezazu::WIDEN_SCALAR; set < zezazu::WIDEN_SETS; ++set) {
            const zezazu::WIDENFN loop = zezazu::WideningLoop(row.kind, static_cast<zezazu::WIDENSET>(set));
            if (!loop) {
                ASSERT_NE(set, zezazu::WIDEN_SCALAR);
                continue;  // the processor lacks the set
            }
            if (set != zezazu::WIDEN_SCALAR) ++vectorLoops;
            SCOPED_TRACE(std::string(kKindNames[row.kind]) + " " + std::to_string(row.width) +
                         ", set " + std::to_string(set));
            // Room for the widened row and a guard behind it.
            const std::size_t guard = 64;
            Bytes actual(row.out.size() + guard, 0xA5), expected = actual;
            std::copy(row.in.begin(), row.in.end(), actual.begin());
            std::copy(row.out.begin(), row.out.end(), expected.begin());
            loop(actual.data(), row.width);
            ASSERT_EQ(actual, expected);
        }
    }
    EXPECT_EQ(kindsAndParities.size(), 2u * zezazu::WIDEN_KINDS) << "an odd and an even row of each kind";
#if defined(__x86_64__)
    // Every x86-64 processor has SSE2: its loops at least ran.
    EXPECT_GE(vectorLoops, int(rows.size()));
#endif
}

}  // namespace
