#include "cairo/PdfDocumentStructure.h"

#include "PlatformDeflate.h"
#include "TestHooks.h"

#include <cairo-pdf.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr const char* kDefaultInfo = "/Producer  (Quendra PDF Engine v1.0)\n/Creator  (Quendra PDF Engine v1.0)\n";
constexpr size_t kOutputBufferSize = 64 * 1024;
constexpr size_t kNameTreeLeafSize = 10;

#ifdef VELLUMAX_TEST_HOOKS
std::atomic<int64_t> g_InjectAppendFailure{-1};
#endif
std::atomic<bool> g_AllowStaticReset{false};

// One page cairo has written: where it came from in the document, its height and the links drawn on it.
struct WrittenPage {
    int64_t documentIndex = 0;
    double height = 0;
    std::vector<PdfLink> links;
};

void FreeLinkStrings(PdfLink& link)
{
    delete[] link.uri;
    delete[] link.destName;
    link.uri = nullptr;
    link.destName = nullptr;
}

// The structure kept with one PDF surface, and the file it writes to.
struct PdfStructure {
    ~PdfStructure()
    {
        if (fd >= 0) {
            Flush();
            ::close(fd);
        }
        FreeAll();
    }

    void FreeAll()
    {
        for (PdfInfoEntry& entry : info)
            delete[] entry.text;
        info.clear();
        for (PdfLink& link : pageLinks)
            FreeLinkStrings(link);
        pageLinks.clear();
        for (WrittenPage& page : written) {
            for (PdfLink& link : page.links)
                FreeLinkStrings(link);
            page.links.clear();
        }
        // The outline first: its nodes may point at registered destinations.
        pdf_outline_free(outlineRoot);
        outlineRoot = nullptr;
        for (PdfDestination* dest : dests)
            pdf_dest_free(dest);
        dests.clear();
        destIndex.clear();
    }

    // Buffered output of cairo's bytes (and later the update's); `size` counts every byte handed in.
    bool Write(const char* data, size_t length)
    {
        if (writeError)
            return false;
        if (discarding) {
            size += static_cast<int64_t>(length);
            return true;
        }
        if (buffer.size() + length > kOutputBufferSize && !Flush())
            return false;
        if (length >= kOutputBufferSize) {
            if (!WriteAll(data, length))
                return false;
        } else {
            buffer.insert(buffer.end(), data, data + length);
        }
        size += static_cast<int64_t>(length);
        return true;
    }

    bool Flush()
    {
        if (writeError)
            return false;
        if (buffer.empty() || discarding) {
            buffer.clear();
            return true;
        }
        bool ok = WriteAll(buffer.data(), buffer.size());
        buffer.clear();
        return ok;
    }

