#include "XMLNode.h"

#include "XError.h"
#include "XTextUtil.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sanitizer/asan_interface.h>
#include <vector>

// Storage of parsed elements and attributes. A parse takes its elements and attributes from blocks of
// growing size instead of making one heap block each: the allocation is a pointer bump, and a tree lies in
// memory in parse order, so that walking and freeing a large one streams through memory. Each object is
// preceded by a tag: 0 for an object of the heap, else its distance from the start of its block, whose
// header counts the objects still alive in it (and the parse that is still filling it).
namespace {

struct XMLBlock {
    size_t live; // objects not yet released, plus one while the parse fills the block
};

constexpr size_t kTagSize = sizeof(uint64_t);
constexpr size_t kFirstBlockSize = 8 * 1024;
constexpr size_t kLargestBlockSize = 1024 * 1024;
constexpr size_t kPrefetchDistance = 1024;
static_assert(sizeof(XMLBlock) % kTagSize == 0);
static_assert(alignof(XMLNode) <= kTagSize && alignof(XMLAttribute) <= kTagSize);

void ReleaseBlock(XMLBlock* block) noexcept
{
    if (--block->live == 0)
        std::free(block);
}

void* NewTagged(size_t size)
{
    auto* raw = static_cast<unsigned char*>(::operator new(size + kTagSize));
    const uint64_t tag = 0;
    std::memcpy(raw, &tag, kTagSize);
    return raw + kTagSize;
}

void DeleteTagged(void* object, size_t size) noexcept
{
    if (object == nullptr)
        return;
    unsigned char* raw = static_cast<unsigned char*>(object) - kTagSize;
    uint64_t tag;
    std::memcpy(&tag, raw, kTagSize);
    if (tag == 0) {
        ::operator delete(raw);
        return;
    }
    // Under AddressSanitizer a released object stays unreadable while the rest of its block lives on.
    ASAN_POISON_MEMORY_REGION(raw, kTagSize + size);
    ReleaseBlock(reinterpret_cast<XMLBlock*>(static_cast<unsigned char*>(object) - tag));
}

// The blocks of one parse. Objects come out in the order asked for; a block is never moved, so the tags
// stay valid however long its objects live.
class XMLStorage {
public:
    XMLStorage() = default;
    XMLStorage(const XMLStorage&) = delete;
    XMLStorage& operator=(const XMLStorage&) = delete;
    ~XMLStorage()
    {
        if (m_Block != nullptr)
            ReleaseBlock(m_Block);
    }

    // Room for one object of `size` bytes, counted as alive in its block; throws std::bad_alloc.
    void* Allocate(size_t size)
    {
        const size_t need = (kTagSize + size + kTagSize - 1) & ~(kTagSize - 1);
        if (static_cast<size_t>(m_End - m_Next) < need)
            NewBlock(need);
        unsigned char* raw = m_Next;
        m_Next += need;
        // The block is filled in order: ask for the lines a few objects ahead now, so that a large tree
        // does not wait on memory for each line it touches first.
        if (static_cast<size_t>(m_End - m_Next) > kPrefetchDistance)
            __builtin_prefetch(m_Next + kPrefetchDistance, 1);
        const uint64_t tag = static_cast<uint64_t>(raw + kTagSize - reinterpret_cast<unsigned char*>(m_Block));
        std::memcpy(raw, &tag, kTagSize);
        ++m_Block->live;
        return raw + kTagSize;
    }

private:
    void NewBlock(size_t need)
    {
        size_t size = m_NextSize;
        if (size < sizeof(XMLBlock) + need)
            size = sizeof(XMLBlock) + need;
        void* memory = std::malloc(size);
        if (memory == nullptr)
            throw std::bad_alloc();
        if (m_Block != nullptr)
            ReleaseBlock(m_Block);
        m_Block = static_cast<XMLBlock*>(memory);
        m_Block->live = 1; // the parse's own hold, dropped when it moves on or ends
        m_Next = static_cast<unsigned char*>(memory) + sizeof(XMLBlock);
        m_End = static_cast<unsigned char*>(memory) + size;
        if (m_NextSize < kLargestBlockSize)
            m_NextSize *= 2;
    }

