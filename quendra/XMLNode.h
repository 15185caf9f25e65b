#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "XLimits.h"

// One attribute of an element. `value` has its entity and character references decoded.
// Attributes made by a parse live in that parse's shared storage, others on the heap; either kind is
// released with `delete`.
struct XMLAttribute {
    std::string name;
    std::string value;
    XMLAttribute* next = nullptr; // owned by the element's chain

    static void* operator new(std::size_t size);
    static void operator delete(void* object, std::size_t size) noexcept;
};

// One element of a parsed XML part, or the container that receives a parse's top-level elements (empty
// name, no parent). Names keep their namespace prefixes ("dc:title"). Children are reached through
// `firstChild` and `nextSibling`; the element owns its children, its following siblings and its attributes.
// No operation on a tree recurses: trees of any depth and any width are parsed, printed and freed in loops.
// The elements and attributes of one parse are carved out of shared blocks instead of one heap block each;
// every one of them is still released with `delete` (by `FreeTree` or by whoever took it over), in any
// order, and a block goes back to the heap with its last object. The objects of one parse are therefore
// released by one thread at a time, as a tree is used.
class XMLNode {
public:
    static void* operator new(std::size_t size);
    static void operator delete(void* object, std::size_t size) noexcept;

    XMLNode();
    // Detaches the children first when `ownsChildren` is 0 (clearing their `parent`), then frees the tree.
    ~XMLNode();
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;

    // Parses the NUL-terminated `bytes` into children of `container`, a freshly constructed node. UTF-16 with
    // a byte-order mark (its `length` bytes) is converted to UTF-8 first; any other input is read as it is
    // and `length` is not used. Throws kBadXML (-111) on a syntax error, leaving the partial tree in the
    // container, and also when the document holds more than `maxItems` elements and attributes together.
    static void Parse(XMLNode* container, const char* bytes, size_t length);
    static void Parse(XMLNode* container, const char* bytes, size_t length, uint64_t maxItems);
    // Parse, keeping every character-data run (blank ones and CDATA sections too) as a child of its element,
    // in document order among the elements: a node named "#text" (a name no element can have) whose `text`
    // holds the run, entities decoded; each counts as an item. For documents of mixed content, such as the
    // text of word-processing documents.
    static void ParseKeepingText(XMLNode* container, const char* bytes, size_t length, uint64_t maxItems);

    // The parse step over NUL-terminated UTF-8 (or any 8-bit) text: null on success, else the reason, one
    // of the error texts such as "end of data in attribute value".
    static const char* ParseStep(XMLNode* container, const char* text, uint64_t maxItems = XLimits::kMaxXMLItems);

    // The value of the first attribute of the chain named exactly `name`, or null: of two attributes with
    // the same name the later one in the document is found.
    static const char* GetAttribute(const XMLNode* node, const char* name);

    // Frees the node's name, text and attributes, its children and its following siblings with their
    // subtrees, and leaves the node as constructed.
    static void FreeTree(XMLNode* node);

    // Unlinks `child` from the children of `parent` and frees it with its subtree; `previous` is the child
    // just before it, null when it is the first. Nothing happens when `parent` no longer owns its children.
    static void DeleteChild(XMLNode* parent, XMLNode* previous, XMLNode* child);

    // Debugging dump of `node` and its following siblings with their subtrees, five blanks per level.
    static void Print(const XMLNode* node, int depth, FILE* out = stdout);

    std::string name; // element name as written; empty in a container
    std::optional<std::string> text; // the last non-blank character data run, entities decoded
    XMLAttribute* attributes = nullptr; // most recently parsed first
    XMLNode* parent = nullptr; // enclosing element, or the container; null in a container
    XMLNode* firstChild = nullptr;
    XMLNode* nextSibling = nullptr;
    XMLNode* current; // in a container: the element receiving what is parsed next
    int32_t ownsChildren = 1; // 0: the first child has been taken over by a caller

private:
    friend class XMLParser;
    XMLNode* m_LastChild = nullptr; // makes each append O(1)
};
