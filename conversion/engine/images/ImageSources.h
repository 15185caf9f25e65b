#pragma once

// The reading side of the image jobs: a file's representations, chosen by content. JPEG, PNG and TIFF through
// the library's own decoders, JPEG 2000 through the memory codec, GIF (first frame) and BMP through
// platform/imageio. One representation per TIFF directory, one for any other file. WebP is not read here: it
// reaches the jobs through a temporary TIFF (OpenImageSource).

#include "engine/images/EngineImage.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using EngineImageList = std::vector<std::shared_ptr<const EngineImage>>;

// The representations of encoded bytes. False (nothing added) for bytes of no readable format, a representation
// above the image pixel limit, or a TIFF with more than XLimits::kMaxImageRepresentations directories (one line
// on standard error). The pixels are decoded on first use, from a copy of the bytes the images share.
bool ImageRepresentationsFromData(std::shared_ptr<const std::vector<uint8_t>> bytes, EngineImageList* out);

// The same for a file: false for a missing file, one that is no regular file, or one above
// XLimits::kMaxPartSize, before anything is decoded; the reason in words in `why` (when given).
bool ReadImageRepresentations(const std::filesystem::path& path, EngineImageList* out, std::string* why = nullptr);

// The image source's own type of a file (its content alone): a type identifier, or "".
std::string ImageSourceTypeIdentifier(const std::filesystem::path& path);
