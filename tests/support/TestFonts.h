#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The fonts the tests draw with, all from Debian packages installed by scripts/setup. Each accessor returns
// the file's path, or throws std::runtime_error naming the package to install when it is missing (a test
// that needs a font fails; it never skips silently).
namespace TestFonts {

std::string DejaVuSans(); // fonts-dejavu-core: 6253 glyphs, upem 2048
std::string NotoSansMono(); // fonts-noto-mono: 3787 glyphs, upem 1000
std::string DroidSansFallback(); // fonts-droid-fallback: DroidSansFallbackFull, 49382 glyphs, upem 256
std::string CantarellRegular(); // fonts-cantarell: CFF outlines, 1322 glyphs

// The whole file; throws std::runtime_error when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);

// A hand-written BDF bitmap font (two glyphs, no family name): FreeType opens it with units_per_EM 0.
extern const char kBitmapFont[];

} // namespace TestFonts