    bool WriteAll(const char* data, size_t length)
    {
        while (length > 0) {
            ssize_t n = ::write(fd, data, length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                writeError = true;
                writeErrno = n < 0 ? errno : EIO;
                return false;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    int64_t FindWritten(int64_t documentIndex) const
    {
        auto it = writtenByDocument.find(documentIndex);
        return it == writtenByDocument.end() ? -1 : static_cast<int64_t>(it->second);
    }

    int fd = -1;
    std::string path;
    std::vector<char> buffer;
    int64_t size = 0;
    bool writeError = false;
    int writeErrno = 0;
    bool discarding = false;
    bool finished = false;

    double pageHeight = 0;
    PdfOutlineNode* outlineRoot = nullptr;
    std::vector<PdfDestination*> dests;
    std::unordered_map<std::string, size_t> destIndex; // name -> first registered destination
    std::vector<PdfLink> pageLinks;
    std::vector<PdfInfoEntry> info;
    std::vector<WrittenPage> written;
    std::unordered_map<int64_t, size_t> writtenByDocument; // first written page of a document index
};

const cairo_user_data_key_t kStructureKey{};

PdfStructure* Structure(cairo_surface_t* surface)
{
    if (!surface)
        return nullptr;
    auto* s = static_cast<PdfStructure*>(cairo_surface_get_user_data(surface, &kStructureKey));
    if (!s || s->finished)
        return nullptr;
    return s;
}

void DestroyStructure(void* data)
{
    delete static_cast<PdfStructure*>(data);
}

cairo_status_t WriteToStructure(void* closure, const unsigned char* data, unsigned int length)
{
    auto* s = static_cast<PdfStructure*>(closure);
    return s->Write(reinterpret_cast<const char*>(data), length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// --- Reading cairo's output back -------------------------------------------------------------------------

bool ReadAt(int fd, int64_t offset, size_t length, std::string& out)
{
    out.resize(length);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ParseInt(std::string_view text, size_t& pos, int64_t& value)
{
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    const char* begin = text.data() + pos;
    auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || ptr == begin)
        return false;
    pos += static_cast<size_t>(ptr - begin);
    return true;
}

bool Expect(std::string_view text, size_t& pos, std::string_view what)
{
    if (text.substr(pos, what.size()) != what)
        return false;
    pos += what.size();
    return true;
}

// "n 0 R" at pos, after optional blanks.
bool ParseReference(std::string_view text, size_t& pos, int64_t& number)
{
    return ParseInt(text, pos, number) && Expect(text, pos, " 0 R");
}

// Value of "key n 0 R" inside a dictionary text.
bool FindReference(std::string_view dict, std::string_view key, int64_t& number)
{
    size_t at = dict.find(key);
    if (at == std::string_view::npos)
        return false;
    size_t pos = at + key.size();
    return ParseReference(dict, pos, number);
}

// cairo's classic cross-reference table and trailer, and the objects it locates.
struct CairoFile {
    int64_t length = 0; // bytes cairo wrote
    int64_t xrefOffset = 0; // its startxref
    int64_t size = 0; // trailer /Size
    int64_t root = 0; // trailer /Root
    int64_t pages = 0; // the Catalog's /Pages
    std::vector<int64_t> offsets; // per object number; -1 when free
    std::vector<int64_t> kids; // page objects in order
};

// The text of object `number` from "n 0 obj\n" through "endobj\n", located by its xref offset only.
// The objects read this way (Catalog, Pages, Page) hold no streams.
bool ReadObject(int fd, const CairoFile& file, int64_t number, std::string& text, std::string& why)
{
    if (number <= 0 || number >= static_cast<int64_t>(file.offsets.size()) || file.offsets[number] < 0) {
        why = "object " + std::to_string(number) + " is not in the cross-reference table";
        return false;
    }
    int64_t offset = file.offsets[number];
    int64_t limit = file.xrefOffset - offset;
    std::string head = std::to_string(number) + " 0 obj\n";
    size_t chunk = 4096;
    for (;;) {
        size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk), limit));
        if (!ReadAt(fd, offset, take, text)) {
            why = "cannot read object " + std::to_string(number);
            return false;
        }
        if (text.compare(0, head.size(), head) != 0) {
            why = "object " + std::to_string(number) + " is not where the cross-reference table says";
            return false;
        }
        size_t end = text.find("\nendobj\n");
        if (end != std::string::npos) {
            text.resize(end + 8);
            return true;
        }
        if (static_cast<int64_t>(take) >= limit) {
            why = "object " + std::to_string(number) + " has no end";
            return false;
        }
        chunk *= 4;
    }
}

bool ReadCairoFile(int fd, int64_t length, CairoFile& file, std::string& why)
{
    file.length = length;
    int64_t tailStart = std::max<int64_t>(0, length - 1024);
    std::string tail;
    if (!ReadAt(fd, tailStart, static_cast<size_t>(length - tailStart), tail)) {
        why = "cannot read the end of the file";
        return false;
    }
    size_t at = tail.rfind("startxref\n");
    if (at == std::string::npos) {
        why = "no startxref";
        return false;
    }
    size_t pos = at + 10;
    if (!ParseInt(tail, pos, file.xrefOffset) || !Expect(tail, pos, "\n%%EOF\n") || pos != tail.size() ||
        file.xrefOffset <= 0 || file.xrefOffset >= tailStart + static_cast<int64_t>(at)) {
        why = "unexpected end of file";
        return false;
    }
    std::string section;
    if (!ReadAt(fd, file.xrefOffset, static_cast<size_t>(length - file.xrefOffset), section)) {
        why = "cannot read the cross-reference table";
        return false;
    }
    pos = 0;
    int64_t first = 0, count = 0;
    if (!Expect(section, pos, "xref\n") || !ParseInt(section, pos, first) || first != 0 ||
        !ParseInt(section, pos, count) || !Expect(section, pos, "\n") || count <= 1 ||
        static_cast<uint64_t>(count) > (section.size() - pos) / 20) {
        why = "not a classic cross-reference table";
        return false;
    }
    file.offsets.assign(static_cast<size_t>(count), -1);
    for (int64_t i = 0; i < count; ++i) {
        std::string_view entry(section.data() + pos, 20);
        pos += 20;
        if (entry[10] != ' ' || entry[16] != ' ' || entry[18] != ' ' || entry[19] != '\n') {
            why = "damaged cross-reference entry";
            return false;
        }
        if (entry[17] != 'n')
            continue;
        int64_t offset = 0;
        auto [ptr, ec] = std::from_chars(entry.data(), entry.data() + 10, offset);
        if (ec != std::errc() || ptr != entry.data() + 10 || offset <= 0 || offset >= file.xrefOffset) {
            why = "damaged cross-reference entry";
            return false;
        }
        file.offsets[static_cast<size_t>(i)] = offset;
    }
    std::string_view trailer(section.data() + pos, section.size() - pos);
    size_t tpos = 0;
    if (!Expect(trailer, tpos, "trailer\n<< /Size ") || !ParseInt(trailer, tpos, file.size) || file.size != count ||
        !FindReference(trailer, "/Root ", file.root)) {
        why = "unexpected trailer";
        return false;
    }
    std::string catalog;
    if (!ReadObject(fd, file, file.root, catalog, why))
        return false;
    int64_t& pagesNumber = file.pages;
    if (catalog.find("/Type /Catalog") == std::string::npos || !FindReference(catalog, "/Pages ", pagesNumber)) {
        why = "unexpected catalog";
        return false;
    }
    std::string pages;
    if (!ReadObject(fd, file, pagesNumber, pages, why))
        return false;
    size_t kidsAt = pages.find("/Kids [");
    if (pages.find("/Type /Pages") == std::string::npos || kidsAt == std::string::npos) {
        why = "unexpected page tree";
        return false;
    }
    pos = kidsAt + 7;
    for (;;) {
        while (pos < pages.size() && pages[pos] == ' ')
            ++pos;
        if (pos < pages.size() && pages[pos] == ']')
            break;
        int64_t kid = 0;
        if (!ParseReference(pages, pos, kid)) {
            why = "unexpected page tree";
            return false;
        }
        file.kids.push_back(kid);
    }
    return true;
}

// --- Writing the update ----------------------------------------------------------------------------------

// The update being appended: buffered output through the structure's writer, offsets by object number.
class UpdateWriter {
public:
    UpdateWriter(PdfStructure& s, int64_t nextObject) : m_S(s), m_Next(nextObject) {}

    int64_t Take() { return m_Next++; }
    int64_t NextNumber() const { return m_Next; }

    void Begin(int64_t number)
    {
        m_Offsets.emplace_back(number, m_S.size);
        Put(std::to_string(number));
        Put(" 0 obj\n");
    }

    void Put(std::string_view text)
    {
        if (m_Failed)
            return;
        int64_t budget = -1;
        VELLUMAX_TEST_HOOK(budget = g_InjectAppendFailure.load());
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
    std::vector<std::pair<int64_t, int64_t>>& Offsets() { return m_Offsets; }

private:
    PdfStructure& m_S;
    int64_t m_Next;
    int64_t m_Written = 0;
    bool m_Failed = false;
    std::vector<std::pair<int64_t, int64_t>> m_Offsets;
};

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
    std::string page;
    if (!ReadObject(s.fd, file, pageObject, page, why))
        return false;
    // cairo ends a page dictionary with its /Resources line.
    size_t close = page.size() - std::strlen("\n>>\nendobj\n");
    size_t lineStart = page.rfind('\n', close - 1);
    if (page.find("/Type /Page") == std::string::npos ||
        page.compare(close, std::string::npos, "\n>>\nendobj\n") != 0 || lineStart == std::string::npos ||
        page.compare(lineStart + 1, 14, "   /Resources ") != 0) {
        why = "unexpected page object " + std::to_string(pageObject);
        return false;
    }
    std::vector<int64_t> annots;
    for (const PdfLink& link : links) {
        int64_t number = w.Take();
        WriteLinkAnnotation(w, number, link);
        annots.push_back(number);
    }
    w.Offsets().emplace_back(pageObject, s.size);
    w.Put(std::string_view(page).substr(0, close + 1));
    w.Put("/Annots [");
    for (int64_t number : annots) {
        w.Put(number);
        w.Put(" 0 R ");
    }
    w.Put("]\n>>\nendobj\n");
    return true;
}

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
    if (dest.kind == PdfDestinationNamed && dest.name && dest.nameObject == 0) {
        dest.nameObject = w.Take();
        w.Begin(dest.nameObject);
        w.Put(pdf_literal_string(dest.name, dest.nameLength));
        w.Put("\n");
        w.Put("endobj\n");
    }
}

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
    static const char* const kKeys[] = {"/Title ", "/Author ", "/Subject ", "/Keywords ", "/Creator ", "/Producer "};
    for (const PdfInfoEntry& e : s.info) {
        if (e.kind >= PdfInfoTitle && e.kind <= PdfInfoProducer) {
            w.Put(kKeys[e.kind]);
            w.Put(pdf_text_string(e.text, e.text ? e.length : 0));
        } else if (e.kind == PdfInfoCreationDate || e.kind == PdfInfoModDate) {
            w.Put(e.kind == PdfInfoCreationDate ? "/CreationDate " : "/ModDate ");
            w.Put(pdf_literal_string(e.text, e.text ? e.length : 0));
            w.Put("\n");
        }
    }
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
    PdfOutlineNode* top = s.outlineRoot ? s.outlineRoot->firstChild : nullptr;
    if (!top)
        return 0;
    struct Item {
        PdfOutlineNode* node;
        int64_t number = 0, parent = 0, prev = 0, next = 0, first = 0, last = 0, count = 0;
    };
    std::vector<Item> items;
    std::unordered_map<const PdfOutlineNode*, size_t> index;
    int64_t outlines = w.Take();

