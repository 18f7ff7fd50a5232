// SPDX-License-Identifier: Zlib
// An independent reference for what a PNG file holds.
#pragma once

#include <string>
#include <vector>

namespace zztest {

// A decoded PNG as 8-bit red, green, blue, alpha samples, top line first:
// palettes and transparency expanded, 16-bit samples cut to their high
// byte, grey widened to RGB, opaque images given alpha 255, and no gamma
// correction.  Decoded by libpng directly, not by the filter's reader.
// `ok` is false when the file cannot be decoded.
struct RGBAIMAGE {
    bool ok;
    unsigned width;
    unsigned height;
    std::vector<unsigned char> pixels;
};
RGBAIMAGE DecodeRgba(const std::string& path);

}  // namespace zztest
