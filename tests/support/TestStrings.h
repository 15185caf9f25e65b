#pragma once

// Text helpers of the tests that build large inputs.

#include <cstddef>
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