    // Numbers in preorder: node, its child chain, then its next sibling.
    struct Pending {
        PdfOutlineNode* node;
        int64_t parent;
        int64_t prev; // number of the previous sibling
    };
    std::vector<Pending> stack{{top, outlines, 0}};
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        if (index.count(p.node))
            continue; // a node reached twice would loop; its first place wins
        Item item{p.node};
        item.number = w.Take();
        item.parent = p.parent;
        item.prev = p.prev;
        index.emplace(p.node, items.size());
        items.push_back(item);
        if (p.node->nextSibling)
            stack.push_back({p.node->nextSibling, p.parent, item.number});
        if (p.node->firstChild)
            stack.push_back({p.node->firstChild, item.number, 0});
    }
    auto numberOf = [&](const PdfOutlineNode* node) -> int64_t {
        auto it = index.find(node);
        return it == index.end() ? 0 : items[it->second].number;
    };
    for (Item& item : items) {
        item.next = item.node->nextSibling ? numberOf(item.node->nextSibling) : 0;
        if (item.node->firstChild) {
            item.first = numberOf(item.node->firstChild);
            const PdfOutlineNode* c = item.node->firstChild;
            const PdfOutlineNode* last = c;
            int64_t k = 0;
            std::unordered_map<const PdfOutlineNode*, bool> seen;
            for (; c && !seen[c]; c = c->nextSibling) {
                seen[c] = true;
                last = c;
                ++k;
            }
            item.last = numberOf(last);
            item.count = k;
        }
    }
    int64_t topFirst = numberOf(top), topLast = topFirst, topCount = 0;
    {
        std::unordered_map<const PdfOutlineNode*, bool> seen;
        for (const PdfOutlineNode* c = top; c && !seen[c]; c = c->nextSibling) {
            seen[c] = true;
            topLast = numberOf(c);
            ++topCount;
        }
    }

    // Written in postorder over (child chain, next sibling): the reverse of node, sibling, child order.
    std::vector<size_t> order;
    order.reserve(items.size());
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
            walk.push_back(index[n->firstChild]);
        if (n->nextSibling)
            walk.push_back(index[n->nextSibling]);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Item& item = items[*it];
        w.Begin(item.number);
        w.Put("<< /Parent ");
        w.Put(item.parent);
        w.Put(" 0 R\n");
        const PdfDestination* dest = item.node->destination;
        if (dest && dest->kind == PdfDestinationNamed) {
            if (dest->nameObject != 0) {
                w.Put("/Dest ");
                w.Put(dest->nameObject);
                w.Put(" 0 R\n");
            }
        } else if (dest && dest->kind == PdfDestinationExplicit) {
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
int64_t WriteNameTreeNode(UpdateWriter& w, const std::vector<PdfDestination*>& sorted, size_t first, size_t end)
{
    size_t n = end - first;
    if (n == 0)
        return 0;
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
    size_t chunk = n < 100 ? kNameTreeLeafSize : n / 10;
    std::vector<int64_t> kids;
    for (size_t at = first; at < end; at += chunk) {
        int64_t kid = WriteNameTreeNode(w, sorted, at, std::min(end, at + chunk));
        if (kid)
            kids.push_back(kid);
    }
    if (kids.empty())
        return 0;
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
    std::vector<PdfDestination*> sorted;
    for (PdfDestination* dest : s.dests) {
        if (dest->name && dest->nameObject && dest->destinationObject)
            sorted.push_back(dest);
    }
    // Stable: equal names keep their registration order, the first being the one lookups find.
    std::stable_sort(sorted.begin(), sorted.end(), [](const PdfDestination* a, const PdfDestination* b) {
        return compare_counted_strings(a->name, a->nameLength, b->name, b->nameLength) < 0;
    });
    int64_t root = WriteNameTreeNode(w, sorted, 0, sorted.size());
    if (!root)
        return 0;
    int64_t number = w.Take();
    w.Begin(number);
    w.Put("<< /Dests \n<< /Kids [");
    w.Put(root);
    w.Put(" 0 R]\n>>\n>>\nendobj\n");
    return number;
}

bool WriteUpdate(PdfStructure& s, const CairoFile& file, std::string& why)
{
    UpdateWriter w(s, file.size);
    for (size_t i = 0; i < s.written.size(); ++i) {
        if (!s.written[i].links.empty() && !WritePageLinks(s, w, file, file.kids[i], s.written[i].links, why))
            return false;
    }
    for (PdfDestination* dest : s.dests) {
        dest->pageObject = PageObjectOf(s, file, *dest, true);
        if (dest->pageObject != 0 && dest->destinationObject == 0)
            WriteDestination(w, *dest);
    }
    int64_t info = WriteInfo(s, w);
    int64_t outlines = WriteOutline(s, w, file);
    int64_t names = WriteNames(s, w);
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

    int64_t xref = s.size;
    auto& offsets = w.Offsets();
    std::sort(offsets.begin(), offsets.end());
    w.Put("xref\n");
    for (size_t i = 0; i < offsets.size();) {
        size_t j = i + 1;
        while (j < offsets.size() && offsets[j].first == offsets[j - 1].first + 1)
            ++j;
        w.Put(offsets[i].first);
        w.Put(" ");
        w.Put(static_cast<int64_t>(j - i));
        w.Put("\n");
        for (size_t k = i; k < j; ++k) {
            char entry[32];
            std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(offsets[k].second));
            w.Put(entry);
        }
        i = j;
    }
    w.Put("trailer\n<< /Size ");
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
    if (w.Failed() || !s.Flush()) {
        why = std::string("cannot write the document structure: ") + std::strerror(s.writeErrno ? s.writeErrno : EIO);
        return false;
    }
    return true;
}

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
        if (extra > n - i - 1)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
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

} // namespace

