#pragma once

// The shared corpus of real documents (read at run time, never copied into the project): its valid documents
// by size, and the fonts they embed. Each throws std::runtime_error when the folder is missing or holds none,
// so that a test or replay that reads the corpus fails rather than passes on nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace CorpusFiles {

// The .xps and .oxps files directly in `corpus` (not those of invalid/), smallest first.
std::vector<std::filesystem::path> Documents(const std::filesystem::path& corpus);

// The names of the .xps and .oxps files directly in `corpus`, in name order; empty (never a throw) when the
// folder is missing, for parameter lists that a test of their own checks for emptiness.
std::vector<std::string> DocumentNames(const std::filesystem::path& corpus);

// A parameterised test's name for a corpus file name: every character but letters and digits becomes "_".
std::string ParamName(const testing::TestParamInfo<std::string>& info);

struct Font {
    std::string name; // "<document>:<part name>"
    std::vector<uint8_t> bytes; // de-obfuscated when the part is an obfuscated font
};

// Every font part (.ttf, .otf, .ttc, .odttf, or any part in a "Fonts" folder) of every document of
// Documents(corpus) that opens; a part that cannot be read is left out.
std::vector<Font> Fonts(const std::filesystem::path& corpus);

} // namespace CorpusFiles
