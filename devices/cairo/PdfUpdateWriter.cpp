/*
 * Appends the document structure to cairo's finished file as one incremental update. WriteUpdate
 * goes through the steps in a fixed order: annotations with rewritten page dictionaries, then
 * destinations, the Info dictionary, the outline, the name tree and a new Catalog. Those steps are
 * followed by one cross-reference section and a trailer whose /Prev is cairo's cross-reference
 * offset. Every byte goes through UpdateWriter, which takes new object numbers from file.size
 * upward and records each object's offset from the structure's byte count s.size. After the first
 * failed write it writes nothing more, and WriteUpdate reports the failure only at the end. The
 * formatting helpers turn reals and strings into PDF syntax.
 */
#include "cairo/PdfUpdateWriter.h"

#include "TestHooks.h"
#include "cairo/PdfCairoFile.h"
#include "cairo/PdfStructureRecord.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kDefaultInfo = "/Producer  (Quendra PDF Engine v1.0)\n/Creator  (Quendra PDF Engine v1.0)\n";
// A range of at most this many names becomes one leaf node with a /Names array; larger ranges are
// split into kid nodes.
constexpr size_t kNameTreeLeafSize = 10;

#ifdef VELLUMAX_TEST_HOOKS
// Byte budget for the update in tests; -1 turns injection off, and it is read on every Put.
std::atomic<int64_t> g_InjectAppendFailure{-1};
#endif

// The update being appended: buffered output through the structure's writer, offsets by object number.
class UpdateWriter {
public:
    // Numbers below m_First are cairo's objects; m_First upward are the ones this update takes, in
    // order.
    UpdateWriter(PdfStructure& s, int64_t nextObject) : m_S(s), m_First(nextObject), m_Next(nextObject) {}

    // The number's offset starts at -1, so Offsets leaves it out if the object is never begun.
    int64_t Take()
    {
        m_New.push_back(-1);
        return m_Next++;
    }
    int64_t NextNumber() const { return m_Next; }
    void Reserve(size_t numbers) { m_New.reserve(numbers); }

    // Starts object `number` here: "n 0 obj".
    void Begin(int64_t number)
    {
        // Locate runs before any byte of the object is put, so the recorded offset is the start of
        // "n 0 obj"; s.size already counts bytes still in the buffer.
        Locate(number);
        Put(std::to_string(number));
        Put(" 0 obj\n");
    }
    // Records that object `number` starts here (an object of cairo's written again whole).
    void Locate(int64_t number)
    {
        // A number this update took keeps its offset by position; any other number is one of
        // cairo's objects written again, such as a page dictionary, and its new offset overrides
        // cairo's entry.
        if (number >= m_First && number < m_Next)
            m_New[static_cast<size_t>(number - m_First)] = m_S.size;
        else
            m_Rewritten.emplace_back(number, m_S.size);
    }

    void Put(std::string_view text)
    {
        // After a failure nothing more is written, so the update stops at the first failed write
        // and WriteUpdate finds out through Failed().
        if (m_Failed)
            return;
        int64_t budget = -1;
        VELLUMAX_TEST_HOOK(budget = g_InjectAppendFailure.load());
        // For example, with a budget of 100, 90 bytes written and a 20-byte text, the text is
        // refused and the failure is reported as ENOSPC.
        if (budget >= 0 && m_Written + static_cast<int64_t>(text.size()) > budget) {
            m_Failed = true;
            m_S.writeError = true;
            m_S.writeErrno = ENOSPC;
            return;
        }
        if (!m_S.Write(text.data(), text.size()))
            m_Failed = true;
        m_Written += static_cast<int64_t>(text.size());
    }
    void Put(int64_t value) { Put(std::to_string(value)); }
    void PutReal(double value) { Put(pdf_format_real(value)); }