// --- Formatting --------------------------------------------------------------------------------------------

std::string pdf_format_real(double value)
{
    if (!std::isfinite(value) || value == 0)
        return "0";
    char buf[512];
    int precision = 6;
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
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    if (text == "-0")
        text = "0";
    return text;
}

std::string pdf_literal_string(const char* text, size_t length)
{
    std::string out = "(";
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

// --- Records -------------------------------------------------------------------------------------------------

char* copy_counted_string(const char* text, size_t length)
{
    if (!text || length == static_cast<size_t>(-1))
        return nullptr;
    char* copy = new (std::nothrow) char[length + 1];
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

int compare_counted_strings(const char* a, size_t aLength, const char* b, size_t bLength)
{
    size_t n = std::min(aLength, bLength);
    int c = n ? std::memcmp(a, b, n) : 0;
    if (c != 0)
        return c;
    return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

cairo_surface_t* pdf_surface_create(int fd, const char* path, double widthPoints, double heightPoints)
{
    if (fd < 0)
        return nullptr;
    auto* s = new (std::nothrow) PdfStructure;
    if (!s) {
        ::close(fd);
        return nullptr;
    }
    s->path = path ? path : "";
    s->fd = fd;
    s->buffer.reserve(kOutputBufferSize);
    s->pageHeight = heightPoints;
    PlatformCompressCairoStreams();
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(WriteToStructure, s, widthPoints, heightPoints);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &kStructureKey, s, DestroyStructure) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(
            stderr, "Cannot create the PDF surface: %s\n", cairo_status_to_string(cairo_surface_status(surface)));
        s->discarding = true;
        cairo_surface_destroy(surface);
        ::close(s->fd);
        s->fd = -1;
        delete s;
        return nullptr;
    }
    return surface;
}

void pdf_surface_set_size(cairo_surface_t* surface, double widthPoints, double heightPoints)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return;
    cairo_pdf_surface_set_size(surface, widthPoints, heightPoints);
    s->pageHeight = heightPoints;
}

