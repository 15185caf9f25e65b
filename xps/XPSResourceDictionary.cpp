/*
 * Builds resource dictionaries from ResourceDictionary elements and from the parts their Source
 * names, and resolves "{StaticResource key}" texts by walking a dictionary and its parents.
 * CollectEntries builds one shared entry set per element, and MakeDictionary wraps it in a
 * dictionary for one scope, whose caller sets `parent`. LoadRemoteResourceDictionary reads and
 * parses a part once per page. It caches the shared entries in the state's remoteIndex by resolved
 * name and keeps the parsed tree on state->remoteResources, because the entries point into it.
 * remoteLoading, kept by LoadingScope, stops Source cycles and over-deep chains.
 */
#include "XPSResourceDictionary.h"

#include "XError.h"
#include "XLimits.h"
#include "XMLNode.h"
#include "XPSPartNames.h"
#include "XPSRenderState.h"
#include "XZipArchive.h"

#include <algorithm>
#include <cstring>

// Moving `next` out before each node is destroyed leaves that node with a null `next`, so a long
// chain never nests one destructor call per part.
XPSRemoteResourcePart::~XPSRemoteResourcePart()
{
    // Free the rest of the chain in a loop, not by recursion.
    std::unique_ptr<XPSRemoteResourcePart> rest = std::move(next);
    while (rest)
        rest = std::move(rest->next);
}

namespace {

std::unique_ptr<XPSResourceDictionary> MakeDictionary(
    std::shared_ptr<const XPSResourceEntries> entries, std::string baseURI)
{
    // `entries` must be non-null. `entries` and `shared` start at the same chain head, which lets
    // FindResource use the hash index.
    auto dictionary = std::make_unique<XPSResourceDictionary>();
    dictionary->entries = entries->first;
    dictionary->baseURI = std::move(baseURI);
    dictionary->shared = std::move(entries);
    return dictionary;
}

// The keyed children of a ResourceDictionary element, or null when none has an x:Key.
std::shared_ptr<XPSResourceEntries> CollectEntries(const XMLNode* element)
{
    auto entries = std::make_shared<XPSResourceEntries>();
    for (const XMLNode* child = element->firstChild; child; child = child->nextSibling) {
        const char* key = XMLNode::GetAttribute(child, "x:Key");
        if (!key)
            continue;
        // Each entry is heap-allocated, so chain pointers and the index's string_views into `key`
        // stay valid while `storage` grows.
        auto entry = std::make_unique<XPSResourceEntry>();
        entry->key = key;
        entry->element = child;
        entry->next = entries->first; // prepended: the later duplicate comes first
        entries->first = entry.get();
        entries->storage.push_back(std::move(entry));
    }
    // No keyed child gives null, so CreateResourceDictionary returns no dictionary for this
    // element.
    if (!entries->first)
        return nullptr;
    // The index keeps, for each key, the element the chain finds first (the last in document order).
    for (const auto& entry : entries->storage)
        entries->index[entry->key] = entry->element;
    return entries;
}

// Removes the innermost part being loaded when the load ends, also by a throw.
class LoadingScope {
public:
    LoadingScope(XPSRenderState* state, const std::string& name) : m_State(state)
    {
        state->remoteLoading.push_back(name);
    }
    ~LoadingScope() { m_State->remoteLoading.pop_back(); }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    XPSRenderState* m_State;
};

} // namespace

std::unique_ptr<XPSResourceDictionary> CreateResourceDictionary(
    XPSRenderState* state, const char* baseURI, const XMLNode* element)
{
    if (!element)
        return nullptr;
    // The Source part wins; when its load gives nothing, the element's own keyed children are used
    // instead.
    if (const char* source = XMLNode::GetAttribute(element, "Source")) {
        if (auto remote = LoadRemoteResourceDictionary(state, baseURI, source))
            return remote;
    }
    std::shared_ptr<XPSResourceEntries> entries = CollectEntries(element);
    if (!entries)
        return nullptr;
    return MakeDictionary(std::move(entries), baseURI ? baseURI : "");
}

