#include "XMLNode.h"

#include "XError.h"
#include "XTextUtil.h"

#include <cstring>
#include <memory>

XMLNode::XMLNode() : current(this) {}

XMLNode::~XMLNode()
{
    if (ownsChildren == 0) {
        // The children live on with whoever took them; they must not point back at this node.
        for (XMLNode* child = firstChild; child != nullptr; child = child->nextSibling)
            child->parent = nullptr;
        firstChild = nullptr;
        m_LastChild = nullptr;
    }
    FreeTree(this);
}

namespace {

// Frees the nodes of the tree hanging from `node`, reading `firstChild` and `nextSibling` as the left and
// right links of a binary tree. A node with a first child is rotated so that the child takes its place; a
// node without one is freed and its next sibling follows. Each rotation moves one node off the left spine,
// so the whole tree goes in linear time with no stack.
void FreeChain(XMLNode* node)
{
    while (node != nullptr) {
        if (XMLNode* child = node->firstChild) {
            node->firstChild = child->nextSibling;
            child->nextSibling = node;
            node = child;
        } else {
            XMLNode* next = node->nextSibling;
            node->nextSibling = nullptr;
            node->ownsChildren = 1;
            delete node; // no children and no siblings left: frees only its own fields
            node = next;
        }
    }
}

} // namespace

void XMLNode::FreeTree(XMLNode* node)
{
    if (node == nullptr)
        return;
    XMLAttribute* attribute = node->attributes;
    node->attributes = nullptr;
    while (attribute != nullptr) {
        XMLAttribute* next = attribute->next;
        delete attribute;
        attribute = next;
    }
    XMLNode* children = node->firstChild;
    XMLNode* siblings = node->nextSibling;
    node->firstChild = nullptr;
    node->nextSibling = nullptr;
    node->m_LastChild = nullptr;
    FreeChain(children);
    FreeChain(siblings);
    node->name.clear();
    node->name.shrink_to_fit();
    node->text.reset();
    node->parent = nullptr;
    node->current = node;
}

const char* XMLNode::GetAttribute(const XMLNode* node, const char* name)
{
    if (node == nullptr || name == nullptr)
        return nullptr;
    for (const XMLAttribute* a = node->attributes; a != nullptr; a = a->next) {
        if (a->name == name)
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
    XMLParser(XMLNode* container, uint64_t maxItems) : m_Container(container), m_MaxItems(maxItems) {}

    const char* Run(const char* input);

private:
    static bool IsNameChar(unsigned char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
               || c == '_' || c == ':' || c == '-';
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

    XMLNode* m_Container;
    uint64_t m_MaxItems;
    uint64_t m_Items = 0;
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
        {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"amp;", 4, '&'}, {"apos;", 5, '\''}, {"quot;", 5, '"'},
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
            if (current->parent != nullptr)
                current = current->parent;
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
        auto owned = std::make_unique<XMLNode>();
        owned->name.assign(nameStart, p);
        XMLNode* element = owned.release();
        element->parent = current;
        if (current->m_LastChild != nullptr)
            current->m_LastChild->nextSibling = element;
        else
            current->firstChild = element;
        current->m_LastChild = element;
        current = element;

        if (*p == '>') {
            ++p;
            continue;
        }
        if (*p == '/' && p[1] == '>') {
            p += 2;
            current = element->parent;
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
                auto ownedAttribute = std::make_unique<XMLAttribute>();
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

void XMLNode::Parse(XMLNode* container, const char* bytes, size_t length, uint64_t maxItems)
{
    if (container == nullptr || bytes == nullptr)
        throw XError(-111);
    const std::optional<std::string> converted = UTF16ToUTF8(bytes, length);
    if (ParseStep(container, converted ? converted->c_str() : bytes, maxItems) != nullptr)
        throw XError(-111);
}

const char* XMLNode::ParseStep(XMLNode* container, const char* text, uint64_t maxItems)
{
    if (container == nullptr || text == nullptr)
        return "syntax error in element";
    XMLParser parser(container, maxItems);
    return parser.Run(text);
}