    XMLBlock* m_Block = nullptr;
    unsigned char* m_Next = nullptr;
    unsigned char* m_End = nullptr;
    size_t m_NextSize = kFirstBlockSize;
};

} // namespace

void* XMLAttribute::operator new(std::size_t size)
{
    return NewTagged(size);
}

void XMLAttribute::operator delete(void* object, std::size_t size) noexcept
{
    DeleteTagged(object, size);
}

void* XMLNode::operator new(std::size_t size)
{
    return NewTagged(size);
}

void XMLNode::operator delete(void* object, std::size_t size) noexcept
{
    DeleteTagged(object, size);
}

XMLNode::XMLNode() : current(this) {}

namespace {

void FreeAttributes(XMLAttribute* attribute)
{
    while (attribute != nullptr) {
        XMLAttribute* next = attribute->next;
        delete attribute;
        attribute = next;
    }
}

// Frees the nodes of the tree hanging from `node`, reading `firstChild` and `nextSibling` as the left and
// right links of a binary tree, in one pass in document order: a node is freed as soon as its links are
// read, and when it has both a first child and a following sibling, the sibling waits on a small list.
// When that list is full, the node is rotated instead so that its first child takes its place and it
// follows as the child's sibling; each rotation moves one node off the left spine. Either way the tree
// goes in linear time with no stack that grows with it.
void FreeChain(XMLNode* node)
{
    constexpr size_t kWaiting = 32;
    XMLNode* waiting[kWaiting];
    size_t waitingCount = 0;
    for (;;) {
        if (node == nullptr) {
            if (waitingCount == 0)
                return;
            node = waiting[--waitingCount];
        }
        XMLNode* child = node->firstChild;
        XMLNode* sibling = node->nextSibling;
        if (child != nullptr && sibling != nullptr) {
            if (waitingCount == kWaiting) {
                node->firstChild = child->nextSibling;
                child->nextSibling = node;
                node = child;
                continue;
            }
            waiting[waitingCount++] = sibling;
        }
        node->firstChild = nullptr;
        node->nextSibling = nullptr;
        delete node; // no children and no siblings left: frees only its own fields
        node = child != nullptr ? child : sibling;
    }
}

} // namespace

XMLNode::~XMLNode()
{
    if (ownsChildren == 0) {
        // The children live on with whoever took them; they must not point back at this node.
        for (XMLNode* child = firstChild; child != nullptr; child = child->nextSibling)
            child->parent = nullptr;
        firstChild = nullptr;
    }
    FreeAttributes(attributes);
    FreeChain(firstChild);
    FreeChain(nextSibling);
}

void XMLNode::FreeTree(XMLNode* node)
{
    if (node == nullptr)
        return;
    XMLAttribute* attributes = node->attributes;
    XMLNode* children = node->firstChild;
    XMLNode* siblings = node->nextSibling;
    node->attributes = nullptr;
    node->firstChild = nullptr;
    node->nextSibling = nullptr;
    node->m_LastChild = nullptr;
    FreeAttributes(attributes);
    FreeChain(children);
    FreeChain(siblings);
    node->name.clear();
    node->name.shrink_to_fit();
    node->text.reset();
    node->parent = nullptr;
    node->current = node;
}

void XMLNode::DeleteChild(XMLNode* parent, XMLNode* previous, XMLNode* child)
{
    if (parent == nullptr || child == nullptr || parent->ownsChildren == 0)
        return;
    XMLNode* next = child->nextSibling;
    if (previous != nullptr)
        previous->nextSibling = next;
    else
        parent->firstChild = next;
    if (parent->m_LastChild == child)
        parent->m_LastChild = previous;
    child->nextSibling = nullptr;
    child->parent = nullptr;
    delete child;
}