bool pdf_surface_show_page(cairo_t* cr, cairo_surface_t* surface, int64_t documentPageIndex)
{
    PdfStructure* s = Structure(surface);
    if (!s || !cr)
        return false;
    cairo_show_page(cr);
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    if (!ok) {
        pdf_surface_free_page_links(surface);
        return false;
    }
    WrittenPage page;
    page.documentIndex = documentPageIndex;
    page.height = s->pageHeight;
    page.links = std::move(s->pageLinks);
    s->pageLinks.clear();
    s->writtenByDocument.emplace(documentPageIndex, s->written.size());
    s->written.push_back(std::move(page));
    return true;
}

int64_t pdf_surface_written_page_count(cairo_surface_t* surface)
{
    PdfStructure* s = Structure(surface);
    return s ? static_cast<int64_t>(s->written.size()) : 0;
}

bool pdf_surface_finish(cairo_surface_t* surface)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return false;
    cairo_surface_finish(surface);
    s->finished = true;
    bool ok = true;
    cairo_status_t status = cairo_surface_status(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "The PDF file %s was not written completely: %s\n", s->path.c_str(),
            cairo_status_to_string(status));
        ok = false;
    } else if (!s->Flush() || s->writeError) {
        std::fprintf(stderr, "The PDF file %s was not written completely: %s\n", s->path.c_str(),
            std::strerror(s->writeErrno ? s->writeErrno : EIO));
        ok = false;
    }
    if (ok) {
        int64_t cairoLength = s->size;
        CairoFile file;
        std::string why;
        bool appended = ReadCairoFile(s->fd, cairoLength, file, why);
        if (appended && file.kids.size() != s->written.size()) {
            why = "the page tree does not match the pages written";
            appended = false;
        }
        if (appended)
            appended = WriteUpdate(*s, file, why);
        if (!appended) {
            s->buffer.clear();
            if (::ftruncate(s->fd, static_cast<off_t>(cairoLength)) != 0)
                why += std::string("; cannot restore the file: ") + std::strerror(errno);
            std::fprintf(stderr, "Cannot add the document structure to %s: %s\n", s->path.c_str(), why.c_str());
            ok = false;
        }
    }
    if (::close(s->fd) != 0 && ok) {
        std::fprintf(stderr, "The PDF file %s was not written completely: %s\n", s->path.c_str(), std::strerror(errno));
        ok = false;
    }
    s->fd = -1;
    s->FreeAll();
    return ok;
}