std::unique_ptr<XPSResourceDictionary> LoadRemoteResourceDictionary(
    XPSRenderState* state, const char* baseURI, const char* source)
{
    if (!state || !state->archive || !source)
        return nullptr;
    const std::string name = ResolvePartName(baseURI ? baseURI : "", source);

    // A hit shares the cached entries. A cached empty record makes a part that gave no dictionary
    // return null without being read again.
    if (auto it = state->remoteIndex.find(name); it != state->remoteIndex.end()) {
        if (!it->second.entries)
            return nullptr;
        return MakeDictionary(it->second.entries, it->second.baseURI);
    }
    // A part that is already being loaded (a Source chain returning to itself) or a chain too deep gives no
    // dictionary.
    if (std::find(state->remoteLoading.begin(), state->remoteLoading.end(), name) != state->remoteLoading.end() ||
        state->remoteLoading.size() >= static_cast<size_t>(XLimits::kMaxRemoteDictionaryDepth))
        return nullptr;
    LoadingScope loading(state, name);

    // `remoteLoads` is counted before parsing, so a part whose XML throws is still counted.
    auto tree = std::make_unique<XMLNode>();
    {
        std::unique_ptr<XPSPart> part = state->archive->ReadPart(name);
        ++state->remoteLoads;
        XMLNode::Parse(tree.get(), reinterpret_cast<const char*>(part->data.get()), static_cast<size_t>(part->size));
    }
    const XMLNode* root = tree->firstChild;
    if (!root) {
        // An empty document is recorded as giving no dictionary.
        state->remoteIndex[name] = {};
        return nullptr;
    }
    if (root->name != "ResourceDictionary")
        throw XError(XErrorCodes::kRemoteDictionaryRoot);

    // For "/Resources/a.dict" the base is "/Resources/". A nested Source inside this part resolves
    // against it, and the name is still in remoteLoading, so a return to this part is refused.
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    std::unique_ptr<XPSResourceDictionary> dictionary = CreateResourceDictionary(state, base.c_str(), root);
    if (!dictionary) {
        state->remoteIndex[name] = {};
        return nullptr;
    }
    // The tree is kept only when a dictionary points into it; otherwise it is freed on return.
    auto part = std::make_unique<XPSRemoteResourcePart>();
    part->sourceURI = source;
    part->baseURI = baseURI ? baseURI : "";
    part->tree = std::move(tree);
    part->next = std::move(state->remoteResources);
    state->remoteResources = std::move(part);
    state->remoteIndex[name] = {dictionary->shared, dictionary->baseURI};
    return dictionary;
}

const XMLNode* FindResourceEntry(const XPSResourceEntry* first, std::string_view key)
{
    for (const XPSResourceEntry* entry = first; entry; entry = entry->next) {
        if (entry->key == key)
            return entry->element;
    }
    return nullptr;
}

const XMLNode* FindResource(const XPSResourceDictionary* dictionary, std::string_view key, const char** baseURI)
{
    for (const XPSResourceDictionary* d = dictionary; d; d = d->parent) {
        const XMLNode* element = nullptr;
        // The index holds, for each key, the element the chain finds first. So it answers only for
        // a dictionary whose entries start at the shared chain's head; any other start walks the
        // chain.
        if (d->shared && d->shared->first == d->entries) {
            auto it = d->shared->index.find(key);
            if (it != d->shared->index.end())
                element = it->second;
        } else {
            element = FindResourceEntry(d->entries, key);
        }
        if (element) {
            // The returned base points into the holding dictionary and lives as long as it does.
            if (baseURI)
                *baseURI = d->baseURI.c_str();
            return element;
        }
    }
    return nullptr;
}

const XMLNode* LookupStaticResource(const XPSResourceDictionary* dictionary, const char* text, const char** baseURI)
{
    static constexpr std::string_view kPrefix = "{StaticResource ";
    if (!text || std::strncmp(text, kPrefix.data(), kPrefix.size()) != 0)
        return nullptr;
    // The key as a 1024-byte buffer held it, cut at its last "}"; blanks are not trimmed.
    std::string_view key(text + kPrefix.size());
    // "{StaticResource Brush1}" gives "Brush1", and "{StaticResource a}b}" gives "a}b". Text over
    // 1023 bytes is cut before the brace is searched.
    key = key.substr(0, 1023);
    if (const size_t brace = key.rfind('}'); brace != std::string_view::npos)
        key = key.substr(0, brace);
    if (!dictionary)
        return nullptr;
    return FindResource(dictionary, key, baseURI);
}

bool ResolveStaticResource(XPSRenderState* /*state*/, const XPSResourceDictionary* dictionary, const char** attribute,
    const XMLNode** element, const char** baseURI)
{
    if (!attribute || !*attribute)
        return false;
    const XMLNode* found = LookupStaticResource(dictionary, *attribute, baseURI);
    if (!found)
        return false;
    *attribute = nullptr;
    *element = found;
    return true;
}
