#pragma once

// Fonts by family name through fontconfig: the stand-in for looking a font up by name (CoreText). fontconfig
// always answers with some font; a family counts as found only when the answer's family is the one asked
// for, ignoring case.

#include <optional>
#include <string>

struct FontMatch {
    std::string path; // the font file
    int index = 0; // the face in a collection
    std::string family; // the matched family, as fontconfig names it
};

// The font of `family`; nullopt when fontconfig has no font of that family (or the name is empty).
std::optional<FontMatch> FindFontByFamily(const std::string& family);

// The default font: fontconfig's "sans-serif" match; nullopt only when fontconfig has no font at all.
std::optional<FontMatch> DefaultFont();