    bool Failed() const { return m_Failed; }
    // The objects written, as (number, offset) in increasing number: cairo's rewritten objects come before the
    // new ones, whose numbers follow cairo's; a number taken but never written is left out.
    PdfKeptVector<std::pair<int64_t, int64_t>> Offsets() const
    {
        // The rewritten objects are sorted by number; the new ones are already in increasing order
        // by position.
        PdfKeptVector<std::pair<int64_t, int64_t>> offsets(m_Rewritten.begin(), m_Rewritten.end());
        std::sort(offsets.begin(), offsets.end());
        offsets.reserve(offsets.size() + m_New.size());
        for (size_t i = 0; i < m_New.size(); ++i) {
            // A number taken but never begun leaves a gap, which splits the cross-reference
            // subsections there.
            if (m_New[i] >= 0)
                offsets.emplace_back(m_First + static_cast<int64_t>(i), m_New[i]);
        }
        return offsets;
    }

private:
    PdfStructure& m_S;
    int64_t m_First;
    int64_t m_Next;
    int64_t m_Written = 0;
    bool m_Failed = false;
    PdfKeptVector<int64_t> m_New; // offset of each number taken, -1 until written
    std::vector<std::pair<int64_t, int64_t>> m_Rewritten; // cairo's objects written again
};

// The stored y is page height minus the top edge, so the rectangle runs from y down to y - height;
// for example, y 700 and height 20 give 700 to 680. The zero border keeps viewers from drawing a
// frame.
void WriteLinkAnnotation(UpdateWriter& w, int64_t number, const PdfLink& link)
{
    w.Begin(number);
    w.Put("<< /Type /Annot\n/Border [0 0 0]\n/Subtype /Link\n/Rect [");
    w.PutReal(link.x);
    w.Put(" ");
    w.PutReal(link.y);
    w.Put(" ");
    w.PutReal(link.x + link.width);
    w.Put(" ");
    w.PutReal(link.y - link.height);
    if (link.kind == PdfLinkURI) {
        w.Put("]\n/A <</URI ");
        // A null URI or destination name writes the empty string "()".
        w.Put(pdf_literal_string(link.uri, link.uri ? link.uriLength : 0));
        w.Put("\n/S /URI\n>>>>\nendobj\n");
    } else {
        w.Put("]\n/A <</D ");
        w.Put(pdf_literal_string(link.destName, link.destName ? link.nameLength : 0));
        w.Put("\n/S /GoTo\n>>\n>>\nendobj\n");
    }
}

// Annotation objects of a written page, then its page dictionary again with /Annots after /Resources.
bool WritePageLinks(PdfStructure& s, UpdateWriter& w, const CairoFile& file, int64_t pageObject,
    const std::vector<PdfLink>& links, std::string& why)
{
    // Reads cairo's page object whole; its text is copied, with /Annots spliced in before the
    // closing ">>".
    std::string page;
    if (!ReadObject(s.fd, file, pageObject, page, why))
        return false;
    // cairo ends a page dictionary with its /Resources line.
    size_t close = page.size() - std::strlen("\n>>\nendobj\n");
    // close is the newline before ">>"; the line before it must be the /Resources line, or the
    // update fails with `why` set.
    size_t lineStart = page.rfind('\n', close - 1);
    if (page.find("/Type /Page") == std::string::npos ||
        page.compare(close, std::string::npos, "\n>>\nendobj\n") != 0 || lineStart == std::string::npos ||
        page.compare(lineStart + 1, 14, "   /Resources ") != 0) {
        why = "unexpected page object " + std::to_string(pageObject);
        return false;
    }
    std::vector<int64_t> annots;
    for (const PdfLink& link : links) {
        // Annotation numbers are taken before the page is relocated, so the /Annots array can list
        // them.
        int64_t number = w.Take();
        WriteLinkAnnotation(w, number, link);
        annots.push_back(number);
    }
    w.Locate(pageObject);
    // Keeps everything up to and including the newline after /Resources, then adds /Annots and
    // closes the dictionary again.
    w.Put(std::string_view(page).substr(0, close + 1));
    w.Put("/Annots [");
    for (int64_t number : annots) {
        w.Put(number);
        w.Put(" 0 R ");
    }
    w.Put("]\n>>\nendobj\n");
    return true;
}

