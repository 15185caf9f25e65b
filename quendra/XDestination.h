#pragma once

#include "XGeometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Where a hyperlink or an outline entry leads: an absolute URI, a page with a position, or a named
// destination. Holders (a page link, an outline item) own their destination and delete it through the base.
// Readers dispatch on `kind`, never on the class.
enum XDestinationKind : int32_t {
    XDestinationKindNone = 0,
    XDestinationKindGoto = 1,
    XDestinationKindURI = 2,
    XDestinationKindNamed = 4,
};

class XDestination {
public:
    XDestination() = default;
    virtual ~XDestination() = default;
    XDestination(const XDestination&) = delete;
    XDestination& operator=(const XDestination&) = delete;

    XDestinationKind kind = XDestinationKindNone;

protected:
    explicit XDestination(XDestinationKind k) : kind(k) {}
};

// A link to an absolute URI. The text is adopted as it is (NUL-terminated, never copied).
class XURIDestination : public XDestination {
public:
    XURIDestination();
    XURIDestination(std::unique_ptr<char[]> uri, int32_t flags);

    std::unique_ptr<char[]> uri;
    int32_t uriFlags = 0; // 0 from every producer; not read
};

// A page and a position on it (x then y). `page` is a page index or a page number, as the producer gives it.
class XGotoDestination : public XDestination {
public:
    XGotoDestination();
    XGotoDestination(int32_t page, int32_t flags, const XPoint& leftTop, const XPoint& point2,
        std::vector<uint8_t> buffer, std::unique_ptr<uint8_t[]> buffer2, int32_t count);

    int32_t page = 0;
    int32_t gotoFlags = 0; // 0 from every producer; not read
    XPoint leftTop{0, 0};
    XPoint point2{0, 0}; // zero from every producer; not read
    // Left empty by every producer.
    std::vector<uint8_t> buffer;
    int32_t count = 0;
    std::unique_ptr<uint8_t[]> buffer2;
};

// A named destination; the goto fields are where the name is known to lead. `name` is a private copy and is
// null (never empty) when the destination has no name.
class XNamedDestination : public XGotoDestination {
public:
    XNamedDestination();
    XNamedDestination(const char* name, int32_t page, int32_t flags, const XPoint& leftTop, const XPoint& point2,
        std::vector<uint8_t> buffer, std::unique_ptr<uint8_t[]> buffer2, int32_t count);
    ~XNamedDestination() override;

    std::unique_ptr<char[]> name;
};

// One node of an outline tree: the tree is reached through its first top-level item. Deleting an item
// deletes its title, its destination, every following sibling and every item below them, without recursion,
// so outlines of any length and depth can be freed.
struct XOutlineItem {
    XOutlineItem() = default;
    ~XOutlineItem();
    XOutlineItem(const XOutlineItem&) = delete;
    XOutlineItem& operator=(const XOutlineItem&) = delete;

    // Replaces the title by a copy of at most `length` bytes of `text` (stopping at a NUL), NUL-terminated.
    void SetTitle(const char* text, size_t length);
    // Replaces the title by `text` itself, which the item owns from then on.
    void SetTitle(std::unique_ptr<char[]> text);

    std::unique_ptr<char[]> title;
    std::unique_ptr<XDestination> destination;
    std::unique_ptr<XOutlineItem> nextSibling;
    std::unique_ptr<XOutlineItem> firstChild;
    int32_t topLevel = 0; // 1 when the entry was written at outline level 1
};