const char* XMLNode::GetAttribute(const XMLNode* node, const char* name)
{
    if (node == nullptr || name == nullptr)
        return nullptr;
    // Lengths first: most attributes of an element differ from the one asked for in length already.
    const size_t length = std::strlen(name);
    for (const XMLAttribute* a = node->attributes; a != nullptr; a = a->next) {
        if (a->name.size() == length && std::memcmp(a->name.data(), name, length) == 0)
            return a->value.c_str();
    }
    return nullptr;
}

void XMLNode::Print(const XMLNode* node, int depth, FILE* out)
{
    auto indent = [out](int level) {
        for (int i = 0; i < level; ++i)
            std::fputs("     ", out);
    };
    const XMLNode* n = node;
    int level = depth;
    while (n != nullptr) {
        indent(level);
        std::fprintf(out, "<%s", n->name.c_str());
        for (const XMLAttribute* a = n->attributes; a != nullptr; a = a->next)
            std::fprintf(out, " %s=\"%s\"", a->name.c_str(), a->value.c_str());
        if (n->firstChild != nullptr) {
            std::fputs(">\n", out);
            n = n->firstChild;
            ++level;
            continue;
        }
        std::fputs("/>\n", out);
        // Climb back out of every element whose last child has just been written.
        while (n != nullptr && n->nextSibling == nullptr) {
            if (level == depth) {
                n = nullptr;
                break;
            }
            n = n->parent;
            --level;
            indent(level);
            std::fprintf(out, "</%s>\n", n->name.c_str());
        }
        if (n != nullptr)
            n = n->nextSibling;
    }
}

// The parse step: one pass over a NUL-terminated UTF-8 buffer. Errors are returned as their texts.
class XMLParser {
public:
    XMLParser(XMLNode* container, uint64_t maxItems, bool keepText = false)
        : m_Container(container), m_MaxItems(maxItems), m_KeepText(keepText)
    {}

    const char* Run(const char* input);

private:
    static bool IsNameChar(unsigned char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == ':' || c == '-';
    }
    static bool IsWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static const char* SkipWhite(const char* p)
    {
        while (IsWhite(static_cast<unsigned char>(*p)))
            ++p;
        return p;
    }
    static const char* SkipName(const char* p)
    {
        while (IsNameChar(static_cast<unsigned char>(*p)))
            ++p;
        return p;
    }

    static std::string Decode(const char* begin, const char* end);
    bool CountItem() { return ++m_Items <= m_MaxItems; }
    // Appends a "#text" child holding `text` to the element receiving what is parsed; false past the item limit.
    bool AppendText(std::string text);

    XMLNode* m_Container;
    uint64_t m_MaxItems;
    bool m_KeepText = false;
    uint64_t m_Items = 0;
    XMLStorage m_Storage;
    // The parents of the elements this parse opened and has not closed yet, innermost last: closing an
    // element reads its parent here rather than from the element, which a large tree has long evicted
    // from the caches. Below them, `parent` links lead on.
    std::vector<XMLNode*> m_Open;
};

