#include "PlatformPropertyList.h"

#include "PlatformIO.h"
#include "PlatformOutputFile.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::optional<PlatformPlistValue> ValueOf(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return PlatformPlistValue(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return PlatformPlistValue(static_cast<int64_t>(value)); // libplist keeps signed integers here too
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return PlatformPlistValue(value);
    }
    case PLIST_STRING: {
        // By pointer and length: a string that holds a NUL (a binary list may carry one) is kept up to it, where
        // plist_get_string_val would stop the program on an assertion.
        uint64_t length = 0;
        const char* value = plist_get_string_ptr(node, &length);
        if (value == nullptr) {
            return std::nullopt;
        }
        return PlatformPlistValue(std::string(value, strnlen(value, static_cast<size_t>(length))));
    }
    case PLIST_DATA: {
        char* value = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &value, &length);
        std::vector<uint8_t> bytes(value, value + (value != nullptr ? length : 0));
        free(value);
        return PlatformPlistValue(std::move(bytes));
    }
    default: return std::nullopt;
    }
}

plist_t NodeOf(const PlatformPlistValue& value)
{
    if (const bool* b = std::get_if<bool>(&value)) {
        return plist_new_bool(*b ? 1 : 0);
    }
    if (const int64_t* i = std::get_if<int64_t>(&value)) {
        return plist_new_uint(static_cast<uint64_t>(*i));
    }
    if (const double* d = std::get_if<double>(&value)) {
        return plist_new_real(*d);
    }
    if (const std::string* s = std::get_if<std::string>(&value)) {
        return plist_new_string(s->c_str());
    }
    const auto& bytes = std::get<std::vector<uint8_t>>(value);
    return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

std::optional<PlatformPlistDictionary> PlatformReadPropertyList(const std::filesystem::path& path, uintmax_t maxBytes)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > UINT32_MAX || size > maxBytes) {
        return std::nullopt;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rbe"), fclose);
    if (!file) {
        return std::nullopt;
    }
    // Read one byte more than the size seen, so that a file that grew meanwhile is refused, not cut.
    std::string bytes(static_cast<size_t>(size) + 1, '\0');
    const size_t got = fread(bytes.data(), 1, bytes.size(), file.get());
    if (got != static_cast<size_t>(size)) {
        return std::nullopt;
    }
    bytes.resize(got);
    return PlatformParsePropertyList(bytes);
}

namespace {

PlistPtr ParseRoot(std::string_view bytes)
{
    if (bytes.size() > UINT32_MAX) {
        return PlistPtr();
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    PlistPtr owner(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
        return PlistPtr();
    }
    return owner;
}

} // namespace

std::optional<PlatformPlistDictionary> PlatformParsePropertyListEntries(
    std::string_view bytes, const std::string& key, const std::vector<std::string>& names)
{
    const PlistPtr root = ParseRoot(bytes);
    if (!root) {
        return std::nullopt;
    }
    plist_t dictionaryNode = root.get();
    if (!key.empty()) {
        dictionaryNode = plist_dict_get_item(root.get(), key.c_str());
        if (dictionaryNode == nullptr || plist_get_node_type(dictionaryNode) != PLIST_DICT) {
            return std::nullopt;
        }
    }
    PlatformPlistDictionary dictionary;
    for (const std::string& name : names) {
        if (plist_t node = plist_dict_get_item(dictionaryNode, name.c_str())) {
            if (auto value = ValueOf(node)) {
                dictionary.insert_or_assign(name, std::move(*value));
            }
        }
    }
    return dictionary;
}

std::optional<PlatformPlistDictionary> PlatformParsePropertyList(std::string_view bytes)
{
    const PlistPtr root = ParseRoot(bytes);
    if (!root) {
        return std::nullopt;
    }
    plist_t dictionaryNode = root.get();
    PlatformPlistDictionary dictionary;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(dictionaryNode, &iterator);
    for (;;) {
        char* entryKey = nullptr;
        plist_t node = nullptr;
        plist_dict_next_item(dictionaryNode, iterator, &entryKey, &node);
        if (node == nullptr) {
            free(entryKey);
            break;
        }
        if (entryKey != nullptr) {
            if (auto value = ValueOf(node)) {
                dictionary.insert_or_assign(entryKey, std::move(*value));
            }
        }
        free(entryKey);
    }
    free(iterator);
    return dictionary;
}

bool PlatformWritePropertyList(const std::filesystem::path& path, const PlatformPlistDictionary& dictionary)
{
    PlistPtr root(plist_new_dict());
    for (const auto& [key, value] : dictionary) {
        plist_dict_set_item(root.get(), key.c_str(), NodeOf(value));
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (xml == nullptr) {
        return false;
    }
    std::unique_ptr<char, void (*)(char*)> xmlOwner(xml, plist_to_xml_free);

    // The output helper writes a hidden file beside the destination and renames it over the destination only
    // when complete (fsync of the file and the folder included); a failure leaves the old file as it was.
    PlatformOutputFile output(path, static_cast<mode_t>(0600));
    if (!output.IsOpen() || PlatformWriteAll(output.Fd(), xml, length) != PlatformIOResult::kDone) {
        return false;
    }
    return output.Commit(PlatformOutputFile::Replace);
}
