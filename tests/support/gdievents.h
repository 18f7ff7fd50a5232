// SPDX-License-Identifier: Zlib
// Reading the graphics layer's event log in tests.
#pragma once

#include <ostream>
#include <vector>

#include "platform.h"

namespace zezazu {

// Lets tests compare whole event logs and print readable differences when they disagree. Events()
// fetches the log, Event() builds the expected entries, and equality treats the BOOL fields as
// true or false, so differing nonzero values match.
inline bool operator==(const GDIEVENT& a, const GDIEVENT& b) {
    return a.kind == b.kind && a.dc == b.dc && a.palette == b.palette &&
           a.previous == b.previous &&
           (a.forceBackground != 0) == (b.forceBackground != 0) &&
           (a.succeeded != 0) == (b.succeeded != 0);
}

// The name is looked up by the kind's numeric value without a range check, so the array must
// follow the enumeration's order and cover each kind.
inline void PrintTo(const GDIEVENT& e, std::ostream* out) {
    static const char* const kinds[] = {"CreatePalette", "SelectPalette",
                                        "RealizePalette", "DeleteObject"};
    *out << kinds[e.kind] << "(dc " << static_cast<void*>(e.dc) << ", palette "
         << static_cast<void*>(e.palette) << ", previous "
         << static_cast<void*>(e.previous)
         << (e.forceBackground ? ", background" : "")
         << (e.succeeded ? ") ok" : ") refused");
}

}  // namespace zezazu

namespace gdievents {

inline std::vector<zezazu::GDIEVENT> Events() {
    std::vector<zezazu::GDIEVENT> events(zezazu::GDI_EVENT_LIMIT);
    // Shrinks the buffer to the number of events returned; an empty log gives an empty vector.
    events.resize(zezazu::GetGdiEvents(events.data(), events.size()));
    return events;
}

inline zezazu::GDIEVENT Event(zezazu::GDIEVENTKIND kind, HDC dc,
                              HPALETTE palette, HPALETTE previous,
                              bool succeeded) {
    return zezazu::GDIEVENT{kind, dc, palette, previous, FALSE,
                            succeeded ? TRUE : FALSE};
}

}  // namespace gdievents