void pdf_surface_discard(cairo_surface_t* surface)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return;
    s->discarding = true;
    s->buffer.clear();
    cairo_surface_finish(surface);
    s->finished = true;
    ::close(s->fd);
    s->fd = -1;
    s->FreeAll();
}

PdfInfoEntry* pdf_surface_set_info_entry(cairo_surface_t* surface, const char* text, size_t length, int32_t kind)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return nullptr;
    PdfInfoEntry entry;
    entry.text = text ? copy_counted_string(text, length) : nullptr;
    entry.length = entry.text ? length : 0;
    entry.kind = kind;
    try {
        s->info.push_back(entry);
    } catch (const std::bad_alloc&) {
        delete[] entry.text;
        return nullptr;
    }
    return &s->info.back();
}

PdfLink* pdf_surface_add_link(cairo_surface_t* surface, const char* uri, size_t uriLength, const char* name,
    size_t nameLength, int32_t kind, double x, double y, double width, double height)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return nullptr;
    PdfLink link;
    link.kind = kind;
    link.x = x;
    link.y = s->pageHeight - y;
    link.width = width;
    link.height = height;
    if (uriLength != 0) {
        link.uri = copy_counted_string(uri, uriLength);
        link.uriLength = link.uri ? uriLength : 0;
    } else if (nameLength != 0) {
        link.destName = copy_counted_string(name, nameLength);
        link.nameLength = link.destName ? nameLength : 0;
    }
    try {
        s->pageLinks.push_back(link);
    } catch (const std::bad_alloc&) {
        FreeLinkStrings(link);
        return nullptr;
    }
    return &s->pageLinks.back();
}