// pageObject must already be resolved, because the /XYZ array refers to it; a zoom of 0 means the
// viewer keeps its current zoom.
void WriteDestination(UpdateWriter& w, PdfDestination& dest)
{
    dest.destinationObject = w.Take();
    w.Begin(dest.destinationObject);
    w.Put("<< /D [");
    w.Put(dest.pageObject);
    w.Put(" 0 R  /XYZ ");
    w.PutReal(dest.x);
    w.Put(" ");
    w.PutReal(dest.y);
    w.Put(" ");
    w.PutReal(dest.zoom);
    w.Put("]\n>>\nendobj\n");
    // The name becomes its own string object, written once per destination, and both the name tree
    // and outline items refer to it by number.
    if (dest.kind == PdfDestinationNamed && dest.name && dest.nameObject == 0) {
        dest.nameObject = w.Take();
        w.Begin(dest.nameObject);
        w.Put(pdf_literal_string(dest.name, dest.nameLength));
        w.Put("\n");
        w.Put("endobj\n");
    }
}

// Uses the written page recorded for the destination, or else the first written page of its
// document index. With fallback set, an unknown page becomes the first written page. The result is
// 0 when there is none, and file.kids is indexed like s.written.
int64_t PageObjectOf(const PdfStructure& s, const CairoFile& file, const PdfDestination& dest, bool fallback)
{
    int64_t at = dest.writtenPage >= 0 ? dest.writtenPage : s.FindWritten(dest.pageIndex);
    if (at < 0 && fallback && !file.kids.empty())
        at = 0;
    return at < 0 ? 0 : file.kids[static_cast<size_t>(at)];
}

int64_t WriteInfo(PdfStructure& s, UpdateWriter& w)
{
    int64_t number = w.Take();
    w.Begin(number);
    w.Put("<< ");
    // Indexed by PdfInfoKind from Title to Producer, whose values are 0 to 5 in this order.
    static const char* const kKeys[] = {"/Title ", "/Author ", "/Subject ", "/Keywords ", "/Creator ", "/Producer "};
    for (const PdfInfoEntry& e : s.info) {
        // Text entries become UTF-16 hex strings and dates become literal strings; other kinds are
        // skipped, and duplicate kinds are all written.
        if (e.kind >= PdfInfoTitle && e.kind <= PdfInfoProducer) {
            w.Put(kKeys[e.kind]);
            w.Put(pdf_text_string(e.text, e.text ? e.length : 0));
        } else if (e.kind == PdfInfoCreationDate || e.kind == PdfInfoModDate) {
            w.Put(e.kind == PdfInfoCreationDate ? "/CreationDate " : "/ModDate ");
            w.Put(pdf_literal_string(e.text, e.text ? e.length : 0));
            w.Put("\n");
        }
    }
    // The defaults are used only when no entry was recorded at all; entries of unknown kinds alone
    // leave the dictionary empty.
    if (s.info.empty())
        w.Put(kDefaultInfo);
    w.Put(">>\nendobj\n");
    return number;
}

