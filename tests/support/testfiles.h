// Scratch directories and whole-file helpers for tests that write files.
#pragma once

#include <string>
#include <vector>

namespace zztest {

// A new, empty directory under $TMPDIR (or /tmp), named after `tag`.
std::string MakeScratchDir(const std::string& tag);

// Removes the directory and everything in it.
void RemoveScratchDir(const std::string& dir);

bool FileExists(const std::string& path);
std::vector<unsigned char> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// A decoded PNG as 8-bit red, green, blue, alpha samples, top line first:
// palettes and transparency expanded, 16-bit samples cut to their high
// byte, grey widened to RGB, opaque images given alpha 255, and no gamma
// correction.  Decoded by libpng directly, not by the filter's reader, so it
// is a reference for what a file holds.  `ok` is false when the file cannot
// be decoded.
struct RGBAIMAGE {
    bool ok;
    unsigned width;
    unsigned height;
    std::vector<unsigned char> pixels;
};
RGBAIMAGE DecodeRgba(const std::string& path);

}  // namespace zztest
