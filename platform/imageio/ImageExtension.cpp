/*
 * Maps an image format tag to a file extension using an array of strings read once from a
 * property-list resource. A missing or unreadable resource yields an empty list, and every tag
 * then maps to "".
 */
#include "imageio/ImageExtension.h"

#include "PlatformPropertyList.h"
#include "ResourcePath.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace {

// A resource is a few hundred bytes; anything beyond this is no extension list.
constexpr std::streamoff kMaxListFileSize = 1 << 20;

} // namespace

std::optional<std::vector<std::string>> ReadImageExtensionList(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The size comes from seeking to the end; a failed tellg gives -1, which the check below
    // rejects together with empty and oversized files.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kMaxListFileSize)
        return std::nullopt;
    in.seekg(0);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), size))
        return std::nullopt;
    return PlatformParsePropertyListStrings(bytes);
}

std::vector<std::string> LoadImageExtensionList(const std::optional<std::filesystem::path>& resource)
{
    if (!resource) {
        std::fprintf(stderr,
            "The resource ImageExtension.plist is missing: image files are written without "
            "an extension.\n");
        return {};
    }
    std::optional<std::vector<std::string>> list = ReadImageExtensionList(*resource);
    if (!list) {
        std::fprintf(stderr,
            "The resource %s holds no list of strings: image files are written without an "
            "extension.\n",
            resource->c_str());
        return {};
    }
    return *list;
}

std::string ExtensionForImageFormat(int32_t tag)
{
    // Loaded on the first call; the function-local static makes concurrent first calls wait for
    // that single load, so its message prints at most once.
    static const std::vector<std::string> list = LoadImageExtensionList(ResourcePath("ImageExtension", "plist"));
    // An empty list means the resource failed, so no extension is given rather than the "jpg"
    // fallback.
    if (list.empty())
        return {};
    // A tag outside the list is written as JPEG, so it takes JPEG's extension.
    if (tag < 0 || static_cast<size_t>(tag) >= list.size())
        return "jpg";
    return list[static_cast<size_t>(tag)];
}