// The outline, numbered as a recursive writer would take numbers (an item, its descendants, then its
// following siblings) and written children and following siblings first; explicit stacks, so that neither
// long sibling chains nor deep nesting reach the call stack.
int64_t WriteOutline(PdfStructure& s, UpdateWriter& w, const CairoFile& file)
{
    // The root node is not written itself; its child chain is the top level under the /Outlines
    // object.
    PdfOutlineNode* top = s.outlineRoot ? s.outlineRoot->firstChild : nullptr;
    if (!top)
        return 0;
    struct Item {
        PdfOutlineNode* node;
        int64_t number = 0, parent = 0, prev = 0, next = 0, first = 0, last = 0, count = 0;
    };
    // Each node keeps its place among the items (writeIndex, position + 1) and the last sibling chain walk
    // that met it (seenBy): no per-node map, so the cost per item stays flat with the count.
    PdfKeptVector<Item> items;
    // The pool count covers only pooled nodes; items made otherwise just grow the vector.
    items.reserve(s.outlinePool.Count());
    // The /Outlines object takes its number before any item, as a recursive writer would.
    int64_t outlines = w.Take();

    // Numbers in preorder: node, its child chain, then its next sibling.
    struct Pending {
        PdfOutlineNode* node;
        int64_t parent;
        int64_t prev; // number of the previous sibling
    };
    // The sibling is pushed before the child, so the child pops first; for top A with child B and
    // sibling C, A, B and C get outlines + 1, + 2 and + 3.
    std::vector<Pending> stack{{top, outlines, 0}};
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        if (p.node->writeIndex != 0)
            continue; // a node reached twice would loop; its first place wins
        Item item{p.node};
        item.number = w.Take();
        item.parent = p.parent;
        item.prev = p.prev;
        items.push_back(item);
        p.node->writeIndex = items.size();
        if (p.node->nextSibling)
            stack.push_back({p.node->nextSibling, p.parent, item.number});
        if (p.node->firstChild)
            stack.push_back({p.node->firstChild, item.number, 0});
    }
    // 0 for a node the first pass never numbered.
    auto numberOf = [&](const PdfOutlineNode* node) -> int64_t {
        return node->writeIndex == 0 ? 0 : items[node->writeIndex - 1].number;
    };
    // The last node of the sibling chain from `first` and the chain's length, each node counted once; `walk`
    // names the walk (a number no other walk uses).
    auto chain = [](PdfOutlineNode* first, int64_t walk, PdfOutlineNode** last) {
        int64_t k = 0;
        *last = first;
        for (PdfOutlineNode* c = first; c && c->seenBy != walk; c = c->nextSibling) {
            c->seenBy = walk;
            *last = c;
            ++k;
        }
        return k;
    };
    for (Item& item : items) {
        item.next = item.node->nextSibling ? numberOf(item.node->nextSibling) : 0;
        if (item.node->firstChild) {
            item.first = numberOf(item.node->firstChild);
            PdfOutlineNode* last = nullptr;
            // count is the number of immediate children, written negated below so viewers show the
            // item closed.
            item.count = chain(item.node->firstChild, item.number, &last);
            item.last = numberOf(last);
        }
    }
    PdfOutlineNode* topLastNode = nullptr;
    const int64_t topCount = chain(top, outlines, &topLastNode);
    const int64_t topFirst = numberOf(top);
    const int64_t topLast = numberOf(topLastNode);

    // Written in postorder over (child chain, next sibling): the reverse of node, sibling, child order.
    PdfKeptVector<size_t> order;
    order.reserve(items.size());
    // Every node reached here was numbered by the first pass, so writeIndex - 1 is a valid item;
    // visited keeps a node reached twice from being written twice.
    std::vector<size_t> walk{0};
    std::vector<bool> visited(items.size(), false);
    while (!walk.empty()) {
        size_t i = walk.back();
        walk.pop_back();
        if (visited[i])
            continue;
        visited[i] = true;
        order.push_back(i);
        const PdfOutlineNode* n = items[i].node;
        if (n->firstChild)
            walk.push_back(n->firstChild->writeIndex - 1);
        if (n->nextSibling)
            walk.push_back(n->nextSibling->writeIndex - 1);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Item& item = items[*it];
        w.Begin(item.number);
        w.Put("<< /Parent ");
        w.Put(item.parent);
        w.Put(" 0 R\n");
        const PdfDestination* dest = item.node->destination;
        // A named destination is referred to by its name string, which exists only if its page was
        // resolved. WriteUpdate writes the destinations before the outline, so that is already
        // known here.
        if (dest && dest->kind == PdfDestinationNamed) {
            if (dest->nameObject != 0) {
                w.Put("/Dest ");
                w.Put(dest->nameObject);
                w.Put(" 0 R\n");
            }
        } else if (dest && dest->kind == PdfDestinationExplicit) {
            // An explicit destination has no fallback page; if its page was never written, the
            // item gets no /Dest.
            int64_t page = PageObjectOf(s, file, *dest, false);
            if (page != 0) {
                w.Put("/Dest [");
                w.Put(page);
                w.Put(" 0 R  /XYZ ");
                w.PutReal(dest->x);
                w.Put(" ");
                w.PutReal(dest->y);
                w.Put(" 0]\n");
            }
        }
        if (item.prev) {
            w.Put("/Prev ");
            w.Put(item.prev);
            w.Put(" 0 R\n");
        }
        if (item.next) {
            w.Put("/Next ");
            w.Put(item.next);
            w.Put(" 0 R\n");
        }
        if (item.first) {
            w.Put("/First ");
            w.Put(item.first);
            w.Put(" 0 R\n/Last ");
            w.Put(item.last);
            w.Put(" 0 R\n");
        }
        if (item.node->title) {
            w.Put("/Title ");
            w.Put(pdf_text_string(item.node->title, item.node->titleLength));
        }
        if (item.count > 0) {
            w.Put("/Count ");
            w.Put(-item.count);
            w.Put("\n");
        }
        w.Put(">>\nendobj\n");
    }
    // The /Outlines dictionary goes last, after every item.
    w.Begin(outlines);
    w.Put("<< /Type /Outlines\n/First ");
    w.Put(topFirst);
    w.Put(" 0 R\n/Last ");
    w.Put(topLast);
    w.Put(" 0 R\n/Count ");
    w.Put(topCount);
    w.Put("\n>>\nendobj\n");
    return outlines;
}

