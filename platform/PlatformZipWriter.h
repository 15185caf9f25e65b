#pragma once

// ZIP packing in memory over libzip, for the office document writers: parts in, the archive's bytes out.
// Nothing touches the file system. libzip is loaded on first use; without it nothing is packed (nullopt, and one
// line on standard error for the process).

#include <optional>
#include <string>
#include <vector>

struct PlatformZipPart {
    std::string name; // the item's name inside the archive ("word/document.xml")
    std::string bytes;
    bool store = false; // stored as they are (no compression); else deflated
};

// The archive holding `parts` in the given order, each item without an extra field. nullopt for no part at
// all, and, with a one-line message on standard error, for a part whose name is empty or holds a NUL or when
// libzip fails (a name given twice).
std::optional<std::string> PlatformZipPack(const std::vector<PlatformZipPart>& parts);
