#include "XDestination.h"

#include <cstring>
#include <utility>

XURIDestination::XURIDestination() : XDestination(XDestinationKindURI) {}

XURIDestination::XURIDestination(std::unique_ptr<char[]> u, int32_t flags)
    : XDestination(XDestinationKindURI), uri(std::move(u)), uriFlags(flags)
{}

XGotoDestination::XGotoDestination() : XDestination(XDestinationKindGoto) {}

XGotoDestination::XGotoDestination(int32_t p, int32_t flags, const XPoint& lt, const XPoint& p2, std::vector<uint8_t> b,
    std::unique_ptr<uint8_t[]> b2, int32_t c)
    : XDestination(XDestinationKindGoto),
      page(p),
      gotoFlags(flags),
      leftTop(lt),
      point2(p2),
      buffer(std::move(b)),
      count(c),
      buffer2(std::move(b2))
{}

XNamedDestination::XNamedDestination() : XGotoDestination()
{
    kind = XDestinationKindNamed;
}

XNamedDestination::XNamedDestination(const char* n, int32_t p, int32_t flags, const XPoint& lt, const XPoint& p2,
    std::vector<uint8_t> b, std::unique_ptr<uint8_t[]> b2, int32_t c)
    : XGotoDestination(p, flags, lt, p2, std::move(b), std::move(b2), c)
{
    kind = XDestinationKindNamed;
    if (n != nullptr && n[0] != '\0') {
        const size_t length = std::strlen(n);
        name = std::make_unique<char[]>(length + 1);
        std::memcpy(name.get(), n, length + 1);
    }
}

XNamedDestination::~XNamedDestination()
{
    name.reset(); // the name goes before the goto part
}

namespace {

// The first-child / next-sibling links form a binary tree. Rotating each child link into the sibling chain
// flattens the tree while it is freed: O(n) steps, no recursion, no extra memory. Every item deleted here has
// had both links taken away, so its own destructor frees only its title and destination.
void FreeOutlineItems(XOutlineItem* item)
{
    while (item != nullptr) {
        if (item->firstChild) {
            XOutlineItem* child = item->firstChild.release();
            item->firstChild.reset(child->nextSibling.release());
            child->nextSibling.reset(item);
            item = child;
        } else {
            XOutlineItem* next = item->nextSibling.release();
            delete item;
            item = next;
        }
    }
}

} // namespace

XOutlineItem::~XOutlineItem()
{
    FreeOutlineItems(firstChild.release());
    FreeOutlineItems(nextSibling.release());
}

void XOutlineItem::SetTitle(const char* text, size_t length)
{
    title.reset();
    const size_t used = text != nullptr ? strnlen(text, length) : 0;
    title = std::make_unique<char[]>(used + 1); // zero-filled
    if (used != 0) {
        std::memcpy(title.get(), text, used);
    }
}

void XOutlineItem::SetTitle(std::unique_ptr<char[]> text)
{
    title = std::move(text);
}
