#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class XMLNode;
class XPSRenderState;

// One keyed resource: a copy of its x:Key and the element, which belongs to the page tree or to a remote
// part's tree (both outlive every dictionary that points at it).
struct XPSResourceEntry {
    std::string key;
    const XMLNode* element = nullptr;
    const XPSResourceEntry* next = nullptr;
};

// The entries of one ResourceDictionary element, built once and shared by every dictionary made from it: a
// chain from the last keyed child to the first (so a later duplicate key is found first) and an index from
// key to the element the chain finds first.
struct XPSResourceEntries {
    std::vector<std::unique_ptr<XPSResourceEntry>> storage;
    const XPSResourceEntry* first = nullptr;
    std::unordered_map<std::string_view, const XMLNode*> index;
};

// A resource dictionary in scope: its entries, the base folder (with its final "/") against which part
// references inside its resources resolve, and the dictionary of the enclosing scope. Owned by the scope
// that made it (page or Canvas), which sets `parent`.
struct XPSResourceDictionary {
    const XPSResourceDictionary* parent = nullptr;
    const XPSResourceEntry* entries = nullptr;
    std::string baseURI; // empty when built with an empty base
    std::shared_ptr<const XPSResourceEntries> shared; // owns `entries`
};

// One dictionary part loaded through a Source while a page renders. The chain is owned by the render state
// and freed with it (iteratively), because dictionary entries point into the trees.
struct XPSRemoteResourcePart {
    XPSRemoteResourcePart() = default;
    ~XPSRemoteResourcePart();
    XPSRemoteResourcePart(const XPSRemoteResourcePart&) = delete;
    XPSRemoteResourcePart& operator=(const XPSRemoteResourcePart&) = delete;

    std::string sourceURI; // the Source text
    std::string baseURI; // the base the Source was resolved against
    std::unique_ptr<XPSRemoteResourcePart> next;
    std::unique_ptr<XMLNode> tree;
};

// A dictionary from a ResourceDictionary element (its Source part when it names one), or null when it has
// no keyed child. A Source whose load gives no dictionary (an empty part, a part already being loaded, a
// chain deeper than kMaxRemoteDictionaryDepth) falls back to the element's own keyed children. Throws what
// LoadRemoteResourceDictionary throws.
std::unique_ptr<XPSResourceDictionary> CreateResourceDictionary(
    XPSRenderState* state, const char* baseURI, const XMLNode* element);
// The dictionary of the part `source` names (resolved against `baseURI`), read, parsed and indexed once per
// page. Throws the part reader's code for a missing part, -111 for malformed XML and -191 when the root is
// not a ResourceDictionary.
std::unique_ptr<XPSResourceDictionary> LoadRemoteResourceDictionary(
    XPSRenderState* state, const char* baseURI, const char* source);
// When `*attribute` is "{StaticResource key}" and the chain from `dictionary` finds the key: clears the
// attribute, sets `*element` and (when given) `*baseURI` to the holding dictionary's base. True then.
bool ResolveStaticResource(XPSRenderState* state, const XPSResourceDictionary* dictionary, const char** attribute,
    const XMLNode** element, const char** baseURI);
// The element a "{StaticResource key}" text names, or null; `baseURI` as above.
const XMLNode* LookupStaticResource(const XPSResourceDictionary* dictionary, const char* text, const char** baseURI);
// The key in the dictionary, then in its parents.
const XMLNode* FindResource(const XPSResourceDictionary* dictionary, std::string_view key, const char** baseURI);
// The first entry of the chain with exactly `key`.
const XMLNode* FindResourceEntry(const XPSResourceEntry* first, std::string_view key);