PdfDestination* pdf_surface_add_named_dest(
    cairo_surface_t* surface, const char* name, size_t length, int64_t pageIndex, double x, double y)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return nullptr;
    auto* dest = new (std::nothrow) PdfDestination;
    if (!dest)
        return nullptr;
    dest->kind = PdfDestinationNamed;
    dest->pageIndex = pageIndex;
    if (length != 0 && name) {
        dest->name = copy_counted_string(name, length);
        dest->nameLength = dest->name ? length : 0;
    }
    dest->x = x;
    dest->y = s->pageHeight - y;
    dest->zoom = 0;
    try {
        s->dests.push_back(dest);
        if (dest->name)
            s->destIndex.emplace(std::string(dest->name, dest->nameLength), s->dests.size() - 1);
    } catch (const std::bad_alloc&) {
        if (!s->dests.empty() && s->dests.back() == dest)
            s->dests.pop_back();
        pdf_dest_free(dest);
        return nullptr;
    }
    return dest;
}

PdfDestination* pdf_surface_add_named_dest_resolved(
    cairo_surface_t* surface, const char* name, size_t length, int64_t pageIndex, double x, double y)
{
    PdfDestination* dest = pdf_surface_add_named_dest(surface, name, length, pageIndex, x, y);
    if (dest)
        dest->writtenPage = Structure(surface)->FindWritten(pageIndex);
    return dest;
}