// One node of the destinations name tree over [first, end); 0 when the range gives nothing. Depth is
// logarithmic in the number of names.
int64_t WriteNameTreeNode(UpdateWriter& w, const PdfDestinationList& sorted, size_t first, size_t end)
{
    size_t n = end - first;
    if (n == 0)
        return 0;
    // /Limits refers to the name string objects of the range's first and last names, which are the
    // smallest and largest because the list is sorted.
    std::string limits = "<< /Limits [" + std::to_string(sorted[first]->nameObject) + " 0 R  " +
        std::to_string(sorted[end - 1]->nameObject) + " 0 R]\n";
    if (n <= kNameTreeLeafSize) {
        int64_t number = w.Take();
        w.Begin(number);
        w.Put(limits);
        w.Put("/Names [");
        for (size_t i = first; i < end; ++i) {
            w.Put(sorted[i]->nameObject);
            w.Put(" 0 R ");
            w.Put(sorted[i]->destinationObject);
            w.Put(" 0 R ");
        }
        w.Put("]\n>>\nendobj\n");
        return number;
    }
    // Under 100 names, kids take 10 names each; for larger ranges a tenth each. For example, 57
    // names give six leaves (the last has 7), and 1000 give ten kids of 100, each with ten leaves.
    size_t chunk = n < 100 ? kNameTreeLeafSize : n / 10;
    std::vector<int64_t> kids;
    for (size_t at = first; at < end; at += chunk) {
        int64_t kid = WriteNameTreeNode(w, sorted, at, std::min(end, at + chunk));
        if (kid)
            kids.push_back(kid);
    }
    if (kids.empty())
        return 0;
    // The parent's number is taken after its kids', so kids are written and numbered first.
    int64_t number = w.Take();
    w.Begin(number);
    w.Put(limits);
    w.Put("/Kids [");
    for (int64_t kid : kids) {
        w.Put(kid);
        w.Put(" 0 R ");
    }
    w.Put("]\n>>\nendobj\n");
    return number;
}

int64_t WriteNames(PdfStructure& s, UpdateWriter& w)
{
    PdfDestinationList sorted;
    sorted.reserve(s.dests.size());
    for (PdfDestination* dest : s.dests) {
        // Only destinations whose page was resolved have both objects; the others are left out of
        // the tree.
        if (dest->name && dest->nameObject && dest->destinationObject)
            sorted.push_back(dest);
    }
    // Stable: equal names keep their registration order, the first being the one lookups find.
    std::stable_sort(sorted.begin(), sorted.end(), [](const PdfDestination* a, const PdfDestination* b) {
        return compare_counted_strings(a->name, a->nameLength, b->name, b->nameLength) < 0;
    });
    // Returns 0 with no names, and then the Catalog gets no /Names.
    int64_t root = WriteNameTreeNode(w, sorted, 0, sorted.size());
    if (!root)
        return 0;
    int64_t number = w.Take();
    w.Begin(number);
    // The /Dests tree's root is an intermediate node whose single kid is the tree built above.
    w.Put("<< /Dests \n<< /Kids [");
    w.Put(root);
    w.Put(" 0 R]\n>>\n>>\nendobj\n");
    return number;
}

