#include "imageio/ImageExtension.h"

#include "ResourcePath.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// A resource is a few hundred bytes; anything beyond this is no extension list.
constexpr std::streamoff kMaxListFileSize = 1 << 20;

} // namespace

std::optional<std::vector<std::string>> ReadImageExtensionList(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kMaxListFileSize)
        return std::nullopt;
    in.seekg(0);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), size))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    PlistPtr owner(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_ARRAY)
        return std::nullopt;
    std::vector<std::string> list;
    const uint32_t count = plist_array_get_size(root);
    for (uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(root, i);
        std::string text;
        if (item != nullptr && plist_get_node_type(item) == PLIST_STRING) {
            char* value = nullptr;
            plist_get_string_val(item, &value);
            if (value != nullptr)
                text = value;
            std::free(value);
        }
        list.push_back(std::move(text));
    }
    return list;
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
    static const std::vector<std::string> list = LoadImageExtensionList(ResourcePath("ImageExtension", "plist"));
    if (list.empty())
        return {};
    // A tag outside the list is written as JPEG, so it takes JPEG's extension.
    if (tag < 0 || static_cast<size_t>(tag) >= list.size())
        return "jpg";
    return list[static_cast<size_t>(tag)];
}