// Decodes the five predefined entities and numeric character references of [begin, end). Anything else
// after "&" stands for itself. A reference's value saturates instead of overflowing; 0 (which would cut the
// text at a NUL) and values beyond Unicode decode to U+FFFD; surrogate values are written as they are.
std::string XMLParser::Decode(const char* begin, const char* end)
{
    const char* amp = static_cast<const char*>(std::memchr(begin, '&', static_cast<size_t>(end - begin)));
    if (amp == nullptr)
        return std::string(begin, end);

    struct Entity {
        const char* name; // without "&"
        size_t length;
        char value;
    };
    static const Entity kEntities[] = {
        {"lt;", 3, '<'},
        {"gt;", 3, '>'},
        {"amp;", 4, '&'},
        {"apos;", 5, '\''},
        {"quot;", 5, '"'},
    };
    constexpr uint32_t kSaturated = 0x110000;

    std::string out;
    out.reserve(static_cast<size_t>(end - begin));
    out.append(begin, amp);
    const char* p = amp;
    while (p < end) {
        if (*p != '&') {
            out.push_back(*p++);
            continue;
        }
        const char* q = p + 1;
        const size_t left = static_cast<size_t>(end - q);
        bool done = false;
        for (const Entity& e : kEntities) {
            if (left >= e.length && std::memcmp(q, e.name, e.length) == 0) {
                out.push_back(e.value);
                p = q + e.length;
                done = true;
                break;
            }
        }
        if (done)
            continue;
        if (q < end && *q == '#') {
            ++q;
            const bool hex = q < end && *q == 'x';
            if (hex)
                ++q;
            const char* digits = q;
            uint32_t value = 0;
            while (q < end) {
                const unsigned char c = static_cast<unsigned char>(*q);
                uint32_t digit;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                else
                    break;
                value = value * (hex ? 16 : 10) + digit;
                if (value > kSaturated)
                    value = kSaturated;
                ++q;
            }
            if (q > digits && q < end && *q == ';') {
                if (value == 0)
                    value = 0xFFFD;
                char encoded[4];
                out.append(encoded, static_cast<size_t>(UTF8Encode(encoded, value)));
                p = q + 1;
                continue;
            }
        }
        out.push_back('&');
        ++p;
    }
    return out;
}

bool XMLParser::AppendText(std::string text)
{
    if (!CountItem())
        return false;
    XMLNode* current = m_Container->current;
    std::unique_ptr<XMLNode> owned(::new (m_Storage.Allocate(sizeof(XMLNode))) XMLNode());
    owned->name = "#text";
    owned->text = std::move(text);
    XMLNode* node = owned.release();
    node->parent = current;
    if (current->m_LastChild != nullptr)
        current->m_LastChild->nextSibling = node;
    else
        current->firstChild = node;
    current->m_LastChild = node;
    return true;
}