// Appends the UTF-16 units of valid UTF-8 to `out`. It returns false for truncated sequences, bad
// continuation bytes, overlong forms (below `min`), surrogates, values above 0x10FFFF and
// five-byte lead bytes.
bool ValidUTF8ToUTF16(const unsigned char* p, size_t n, std::vector<uint16_t>& out)
{
    size_t i = 0;
    while (i < n) {
        uint32_t c = p[i];
        size_t extra = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, c &= 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, c &= 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, c &= 0x07, min = 0x10000;
        } else {
            return false;
        }
        // i < n here, so n - i - 1 cannot wrap.
        if (extra > n - i - 1)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        // A supplementary character becomes a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D
        // and 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(c));
        }
        i += extra + 1;
    }
    return true;
}

// "%010lld 00000 n \n" of a cross-reference entry into `entry`, without the formatted-output machinery.
std::string_view CrossReferenceEntry(int64_t offset, char (&entry)[48])
{
    // Offsets of up to 10 digits are zero-padded to 10, giving the 20-byte entry the
    // cross-reference format needs; longer ones are kept whole, and 48 bytes hold even those.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, offset).ptr;
    const size_t length = static_cast<size_t>(end - digits);
    const size_t pad = length < 10 ? 10 - length : 0;
    std::memset(entry, '0', pad);
    std::memcpy(entry + pad, digits, length);
    std::memcpy(entry + pad + length, " 00000 n \n", 10);
    return std::string_view(entry, pad + length + 10);
}

} // namespace

bool WriteUpdate(PdfStructure& s, const CairoFile& file, std::string& why)
{
    // New object numbers start at file.size, right after cairo's.
    UpdateWriter w(s, file.size);
    // Numbers taken: one per link, two per destination, one per outline node, a few more.
    size_t links = 0;
    for (const PdfWrittenPage& page : s.written)
        links += page.links.size();
    // An estimate only; taking more numbers just grows the vector.
    w.Reserve(links + 2 * s.dests.size() + s.destPool.Count() + s.outlinePool.Count() + 16);
    for (size_t i = 0; i < s.written.size(); ++i) {
        // s.written[i] and file.kids[i] are the same page; a page that fails the shape check stops
        // the whole update.
        if (!s.written[i].links.empty() && !WritePageLinks(s, w, file, file.kids[i], s.written[i].links, why))
            return false;
    }
    // Each destination's page is resolved before the outline and name tree are written, because
    // both refer to its objects; a destination whose dictionary already exists is not written
    // again.
    for (PdfDestination* dest : s.dests) {
        dest->pageObject = PageObjectOf(s, file, *dest, true);
        if (dest->pageObject != 0 && dest->destinationObject == 0)
            WriteDestination(w, *dest);
    }
    int64_t info = WriteInfo(s, w);
    int64_t outlines = WriteOutline(s, w, file);
    int64_t names = WriteNames(s, w);
    // The Catalog keeps cairo's page tree and replaces cairo's Catalog through the trailer's
    // /Root.
    int64_t catalog = w.Take();
    w.Begin(catalog);
    w.Put("<< /Type /Catalog\n   /Pages ");
    w.Put(file.pages);
    w.Put(" 0 R\n");
    if (outlines) {
        w.Put("   /Outlines ");
        w.Put(outlines);
        w.Put(" 0 R\n");
    }
    if (names) {
        w.Put("   /Names ");
        w.Put(names);
        w.Put(" 0 R\n");
    }
    w.Put(">>\nendobj\n");

    // The cross-reference offset and the object offsets are taken once every object is written.
    int64_t xref = s.size;
    const PdfKeptVector<std::pair<int64_t, int64_t>> offsets = w.Offsets();
    w.Put("xref\n");
    // Consecutive numbers form one subsection; offsets for 5, 40, 41 and 42 give "5 1" and "40 3".
    for (size_t i = 0; i < offsets.size();) {
        size_t j = i + 1;
        while (j < offsets.size() && offsets[j].first == offsets[j - 1].first + 1)
            ++j;
        w.Put(offsets[i].first);
        w.Put(" ");
        w.Put(static_cast<int64_t>(j - i));
        w.Put("\n");
        for (size_t k = i; k < j; ++k) {
            char entry[48];
            w.Put(CrossReferenceEntry(offsets[k].second, entry));
        }
        i = j;
    }
    w.Put("trailer\n<< /Size ");
    // /Size is one past the highest number taken.
    w.Put(w.NextNumber());
    w.Put("\n   /Root ");
    w.Put(catalog);
    w.Put(" 0 R\n   /Info ");
    w.Put(info);
    w.Put(" 0 R\n   /Prev ");
    w.Put(file.xrefOffset);
    w.Put("\n>>\nstartxref\n");
    w.Put(xref);
    w.Put("\n%%EOF\n");
    // Both a failed Put and a failed final flush end up here; EIO stands in when no errno was
    // recorded.
    if (w.Failed() || !s.Flush()) {
        why = std::string("cannot write the document structure: ") + std::strerror(s.writeErrno ? s.writeErrno : EIO);
        return false;
    }
    return true;
}

