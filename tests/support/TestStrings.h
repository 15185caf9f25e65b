#pragma once

// Text helpers of the tests that build large inputs.

#include <cstddef>
#include <sstream>
#include <string>

// `piece` `count` times over.
inline std::string Repeat(const std::string& piece, size_t count)
{
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// The words of `text` joined by single spaces: text read back from a PDF compared without its layout.
inline std::string Normalised(const std::string& text)
{
    std::istringstream in(text);
    std::string word, out;
    while (in >> word)
        out += (out.empty() ? "" : " ") + word;
    return out;
}
