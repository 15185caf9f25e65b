/*
 * Reads and writes property lists through libplist, which is looked up at run time on first need
 * and kept in one static table for the rest of the process. Reading parses the bytes into a root
 * node owned by a PlistPtr and checks the root's type. ValueOf then turns each wanted entry into a
 * PlatformPlistValue and leaves out the types it does not map. Writing builds one node per entry
 * with NodeOf under a new root dictionary, has libplist render it as XML, and puts the text in
 * place through PlatformOutputFile. The public functions check GetLibPlist for null; the helpers
 * ValueOf, NodeOf and PlistFree rely on that check having been made.
 */
#include "PlatformPropertyList.h"

#include "PlatformIO.h"
#include "PlatformLibrary.h"
#include "PlatformOutputFile.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace {

// libplist, loaded the first time a property list is read or written: the preferences, the image extensions and
// the web archives need it, most conversions never do. The types are libplist's own.
struct LibPlist {
    decltype(&plist_array_get_item) arrayGetItem;
    decltype(&plist_array_get_size) arrayGetSize;
    decltype(&plist_dict_get_item) dictGetItem;
    decltype(&plist_dict_new_iter) dictNewIter;
    decltype(&plist_dict_next_item) dictNextItem;
    decltype(&plist_dict_set_item) dictSetItem;
    decltype(&plist_free) free;
    decltype(&plist_from_memory) fromMemory;
    decltype(&plist_get_bool_val) getBoolVal;
    decltype(&plist_get_data_val) getDataVal;
    decltype(&plist_get_node_type) getNodeType;
    decltype(&plist_get_real_val) getRealVal;
    decltype(&plist_get_string_ptr) getStringPtr;
    decltype(&plist_get_string_val) getStringVal;
    decltype(&plist_get_uint_val) getUintVal;
    decltype(&plist_new_bool) newBool;
    decltype(&plist_new_data) newData;
    decltype(&plist_new_dict) newDict;
    decltype(&plist_new_real) newReal;
    decltype(&plist_new_string) newString;
    decltype(&plist_new_uint) newUint;
    decltype(&plist_to_xml) toXml;
    decltype(&plist_to_xml_free) toXmlFree;
};

// Fills the one static table by name and returns it, or null when Loaded says a lookup failed.
// Only GetLibPlist calls it, so the lookups run once.
const LibPlist* LoadLibPlist()
{
    static LibPlist functions;
    PlatformFunctionFinder finder(PlatformOpenLibrary(VELLUMAX_PLIST_SONAME));
    finder.Find("plist_array_get_item", functions.arrayGetItem);
    finder.Find("plist_array_get_size", functions.arrayGetSize);
    finder.Find("plist_dict_get_item", functions.dictGetItem);
    finder.Find("plist_dict_new_iter", functions.dictNewIter);
    finder.Find("plist_dict_next_item", functions.dictNextItem);
    finder.Find("plist_dict_set_item", functions.dictSetItem);
    finder.Find("plist_free", functions.free);
    finder.Find("plist_from_memory", functions.fromMemory);
    finder.Find("plist_get_bool_val", functions.getBoolVal);
    finder.Find("plist_get_data_val", functions.getDataVal);
    finder.Find("plist_get_node_type", functions.getNodeType);
    finder.Find("plist_get_real_val", functions.getRealVal);
    finder.Find("plist_get_string_ptr", functions.getStringPtr);
    finder.Find("plist_get_string_val", functions.getStringVal);
    finder.Find("plist_get_uint_val", functions.getUintVal);
    finder.Find("plist_new_bool", functions.newBool);
    finder.Find("plist_new_data", functions.newData);
    finder.Find("plist_new_dict", functions.newDict);
    finder.Find("plist_new_real", functions.newReal);
    finder.Find("plist_new_string", functions.newString);
    finder.Find("plist_new_uint", functions.newUint);
    finder.Find("plist_to_xml", functions.toXml);
    finder.Find("plist_to_xml_free", functions.toXmlFree);
    if (!finder.Loaded("property lists cannot be used: libplist (" VELLUMAX_PLIST_SONAME ") not found\n"))
        return nullptr;
    return &functions; // the library stays loaded for the life of the process
}

// The loaded functions, or null when libplist cannot be loaded (said once).
const LibPlist* GetLibPlist()
{
    // A function-local static is initialised on the first call only, and concurrent first calls
    // wait for it, so a missing library is found missing once and every later call gets the same
    // null.
    static const LibPlist* const loaded = LoadLibPlist();
    return loaded;
}

