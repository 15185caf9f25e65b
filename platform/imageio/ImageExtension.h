#pragma once

// File extensions of the image formats (ImageFormatTag 0..24: 4 "jpg", 3 "jp2", 7 "png", 11 "bmp", 13 "tif",
// ...). The list is the application resource "ImageExtension.plist", an XML property list holding one array
// of strings indexed by tag, found by ResourcePath and read once per process.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Entry `tag` of the list; "jpg" for a tag outside it (such tags encode as JPEG); "" for an entry that is no
// string, or when the resource is missing or unreadable (then one line on standard error, the first time).
std::string ExtensionForImageFormat(int32_t tag);

// The array of a property-list file (XML or binary), entries that are no string given as "". std::nullopt
// when the file cannot be read or its top level is no array.
std::optional<std::vector<std::string>> ReadImageExtensionList(const std::filesystem::path& path);

// The list from a found resource (std::nullopt: not found); an empty list, after one line on standard
// error, when it is missing or unreadable. ExtensionForImageFormat keeps the first result of this.
std::vector<std::string> LoadImageExtensionList(const std::optional<std::filesystem::path>& resource);
