#pragma once

// A file's type identifier, as the platform's file-type lookup gives it: by content first (JPEG, PNG, GIF, TIFF,
// BMP, JPEG 2000, Photoshop, OpenEXR, ICNS, PDF, RTF), else by the extension (case-insensitive). A mislabelled
// file follows its content; a folder goes by its extension ("x.rtfd"). A WebP file (RIFF "WEBP") has no
// identifier among the engine's: "". Empty when nothing is known or the file cannot be read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

std::string TypeIdentifierOfFile(const std::filesystem::path& path);

// The content road alone, over the first bytes of a file ("" when they name no known type).
std::string TypeIdentifierOfBytes(const uint8_t* bytes, size_t length);

// The extension road alone (without the dot, any case).
std::string TypeIdentifierOfExtension(const std::string& extension);