const char* XMLParser::Run(const char* input)
{
    const char* p = input;
    XMLNode*& current = m_Container->current;
    for (;;) {
        // Character data up to the next "<": a run holding anything but white space replaces the text.
        const char* start = p;
        bool blank = true;
        while (*p != '\0' && *p != '<') {
            if (blank && !IsWhite(static_cast<unsigned char>(*p)))
                blank = false;
            ++p;
        }
        if (!blank)
            current->text = Decode(start, p);
        if (m_KeepText && p != start && !AppendText(Decode(start, p)))
            return "too many elements";
        if (*p == '\0')
            return nullptr; // elements still open are accepted as they are
        ++p;

        if (*p == '!') {
            if (p[1] == '-') {
                if (p[2] != '-')
                    return "syntax error in comment (<!- not followed by -)";
                const char* close = std::strstr(p + 3, "-->");
                if (close == nullptr)
                    return "end of data in comment";
                p = close + 3;
            } else if (p[1] == '[') {
                if (std::strncmp(p + 2, "CDATA[", 6) != 0)
                    return "syntax error in CDATA section";
                const char* close = std::strstr(p + 8, "]]>");
                if (close == nullptr)
                    return "end of data in CDATA section";
                if (m_KeepText && close != p + 8 && !AppendText(std::string(p + 8, close)))
                    return "too many elements";
                p = close + 3;
            } else {
                return "syntax error in comment (<! not followed by --)";
            }
            continue;
        }
        if (*p == '?') {
            const char* close = std::strstr(p + 1, "?>");
            if (close == nullptr)
                return "end of data in processing instruction";
            p = close + 2;
            continue;
        }
        if (*p == '/') {
            // Any closing tag closes the open element; its name is not compared.
            p = SkipWhite(SkipName(SkipWhite(p + 1)));
            if (*p != '>')
                return "syntax error in closing element";
            ++p;
            if (!m_Open.empty()) {
                current = m_Open.back();
                m_Open.pop_back();
            } else if (current->parent != nullptr) {
                current = current->parent;
            }
            continue;
        }

        // A start tag.
        p = SkipWhite(p);
        if (!IsNameChar(static_cast<unsigned char>(*p)))
            return "syntax error in element";
        if (!CountItem())
            return "too many elements";
        const char* nameStart = p;
        p = SkipName(p);
        std::unique_ptr<XMLNode> owned(::new (m_Storage.Allocate(sizeof(XMLNode))) XMLNode());
        owned->name.assign(nameStart, p);
        XMLNode* element = owned.release();
        element->parent = current;
        if (current->m_LastChild != nullptr)
            current->m_LastChild->nextSibling = element;
        else
            current->firstChild = element;
        current->m_LastChild = element;
        m_Open.push_back(current);
        current = element;

        if (*p == '>') {
            ++p;
            continue;
        }
        if (*p == '/' && p[1] == '>') {
            p += 2;
            current = element->parent;
            m_Open.pop_back();
            continue;
        }
        if (!IsWhite(static_cast<unsigned char>(*p)))
            return "syntax error after element name";

        for (;;) {
            p = SkipWhite(p);
            if (IsNameChar(static_cast<unsigned char>(*p))) {
                const char* attributeName = p;
                const char* attributeNameEnd = SkipName(p);
                p = SkipWhite(attributeNameEnd);
                if (*p != '=')
                    return "syntax error after attribute name";
                p = SkipWhite(p + 1);
                if (*p != '"' && *p != '\'')
                    return "missing quote character";
                const char* valueStart = p + 1;
                const char* valueEnd = std::strchr(valueStart, *p);
                if (valueEnd == nullptr)
                    return "end of data in attribute value";
                if (!CountItem())
                    return "too many attributes";
                std::unique_ptr<XMLAttribute> ownedAttribute(
                    ::new (m_Storage.Allocate(sizeof(XMLAttribute))) XMLAttribute());
                ownedAttribute->name.assign(attributeName, attributeNameEnd);
                ownedAttribute->value = Decode(valueStart, valueEnd);
                XMLAttribute* attribute = ownedAttribute.release();
                attribute->next = current->attributes;
                current->attributes = attribute;
                p = valueEnd + 1;
                continue;
            }
            if (*p == '/') {
                if (p[1] != '>')
                    return "syntax error in attributes";
                p += 2;
                current = element->parent;
                m_Open.pop_back();
                break;
            }
            if (*p == '>') {
                ++p;
                break;
            }
            return "syntax error in attributes";
        }
    }
}

void XMLNode::Parse(XMLNode* container, const char* bytes, size_t length)
{
    Parse(container, bytes, length, XLimits::kMaxXMLItems);
}

void XMLNode::ParseKeepingText(XMLNode* container, const char* bytes, size_t length, uint64_t maxItems)
{
    if (container == nullptr || bytes == nullptr)
        throw XError(XErrorCodes::kBadXML);
    const std::optional<std::string> converted = UTF16ToUTF8(bytes, length);
    XMLParser parser(container, maxItems, true);
    if (parser.Run(converted ? converted->c_str() : bytes) != nullptr)
        throw XError(XErrorCodes::kBadXML);
}

void XMLNode::Parse(XMLNode* container, const char* bytes, size_t length, uint64_t maxItems)
{
    if (container == nullptr || bytes == nullptr)
        throw XError(XErrorCodes::kBadXML);
    const std::optional<std::string> converted = UTF16ToUTF8(bytes, length);
    if (ParseStep(container, converted ? converted->c_str() : bytes, maxItems) != nullptr)
        throw XError(XErrorCodes::kBadXML);
}

const char* XMLNode::ParseStep(XMLNode* container, const char* text, uint64_t maxItems)
{
    if (container == nullptr || text == nullptr)
        return "syntax error in element";
    XMLParser parser(container, maxItems);
    return parser.Run(text);
}
