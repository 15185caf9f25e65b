#pragma once

// What the engine's tests share: the head of the one line the engine writes about a file.

#include <filesystem>
#include <string>

// The head of an engine line for `file`: the quoted name and ": ".
inline std::string LineHead(const std::filesystem::path& file)
{
    std::string head(1, '"');
    head.append(file.native());
    head.append("\": ");
    return head;
}