PdfDestination* pdf_surface_find_named_dest(cairo_surface_t* surface, const char* name)
{
    PdfStructure* s = Structure(surface);
    if (!s || !name)
        return nullptr;
    auto it = s->destIndex.find(std::string(name));
    return it == s->destIndex.end() ? nullptr : s->dests[it->second];
}

PdfDestination* pdf_surface_create_dest(cairo_surface_t* surface, int64_t pageIndex, double x, double y)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return nullptr;
    auto* dest = new (std::nothrow) PdfDestination;
    if (!dest)
        return nullptr;
    dest->kind = PdfDestinationExplicit;
    dest->pageIndex = pageIndex;
    dest->writtenPage = s->FindWritten(pageIndex);
    // Flipped with the target page's own height when it is written.
    double height = dest->writtenPage >= 0 ? s->written[static_cast<size_t>(dest->writtenPage)].height : s->pageHeight;
    dest->x = x;
    dest->y = height - y;
    return dest;
}

PdfOutlineNode* pdf_surface_create_outline_root(cairo_surface_t* surface)
{
    if (!Structure(surface))
        return nullptr;
    return new (std::nothrow) PdfOutlineNode;
}

PdfOutlineNode* pdf_surface_create_outline_item(
    cairo_surface_t* surface, const char* title, size_t length, PdfDestination* destination)
{
    if (!Structure(surface))
        return nullptr;
    auto* node = new (std::nothrow) PdfOutlineNode;
    if (!node)
        return nullptr;
    node->title = copy_counted_string(title, length);
    node->titleLength = node->title ? length : 0;
    node->destination = destination;
    return node;
}

void pdf_outline_set_next(PdfOutlineNode* node, PdfOutlineNode* next)
{
    if (node)
        node->nextSibling = next;
}

void pdf_outline_set_first_child(PdfOutlineNode* node, PdfOutlineNode* child)
{
    if (node)
        node->firstChild = child;
}

void pdf_surface_set_outline_root(cairo_surface_t* surface, PdfOutlineNode* root)
{
    PdfStructure* s = Structure(surface);
    if (!s || s->outlineRoot == root)
        return;
    pdf_outline_free(s->outlineRoot);
    s->outlineRoot = root;
}

void pdf_surface_free_info_entries(cairo_surface_t* surface)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return;
    for (PdfInfoEntry& entry : s->info)
        delete[] entry.text;
    s->info.clear();
}

void pdf_surface_free_page_links(cairo_surface_t* surface)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return;
    for (PdfLink& link : s->pageLinks)
        pdf_link_free(&link);
    s->pageLinks.clear();
}

void pdf_link_free(PdfLink* link)
{
    if (link)
        FreeLinkStrings(*link);
}

void pdf_surface_free_dests(cairo_surface_t* surface)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return;
    for (PdfDestination* dest : s->dests)
        pdf_dest_free(dest);
    s->dests.clear();
    s->destIndex.clear();
}

void pdf_dest_free(PdfDestination* dest)
{
    if (!dest)
        return;
    delete[] dest->name;
    delete dest;
}

void pdf_outline_free(PdfOutlineNode* node)
{
    std::vector<PdfOutlineNode*> stack;
    if (node)
        stack.push_back(node);
    while (!stack.empty()) {
        PdfOutlineNode* n = stack.back();
        stack.pop_back();
        if (n->nextSibling)
            stack.push_back(n->nextSibling);
        if (n->firstChild)
            stack.push_back(n->firstChild);
        if (n->destination && n->destination->kind == PdfDestinationExplicit)
            pdf_dest_free(n->destination);
        delete[] n->title;
        delete n;
    }
}

void reset_font_caches()
{
    if (g_AllowStaticReset.load())
        cairo_debug_reset_static_data();
}

void pdf_allow_static_reset(bool allow)
{
    g_AllowStaticReset.store(allow);
}

#ifdef VELLUMAX_TEST_HOOKS
void SetPdfAppendFailureForTesting(int64_t bytes)
{
    g_InjectAppendFailure.store(bytes);
}
#endif