// Deleter for PlistPtr. It goes through GetLibPlist, so a PlistPtr may hold a node only once the
// library is loaded; an empty PlistPtr never calls it.
struct PlistFree {
    void operator()(plist_t node) const { GetLibPlist()->free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Maps one node by its libplist type. Any type other than the five handled here gives
// std::nullopt, which every caller takes as "leave the entry out". The node stays owned by its
// parent.
std::optional<PlatformPlistValue> ValueOf(plist_t node)
{
    const LibPlist& plist = *GetLibPlist();
    switch (plist.getNodeType(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist.getBoolVal(node, &value);
        return PlatformPlistValue(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist.getUintVal(node, &value);
        return PlatformPlistValue(static_cast<int64_t>(value)); // libplist keeps signed integers here too
    }
    case PLIST_REAL: {
        double value = 0;
        plist.getRealVal(node, &value);
        return PlatformPlistValue(value);
    }
    case PLIST_STRING: {
        // By pointer and length: a string that holds a NUL (a binary list may carry one) is kept up to it, where
        // plist_get_string_val would stop the program on an assertion.
        uint64_t length = 0;
        const char* value = plist.getStringPtr(node, &length);
        if (value == nullptr) {
            return std::nullopt;
        }
        // strnlen stops the text at the first NUL: for the bytes "ab\0cd" with length 5, the text
        // is "ab".
        return PlatformPlistValue(std::string(value, strnlen(value, static_cast<size_t>(length))));
    }
    case PLIST_DATA: {
        char* value = nullptr;
        uint64_t length = 0;
        plist.getDataVal(node, &value, &length);
        // Null data gives an empty vector whatever the length says. The buffer is this call's copy
        // and is freed once it has been copied.
        std::vector<uint8_t> bytes(value, value + (value != nullptr ? length : 0));
        free(value);
        return PlatformPlistValue(std::move(bytes));
    }
    default: return std::nullopt;
    }
}

// Builds a new node that nobody owns yet; the caller hands it to a dictionary. Raw data is the
// only alternative left after the four checks, so std::get cannot fail there. A string goes in by
// c_str, so its node ends at the first NUL.
plist_t NodeOf(const PlatformPlistValue& value)
{
    const LibPlist& plist = *GetLibPlist();
    if (const bool* b = std::get_if<bool>(&value)) {
        return plist.newBool(*b ? 1 : 0);
    }
    if (const int64_t* i = std::get_if<int64_t>(&value)) {
        // Negative integers keep their bit pattern: −1 is stored as 2^64 − 1, and ValueOf's cast
        // turns it back into −1.
        return plist.newUint(static_cast<uint64_t>(*i));
    }
    if (const double* d = std::get_if<double>(&value)) {
        return plist.newReal(*d);
    }
    if (const std::string* s = std::get_if<std::string>(&value)) {
        return plist.newString(s->c_str());
    }
    const auto& bytes = std::get<std::vector<uint8_t>>(value);
    return plist.newData(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

// Refuses anything that is not a regular file, or that is larger than maxBytes or the 32-bit
// length that plist_from_memory takes, before opening it. It then reads the whole file and parses
// it like bytes held in memory.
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
    // Both a shrunk file and a grown one are refused. For example, with 100 bytes seen and the
    // file now 120 bytes long, fread returns 101, not 100.
    if (got != static_cast<size_t>(size)) {
        return std::nullopt;
    }
    bytes.resize(got);
    return PlatformParsePropertyList(bytes);
}

namespace {

// An empty result covers four cases: no library, more than UINT32_MAX bytes, a failed parse, or a
// root that is not a dictionary. The owner takes the root before the type check, so a parsed root
// of the wrong type is still freed.
PlistPtr ParseRoot(std::string_view bytes)
{
    const LibPlist* const library = GetLibPlist();
    if (library == nullptr) {
        return PlistPtr();
    }
    const LibPlist& plist = *library;
    if (bytes.size() > UINT32_MAX) {
        return PlistPtr();
    }
    plist_t root = nullptr;
    plist.fromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    PlistPtr owner(root);
    if (root == nullptr || plist.getNodeType(root) != PLIST_DICT) {
        return PlistPtr();
    }
    return owner;
}

} // namespace

// Each name is looked up directly and the dictionary is never walked. A name that is absent, or
// whose value ValueOf does not map, is left out; a name given twice just assigns the same entry
// again.
std::optional<PlatformPlistDictionary> PlatformParsePropertyListEntries(
    std::string_view bytes, const std::string& key, const std::vector<std::string>& names)
{
    const PlistPtr root = ParseRoot(bytes);
    if (!root) {
        return std::nullopt;
    }
    const LibPlist& plist = *GetLibPlist(); // loaded: the root was parsed
    plist_t dictionaryNode = root.get();
    if (!key.empty()) {
        dictionaryNode = plist.dictGetItem(root.get(), key.c_str());
        if (dictionaryNode == nullptr || plist.getNodeType(dictionaryNode) != PLIST_DICT) {
            return std::nullopt;
        }
    }
    PlatformPlistDictionary dictionary;
    for (const std::string& name : names) {
        if (plist_t node = plist.dictGetItem(dictionaryNode, name.c_str())) {
            if (auto value = ValueOf(node)) {
                dictionary.insert_or_assign(name, std::move(*value));
            }
        }
    }
    return dictionary;
}

// Walks the root with libplist's iterator. Each step yields a key copy to free and a node that the
// root still owns, and the walk ends when the node comes back null. Entries ValueOf does not map
// are skipped.
std::optional<PlatformPlistDictionary> PlatformParsePropertyList(std::string_view bytes)
{
    const PlistPtr root = ParseRoot(bytes);
    if (!root) {
        return std::nullopt;
    }
    const LibPlist& plist = *GetLibPlist(); // loaded: the root was parsed
    plist_t dictionaryNode = root.get();
    PlatformPlistDictionary dictionary;
    plist_dict_iter iterator = nullptr;
    plist.dictNewIter(dictionaryNode, &iterator);
    for (;;) {
        char* entryKey = nullptr;
        plist_t node = nullptr;
        plist.dictNextItem(dictionaryNode, iterator, &entryKey, &node);
        // free accepts null, so the key is freed whether or not this last step set one.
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

// Every item gives exactly one text, which keeps positions aligned: ["a", 3, "b"] gives "a", "",
// "b".
std::optional<std::vector<std::string>> PlatformParsePropertyListStrings(std::string_view bytes)
{
    const LibPlist* const library = GetLibPlist();
    if (library == nullptr || bytes.size() > UINT32_MAX) {
        return std::nullopt;
    }
    const LibPlist& plist = *library;
    plist_t root = nullptr;
    plist.fromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    PlistPtr owner(root);
    if (root == nullptr || plist.getNodeType(root) != PLIST_ARRAY) {
        return std::nullopt;
    }
    std::vector<std::string> list;
    const uint32_t count = plist.arrayGetSize(root);
    for (uint32_t i = 0; i < count; ++i) {
        plist_t item = plist.arrayGetItem(root, i);
        std::string text;
        if (item != nullptr && plist.getNodeType(item) == PLIST_STRING) {
            char* value = nullptr;
            plist.getStringVal(item, &value);
            if (value != nullptr) {
                text = value;
            }
            free(value);
        }
        list.push_back(std::move(text));
    }
    return list;
}

// Builds a fresh root from every entry and renders it as XML. The output is committed only after
// all of it has been written.
bool PlatformWritePropertyList(const std::filesystem::path& path, const PlatformPlistDictionary& dictionary)
{
    const LibPlist* const library = GetLibPlist();
    if (library == nullptr) {
        return false;
    }
    const LibPlist& plist = *library;
    PlistPtr root(plist.newDict());
    for (const auto& [key, value] : dictionary) {
        // The dictionary takes each new node, so freeing the root frees them all.
        plist.dictSetItem(root.get(), key.c_str(), NodeOf(value));
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist.toXml(root.get(), &xml, &length);
    if (xml == nullptr) {
        return false;
    }
    std::unique_ptr<char, void (*)(char*)> xmlOwner(xml, plist.toXmlFree);

    // The output helper writes a hidden file beside the destination and renames it over the destination only
    // when complete (fsync of the file and the folder included); a failure leaves the old file as it was.
    PlatformOutputFile output(path, static_cast<mode_t>(0600));
    if (!output.IsOpen() || PlatformWriteAll(output.Fd(), xml, length) != PlatformIOResult::kDone) {
        return false;
    }
    return output.Commit(PlatformOutputFile::Replace);
}