// --- Formatting --------------------------------------------------------------------------------------------

std::string pdf_format_real(double value)
{
    // NaN, infinities and zero all print as "0".
    if (!std::isfinite(value) || value == 0)
        return "0";
    char buf[512];
    int precision = 6;
    // Finds how many zeros follow the point; for example, 0.0123 has one, so precision 7 gives
    // "0.0123000", trimmed to "0.0123". Values with only zeros in 18 decimals come out as "0" or
    // "-0".
    if (std::fabs(value) < 0.1) {
        // Leading zeros after the point, then six significant digits (at most 18 decimals).
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 18);
        if (ec != std::errc())
            return "0";
        const char* q = buf;
        if (*q == '-')
            ++q;
        while (q < p && *q != '.')
            ++q;
        ++q;
        int zeros = 0;
        while (q < p && *q == '0')
            ++zeros, ++q;
        precision = std::min(zeros + 6, 18);
    }
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
    if (ec != std::errc())
        return "0";
    std::string text(buf, end);
    // 612.5 prints as "612.500000" and is trimmed to "612.5".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    // A tiny negative value trims to "-0", which is written as "0".
    if (text == "-0")
        text = "0";
    return text;
}

std::string pdf_literal_string(const char* text, size_t length)
{
    std::string out = "(";
    // Bytes other than the escaped ones, non-ASCII included, are copied as they are; a null text
    // gives "()".
    for (size_t i = 0; text && i < length; ++i) {
        char c = text[i];
        switch (c) {
        case '\\':
        case '(':
        case ')':
            out += '\\';
            out += c;
            break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    out += ')';
    return out;
}

std::string pdf_text_string(const char* text, size_t length)
{
    std::vector<uint16_t> units;
    // Invalid UTF-8 may have left some units in the vector, so they are cleared and the result is
    // the empty "<feff>"; "A" gives "<feff0041>" and a newline.
    if (!text || length == 0 || !ValidUTF8ToUTF16(reinterpret_cast<const unsigned char*>(text), length, units))
        units.clear();
    std::string out = "<feff";
    static const char kHex[] = "0123456789abcdef";
    for (uint16_t u : units) {
        out += kHex[(u >> 12) & 15];
        out += kHex[(u >> 8) & 15];
        out += kHex[(u >> 4) & 15];
        out += kHex[u & 15];
    }
    out += ">\n";
    return out;
}

#ifdef VELLUMAX_TEST_HOOKS
void SetPdfAppendFailureForTesting(int64_t bytes)
{
    // Applies to every UpdateWriter from then on, since Put reads it on each call.
    g_InjectAppendFailure.store(bytes);
}
#endif
