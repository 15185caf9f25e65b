/*
 * Tests a layer over cairo's PDF surface that writes document structure into a section appended to
 * cairo's file: the Info dictionary, link annotations on rewritten page dictionaries, a name tree
 * of destinations, and outlines. Build drives one surface in a fixed order: set each page's size,
 * draw, call the per-page callback, show the page with its document index, run the end callback,
 * then finish and destroy. It then reads the appended text back with PdfAppendedSection and splits
 * it into objects by number. Tests match exact text in that section, resolve references with
 * References, and check the whole file with qpdf and the reader helpers.
 */
#include "cairo/PdfDocumentStructure.h"

#include "PdfReaders.h"
#include "PdfSurfaces.h"
#include "TempDir.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// The objects of the appended section by number; the section holds no streams.
std::map<long, std::string> SplitObjects(const std::string& section)
{
    // Each header is "N 0 obj" at the start or after a newline; the body runs to the next
    // "endobj\n". For example "5 0 obj\n<< >>\nendobj\n" maps 5 to "<< >>\n". A repeated number
    // keeps the later body, and a missing endobj makes substr take the rest of the section.
    std::map<long, std::string> objects;
    std::regex head(R"((?:^|\n)(\d+) 0 obj\n)");
    auto begin = std::sregex_iterator(section.begin(), section.end(), head);
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        // The match's length includes the optional leading newline and the header's own newline,
        // so the body starts on the line after the header.
        size_t start = static_cast<size_t>(it->position(0)) + static_cast<size_t>(it->length(0));
        size_t end = section.find("endobj\n", start);
        objects[std::stol((*it)[1])] = section.substr(start, end - start);
    }
    return objects;
}

// Takes the text from the first occurrence of `key` up to the next ']' and returns each "N 0 R"
// number in it, in order. For example "/Kids [4 0 R 7 0 R]" gives {4, 7}. An absent key gives an
// empty vector; with no ']' the search runs to the end of the text.
std::vector<long> References(const std::string& text, const std::string& key)
{
    std::vector<long> refs;
    size_t at = text.find(key);
    if (at == std::string::npos)
        return refs;
    size_t close = text.find(']', at);
    std::regex ref(R"((\d+) 0 R)");
    std::string inner = text.substr(at, close - at);
    for (auto it = std::sregex_iterator(inner.begin(), inner.end(), ref); it != std::sregex_iterator(); ++it)
        refs.push_back(std::stol((*it)[1]));
    return refs;
}

// Builds a PDF through the layer: `pages` heights (width 600), `perPage` called before each page is shown
// (document index = position), `atEnd` after the last one.
struct Built {
    // Where the PDF is written inside the test's temporary directory.
    std::filesystem::path path;
    // Set only from pdf_surface_finish's result; page failures are reported through EXPECT
    // instead.
    bool ok = false;
    // Empty when nothing was appended, for example after a failed append.
    std::string section;
    // Left empty for sections of 1 MiB or more; tests on large files search `section` directly.
    std::map<long, std::string> objects;
};

// Each page gets a 20 x 20 blue square before the callback, so it has content of its own. A
// non-empty `documentIndexes` replaces the position and must be as long as `heights`. The surface
// starts at the first height, or 800 when there are no pages.
Built Build(const TempDir& dir, const std::vector<double>& heights,
    const std::function<void(cairo_surface_t*, cairo_t*, size_t)>& perPage,
    const std::function<void(cairo_surface_t*)>& atEnd, const std::vector<int64_t>& documentIndexes = {})
{
    Built b;
    b.path = dir / "out.pdf";
    cairo_surface_t* surface = CreatePdfSurfaceAtPath(b.path.c_str(), 600, heights.empty() ? 800 : heights[0]);
    EXPECT_NE(surface, nullptr);
    if (!surface)
        return b;
    cairo_t* cr = cairo_create(surface);
    for (size_t i = 0; i < heights.size(); ++i) {
        pdf_surface_set_size(surface, 600, heights[i]);
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_rectangle(cr, 10, 10, 20, 20);
        cairo_fill(cr);
        if (perPage)
            perPage(surface, cr, i);
        int64_t index = documentIndexes.empty() ? static_cast<int64_t>(i) : documentIndexes[i];
        EXPECT_TRUE(pdf_surface_show_page(cr, surface, index));
    }
    if (atEnd)
        atEnd(surface);
    cairo_destroy(cr);
    b.ok = pdf_surface_finish(surface);
    cairo_surface_destroy(surface);
    b.section = PdfAppendedSection(b.path);
    // 1u << 20 is 1048576 bytes; larger sections skip the regex split.
    if (b.section.size() < (1u << 20))
        b.objects = SplitObjects(b.section);
    return b;
}

std::string InfoObject(const Built& b)
{
    std::smatch m;
    // Matches the appended trailer's layout: the Info reference followed by a newline, three
    // spaces and /Prev. Returns empty when there is no match or the object was not split.
    std::regex info(R"(/Info (\d+) 0 R\n   /Prev)");
    if (!std::regex_search(b.section, m, info) || !b.objects.count(std::stol(m[1])))
        return {};
    return b.objects.at(std::stol(m[1]));
}

} // namespace

// The cases pin the number format. Integers lose their point, trailing zeros go, and -1e-20, -0,
// NaN and infinity all print "0" with no sign. 1.0000001 rounds to "1", while 612.000001 keeps its
// six decimals.
TEST(PdfStructure, FormatsRealsLikeCairoWithoutLocale)
{
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {10, "10"},
        {780.5, "780.5"},
        {-3.25, "-3.25"},
        {0.1, "0.1"},
        {0.05, "0.05"},
        {0.0123456789, "0.0123457"},
        {1e-7, "0.0000001"},
        {-1e-20, "0"},
        {-0.0, "0"},
        {1.0000001, "1"},
        {NAN, "0"},
        {INFINITY, "0"},
        {612.000001, "612.000001"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(pdf_format_real(value), text) << value;
}

TEST(PdfStructure, TextAndLiteralStrings)
{
    // UTF-8 becomes big-endian UTF-16 hex behind the feff mark, with a newline after the closing
    // bracket; é (C3 A9) becomes 00e9.
    EXPECT_EQ(pdf_text_string("A\xC3\xA9", 3), "<feff004100e9>\n");
    // U+1F600 minus 0x10000 is 0xF600, which splits into the surrogates D800 + 0x3D = d83d and
    // DC00 + 0x200 = de00.
    EXPECT_EQ(pdf_text_string("\xF0\x9F\x98\x80", 4), "<feffd83dde00>\n");
    // Truncated, overlong, surrogate-encoded, beyond-U+10FFFF and stray-byte inputs each drop the
    // whole string to the bare mark, not just the bad bytes.
    const std::string invalid[] = {"", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF"};
    for (const std::string& text : invalid)
        EXPECT_EQ(pdf_text_string(text.data(), text.size()), "<feff>\n") << text;
    EXPECT_EQ(pdf_text_string(nullptr, 5), "<feff>\n");
    // Parentheses and backslash are escaped, CR and LF become \r and \n, and no newline follows
    // the literal.
    EXPECT_EQ(pdf_literal_string("a(b)c\\d\re\nf", 11), "(a\\(b\\)c\\\\d\\re\\nf)");
    EXPECT_EQ(pdf_literal_string(nullptr, 0), "()");
}

TEST(PdfStructure, CountedStrings)
{
    char* copy = copy_counted_string("abcdef", 3);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abc");
    delete[] copy;
    // A count of SIZE_MAX gives null instead of a copy.
    EXPECT_EQ(copy_counted_string("abc", static_cast<size_t>(-1)), nullptr);
    EXPECT_LT(compare_counted_strings("ab", 2, "abc", 3), 0);
    EXPECT_GT(compare_counted_strings("b", 1, "abc", 3), 0);
    // Only the counted bytes are compared, so the differing third characters are never seen; a
    // shorter string that is a prefix sorts first.
    EXPECT_EQ(compare_counted_strings("abX", 2, "abY", 2), 0);
}

// Each entry point answers an image surface or a null surface with null or false.
TEST(PdfStructure, CallsOnOtherSurfacesDoNothing)
{
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    EXPECT_EQ(pdf_surface_set_info_entry(image, "x", 1, PdfInfoTitle), nullptr);
    EXPECT_EQ(pdf_surface_add_named_dest(image, "x", 1, 0, 0, 0), nullptr);
    EXPECT_EQ(pdf_surface_create_dest(image, 0, 0, 0), nullptr);
    EXPECT_EQ(pdf_surface_create_outline_root(image), nullptr);
    EXPECT_FALSE(pdf_surface_finish(image));
    EXPECT_EQ(pdf_surface_add_link(nullptr, "x", 1, nullptr, 0, 0, 0, 0, 1, 1), nullptr);
    cairo_surface_destroy(image);

    TempDir dir;
    cairo_surface_t* pdf = CreatePdfSurfaceAtPath((dir / "a.pdf").c_str(), 100, 100);
    ASSERT_NE(pdf, nullptr);
    cairo_t* cr = cairo_create(pdf);
    EXPECT_TRUE(pdf_surface_show_page(cr, pdf, 0));
    cairo_destroy(cr);
    EXPECT_TRUE(pdf_surface_finish(pdf));
    // Finished: every call is refused.
    EXPECT_EQ(pdf_surface_set_info_entry(pdf, "x", 1, PdfInfoTitle), nullptr);
    // A second finish on a finished surface also fails.
    EXPECT_FALSE(pdf_surface_finish(pdf));
    cairo_surface_destroy(pdf);
}

TEST(PdfStructure, InfoDefaultsAndEntriesInOrder)
{
    TempDir dir;
    Built none = Build(dir, {800}, nullptr, nullptr);
    ASSERT_TRUE(none.ok);
    // With no entries set, only the default Producer and Creator are written.
    EXPECT_EQ(InfoObject(none), "<< /Producer  (Quendra PDF Engine v1.0)\n/Creator  (Quendra PDF Engine v1.0)\n>>\n");
    EXPECT_TRUE(QpdfCheck(none.path));
    EXPECT_EQ(PdfInfo(none.path)["Producer"], "Quendra PDF Engine v1.0");

    TempDir dir2;
    Built some = Build(dir2, {800}, nullptr, [](cairo_surface_t* s) {
        pdf_surface_set_info_entry(s, "A\xC3\xA9", 3, PdfInfoTitle);
        pdf_surface_set_info_entry(s, "\xF0\x9F\x98\x80", 4, PdfInfoKeywords);
        pdf_surface_set_info_entry(s, "", 0, PdfInfoSubject);
        pdf_surface_set_info_entry(s, "bad\xFF", 4, PdfInfoAuthor);
        pdf_surface_set_info_entry(s, "D:20260102030405Z", 17, PdfInfoCreationDate);
        pdf_surface_set_info_entry(s, nullptr, 0, PdfInfoModDate);
        pdf_surface_set_info_entry(s, "x", 1, 9); // unknown kinds write nothing
        pdf_surface_set_info_entry(s, "me", 2, PdfInfoCreator);
    });
    ASSERT_TRUE(some.ok);
    // Entries come out in the order they were set, and setting any entry drops both defaults.
    // Dates are literal strings, a null date gives "()", and invalid UTF-8 in the Author gives an
    // empty text string.
    EXPECT_EQ(InfoObject(some),
        "<< /Title <feff004100e9>\n/Keywords <feffd83dde00>\n/Subject <feff>\n"
        "/Author <feff>\n/CreationDate (D:20260102030405Z)\n/ModDate ()\n"
        "/Creator <feff006d0065>\n>>\n");
    std::string report;
    EXPECT_TRUE(QpdfCheck(some.path, &report)) << report;
    // -rawdates makes the reader return the date exactly as written so it can be compared byte for
    // byte.
    auto info = PdfInfo(some.path, {"-rawdates"});
    EXPECT_EQ(info["Title"], "A\xC3\xA9");
    EXPECT_EQ(info["CreationDate"], "D:20260102030405Z");
}

TEST(PdfStructure, LinkAnnotationsOnTheirPages)
{
    TempDir dir;
    Built b = Build(
        dir, {800, 800, 800},
        [](cairo_surface_t* s, cairo_t*, size_t page) {
            if (page == 0) {
                // Flipped into PDF space on the 800-high page: x0 = 10, y0 = 800 - 20 = 780, x1 =
                // 10 + 100 = 110, y1 = 780 - 20 = 760, as the /Rect below expects.
                pdf_surface_add_link(s, "http://a/(x)\\y\rz", 16, nullptr, 0, PdfLinkURI, 10, 20, 100, 20);
                pdf_surface_add_link(s, nullptr, 0, "there", 5, PdfLinkGoTo, 0, 0, 50, 50);
            } else if (page == 2) {
                pdf_surface_add_link(s, nullptr, 0, "there", 5, PdfLinkGoTo, 1, 2, 3, 4);
            }
        },
        [](cairo_surface_t*) {});
    ASSERT_TRUE(b.ok);
    std::string report;
    ASSERT_TRUE(QpdfCheck(b.path, &report)) << report;
    EXPECT_NE(b.section.find("/Rect [10 780 110 760]\n/A <</URI (http://a/\\(x\\)\\\\y\\rz)\n/S /URI\n>>>>\n"),
        std::string::npos);
    EXPECT_NE(b.section.find("/A <</D (there)\n/S /GoTo\n>>\n>>\n"), std::string::npos);
    // Two rewritten pages; the middle one keeps cairo's dictionary.
    int pagesWithAnnots = 0;
    // Every /Type /Page object in the appended section is a rewritten page dictionary, so counting
    // them counts the pages given links.
    for (const auto& [number, text] : b.objects) {
        if (text.find("/Type /Page") == std::string::npos)
            continue;
        ++pagesWithAnnots;
        std::vector<long> annots = References(text, "/Annots [");
        ASSERT_FALSE(annots.empty());
        for (long a : annots)
            EXPECT_NE(b.objects[a].find("/Subtype /Link"), std::string::npos);
        // The rewritten /Annots array closes with a reference, a space and "]" right before the
        // dictionary's end.
        EXPECT_NE(text.find(" 0 R ]\n>>\n"), std::string::npos) << text;
    }
    EXPECT_EQ(pagesWithAnnots, 2);
    auto urls = PdfUrls(b.path);
    ASSERT_EQ(urls.size(), 1u);
    // Reader page numbers are 1-based, so 1 is the first page.
    EXPECT_EQ(urls[0].page, 1);
    EXPECT_EQ(urls[0].url, "http://a/(x)\\y\rz");
    // The URI's bytes come back unchanged, the CR included.
    std::string json = QpdfJson(b.path);
    // In qpdf's JSON the backslash shows doubled and the CR as \r.
    EXPECT_NE(json.find("http://a/(x)\\\\y\\rz"), std::string::npos);
}

TEST(PdfStructure, NoLinksNoAnnots)
{
    TempDir dir;
    Built b = Build(dir, {800, 500}, nullptr, nullptr);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.section.find("/Annots"), std::string::npos);
    // No links means no page dictionary is rewritten at all.
    EXPECT_EQ(b.section.find("/Type /Page"), std::string::npos);
    EXPECT_TRUE(QpdfCheck(b.path));
}

namespace {

// Names of a leaf's entries in order, through the name string objects.
std::vector<std::string> LeafNames(const Built& b, const std::string& leaf)
{
    std::vector<std::string> names;
    std::vector<long> refs = References(leaf, "/Names [");
    // The /Names array alternates name-string and destination references, so the even positions
    // are the names; the bound skips an unpaired last entry.
    for (size_t i = 0; i + 1 < refs.size(); i += 2) {
        std::string s = b.objects.at(refs[i]);
        names.push_back(s.substr(1, s.size() - 3)); // "(name)\n"
    }
    return names;
}

// Finds the Names dictionary, which holds /Dests inline with a /Kids array, and returns its first
// kid as the tree's root node, or 0 when there is none. rfind with position 0 tests for a prefix.
long NamesRoot(const Built& b)
{
    for (const auto& [number, text] : b.objects) {
        if (text.rfind("<< /Dests \n<< /Kids [", 0) == 0)
            return References(text, "/Kids [").at(0);
    }
    return 0;
}

Built BuildWithDests(const TempDir& dir, int count)
{
    return Build(
        dir, {800},
        [count](cairo_surface_t* s, cairo_t*, size_t) {
            for (int i = 0; i < count; ++i) {
                char name[16];
                // "%05d" keeps each name six bytes long, so the names sort in the order they were
                // added.
                std::snprintf(name, sizeof name, "d%05d", i);
                pdf_surface_add_named_dest(s, name, 6, 0, 0, 0);
            }
        },
        nullptr);
}

} // namespace

TEST(PdfStructure, NameTreeSortedStably)
{
    TempDir dir;
    Built b = Build(
        dir, {800, 700},
        [](cairo_surface_t* s, cairo_t*, size_t page) {
            if (page == 0) {
                pdf_surface_add_named_dest(s, "b", 1, 0, 0, 0);
                pdf_surface_add_named_dest(s, "c", 1, 0, 0, 0);
            } else {
                pdf_surface_add_named_dest(s, "b", 1, 1, 0, 0);
                pdf_surface_add_named_dest(s, "a", 1, 1, 5, 100);
            }
        },
        nullptr);
    ASSERT_TRUE(b.ok);
    long root = NamesRoot(b);
    ASSERT_NE(root, 0);
    // Names from both pages are sorted, and the two "b" entries keep the order they were added in.
    EXPECT_EQ(LeafNames(b, b.objects[root]), (std::vector<std::string>{"a", "b", "b", "c"}));
    // The duplicate "b" of page 1 comes first: the one a lookup finds.
    std::vector<long> refs = References(b.objects[root], "/Names [");
    // The Names array holds a, b, b, c in pairs, so positions 3 and 5 are the two b destinations;
    // their objects must differ.
    EXPECT_NE(b.objects[refs[3]], b.objects[refs[5]]);
    auto dests = PdfDests(b.path);
    std::map<std::string, int> pageOf;
    for (const auto& d : dests)
        pageOf.emplace(d.name, d.page);
    EXPECT_EQ(pageOf["a"], 2);
    // emplace keeps the first "b" seen, the one page 1 added.
    EXPECT_EQ(pageOf["b"], 1);
    EXPECT_EQ(pageOf["c"], 1);
    // "a" targets the 700-high page at y = 100, so its top is 700 - 100 = 600, with left 5 and
    // zoom 0.
    EXPECT_NE(b.section.find("/XYZ 5 600 0]"), std::string::npos);
    EXPECT_TRUE(QpdfCheck(b.path));
}

TEST(PdfStructure, NameTreeShapes)
{
    struct Case {
        int count;
        std::vector<size_t> kids; // of the root; empty: the root is a leaf
        size_t grandKids; // kids of the root's first kid (0: leaves)
    };
    // Worked shapes: 10 names fit in a single leaf root; 11 split into leaves of 10 and 1; 105
    // give eleven leaves, ten of 10 and one of 5. 250 give ten middle nodes of 25 names each,
    // spread over leaves of 10, 10 and 5.
    const Case cases[] = {{10, {}, 0}, {11, {10, 1}, 0}, {105, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 5}, 0},
        {250, {25, 25, 25, 25, 25, 25, 25, 25, 25, 25}, 3}};
    for (const Case& c : cases) {
        TempDir dir;
        Built b = BuildWithDests(dir, c.count);
        ASSERT_TRUE(b.ok);
        long root = NamesRoot(b);
        ASSERT_NE(root, 0);
        const std::string& node = b.objects[root];
        if (c.kids.empty()) {
            EXPECT_EQ(LeafNames(b, node).size(), static_cast<size_t>(c.count));
        } else {
            std::vector<long> kids = References(node, "/Kids [");
            ASSERT_EQ(kids.size(), c.kids.size()) << c.count;
            for (size_t i = 0; i < kids.size(); ++i) {
                const std::string& kid = b.objects[kids[i]];
                if (c.grandKids == 0) {
                    EXPECT_EQ(LeafNames(b, kid).size(), c.kids[i]);
                } else {
                    std::vector<long> grand = References(kid, "/Kids [");
                    ASSERT_EQ(grand.size(), c.grandKids);
                    // Only the first and third leaves of each middle node are checked: 10 and 5
                    // names.
                    EXPECT_EQ(LeafNames(b, b.objects[grand[0]]).size(), 10u);
                    EXPECT_EQ(LeafNames(b, b.objects[grand[2]]).size(), 5u);
                }
            }
        }
        EXPECT_TRUE(QpdfCheck(b.path)) << c.count;
        EXPECT_EQ(PdfDests(b.path).size(), static_cast<size_t>(c.count));
    }
    // With no destinations neither /Names nor /Dests is written.
    TempDir dir;
    Built zero = BuildWithDests(dir, 0);
    ASSERT_TRUE(zero.ok);
    EXPECT_EQ(zero.section.find("/Names"), std::string::npos);
    EXPECT_EQ(zero.section.find("/Dests"), std::string::npos);
}

TEST(PdfStructure, OutlineCountsAndLinks)
{
    TempDir dir;
    Built b = Build(
        dir, {800, 800},
        [](cairo_surface_t* s, cairo_t*, size_t page) {
            if (page == 1)
                pdf_surface_add_named_dest(s, "second", 6, 1, 0, 0);
        },
        [](cairo_surface_t* s) {
            PdfOutlineNode* root = pdf_surface_create_outline_root(s);
            // The per-page callback added "second" on page index 1, so find_named_dest returns
            // that destination here for the outline item.
            PdfOutlineNode* one = pdf_surface_create_outline_item(s, "One", 3, pdf_surface_create_dest(s, 0, 0, 0));
            PdfOutlineNode* two =
                pdf_surface_create_outline_item(s, "Two", 3, pdf_surface_find_named_dest(s, "second"));
            PdfOutlineNode* twoA =
                pdf_surface_create_outline_item(s, "Two A", 5, pdf_surface_create_dest(s, 1, 0, 100));
            PdfOutlineNode* twoB = pdf_surface_create_outline_item(s, "Two B", 5, pdf_surface_create_dest(s, 0, 0, 0));
            PdfOutlineNode* three = pdf_surface_create_outline_item(s, "Three", 5, nullptr);
            pdf_outline_set_first_child(root, one);
            pdf_outline_set_next(one, two);
            pdf_outline_set_next(two, three);
            pdf_outline_set_first_child(two, twoA);
            pdf_outline_set_next(twoA, twoB);
            pdf_surface_set_outline_root(s, root);
        });
    ASSERT_TRUE(b.ok);
    std::string report;
    ASSERT_TRUE(QpdfCheck(b.path, &report)) << report;
    std::string why;
    // Checks the byte offsets in the file's last cross-reference section against the objects they
    // point to.
    EXPECT_TRUE(CheckLastXrefSection(ReadWholeFile(b.path), &why)) << why;
    std::map<std::string, std::string> byTitle;
    std::string outlines;
    for (const auto& [number, text] : b.objects) {
        if (text.find("/Type /Outlines") != std::string::npos)
            outlines = text;
        std::smatch m;
        // Items are keyed by the hex of their UTF-16 title: "One" is 004f 006e 0065.
        if (std::regex_search(text, m, std::regex("/Title <feff([0-9a-f]*)>")))
            byTitle[m[1]] = text;
    }
    // The root counts its three top-level items; Two's children are not added.
    EXPECT_NE(outlines.find("/Count 3\n"), std::string::npos);
    const std::string one = byTitle["004f006e0065"], two = byTitle["00540077006f"],
                      three = byTitle["00540068007200650065"];
    // A negative count marks Two as closed with two descendants.
    EXPECT_NE(two.find("/Count -2\n"), std::string::npos);
    EXPECT_NE(two.find("/First "), std::string::npos);
    for (const std::string& item : {one, three}) {
        EXPECT_EQ(item.find("/Count"), std::string::npos);
        EXPECT_EQ(item.find("/First"), std::string::npos);
        EXPECT_EQ(item.find("/Last"), std::string::npos);
    }
    // An item made with a null destination gets no /Dest.
    EXPECT_EQ(three.find("/Dest"), std::string::npos);
    auto entries = PdfOutline(b.path);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].title, "One");
    EXPECT_EQ(entries[1].title, "Two");
    EXPECT_EQ(entries[1].page, 2);
    EXPECT_EQ(entries[2].title, "Two A");
    EXPECT_EQ(entries[2].depth, 1);
    EXPECT_EQ(entries[2].page, 2);
    // Two B targets document index 0, which is the first page.
    EXPECT_EQ(entries[3].page, 1);
    EXPECT_EQ(entries[4].title, "Three");
}

// A range that does not start at the first page: destinations follow the written pages' document indexes.
TEST(PdfStructure, DestinationsResolveThroughDocumentIndexes)
{
    TempDir dir;
    // Pages are document indexes 2, 3 and 4, so index 3 is the second written page and index 4 the
    // third.
    Built b = Build(
        dir, {1056, 1056, 792},
        [](cairo_surface_t* s, cairo_t*, size_t page) {
            if (page == 1)
                pdf_surface_add_named_dest(s, "four", 4, 3, 0, 0);
            if (page == 2)
                pdf_surface_add_named_dest(s, "unwritten", 9, 0, 0, 0);
        },
        [](cairo_surface_t* s) {
            PdfOutlineNode* root = pdf_surface_create_outline_root(s);
            PdfOutlineNode* toFour = pdf_surface_create_outline_item(s, "to 4", 4, pdf_surface_create_dest(s, 3, 0, 0));
            PdfOutlineNode* toFirst =
                pdf_surface_create_outline_item(s, "to 1", 4, pdf_surface_create_dest(s, 0, 0, 0));
            PdfOutlineNode* toFive = pdf_surface_create_outline_item(s, "to 5", 4, pdf_surface_create_dest(s, 4, 0, 0));
            pdf_outline_set_first_child(root, toFour);
            pdf_outline_set_next(toFour, toFirst);
            pdf_outline_set_next(toFirst, toFive);
            pdf_surface_set_outline_root(s, root);
        },
        {2, 3, 4});
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(QpdfCheck(b.path));
    std::map<std::string, int> pageOf;
    for (const auto& d : PdfDests(b.path))
        pageOf[d.name] = d.page;
    EXPECT_EQ(pageOf["four"], 2);
    EXPECT_EQ(pageOf["unwritten"], 1); // fallback: the first written page
    auto entries = PdfOutline(b.path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].page, 2);
    EXPECT_EQ(entries[1].page, 0); // document page 1 was not written: no /Dest
    EXPECT_EQ(entries[2].page, 3);
    // Flipped with the target page's height (1056), not the last page's (792).
    EXPECT_NE(b.section.find("/XYZ 0 1056 0]"), std::string::npos);
    EXPECT_NE(b.section.find("/XYZ 0 792 0]"), std::string::npos);
}

TEST(PdfStructure, HostileTextsStayIntact)
{
    // 64 KiB of 'x' with a parenthesis, a backslash and a newline inside, used as both a URI and a
    // title.
    std::string big(64 * 1024, 'x');
    big[100] = '(';
    big[200] = '\\';
    big[300] = '\n';
    TempDir dir;
    Built b = Build(
        dir, {800},
        [&](cairo_surface_t* s, cairo_t*, size_t) {
            pdf_surface_add_named_dest(s, "it's (a) \\name\r\n", 16, 0, 0, 0);
            pdf_surface_add_link(s, big.data(), big.size(), nullptr, 0, PdfLinkURI, 0, 0, 10, 10);
        },
        [&](cairo_surface_t* s) {
            pdf_surface_set_info_entry(s, big.data(), big.size(), PdfInfoTitle);
            pdf_surface_set_info_entry(s, "\xC3\x28", 2, PdfInfoSubject);
        });
    ASSERT_TRUE(b.ok);
    std::string report;
    EXPECT_TRUE(QpdfCheck(b.path, &report)) << report;
    std::string json = QpdfJson(b.path);
    EXPECT_NE(json.find("it's (a) \\\\name\\r\\n"), std::string::npos);
    auto dests = PdfDests(b.path);
    ASSERT_EQ(dests.size(), 1u);
    EXPECT_EQ(dests[0].name, "it's (a) \\name\r\n");
    // The 64 KiB title as 65536 UTF-16 code units.
    EXPECT_NE(InfoObject(b).find("/Title <feff" +
                  std::string(4 * 100, '0')
                      .replace(0, 400,
                          [] {
                              // Builds "0078" a hundred times: the first hundred 'x' characters,
                              // followed by the '(' at index 100 as 0028.
                              std::string x;
                              for (int i = 0; i < 100; ++i)
                                  x += "0078";
                              return x;
                          }()) +
                  "0028"),
        std::string::npos);
    // C3 followed by '(' is invalid UTF-8, so the Subject is left empty.
    EXPECT_NE(InfoObject(b).find("/Subject <feff>\n"), std::string::npos);
}

TEST(PdfStructure, LargeStructuresFinish)
{
    TempDir dir;
    // The names are added from n100000 down to n1, so the tree must sort the whole input. The
    // outline has 100000 top-level items, with a chain 10000 deep under the last one.
    constexpr int kMany = 100000, kDeep = 10000;
    Built b = Build(
        dir, {800},
        [](cairo_surface_t* s, cairo_t*, size_t) {
            for (int i = kMany; i > 0; --i) {
                std::string name = std::to_string(i);
                name.insert(name.begin(), 'n'); // not "n" + ...: g++ 12 warns falsely (-Wrestrict)
                pdf_surface_add_named_dest(s, name.data(), name.size(), 0, 0, 0);
            }
        },
        [](cairo_surface_t* s) {
            PdfOutlineNode* root = pdf_surface_create_outline_root(s);
            PdfOutlineNode* prev = nullptr;
            for (int i = 0; i < kMany; ++i) {
                PdfOutlineNode* item = pdf_surface_create_outline_item(s, "s", 1, pdf_surface_create_dest(s, 0, 0, 0));
                if (prev)
                    pdf_outline_set_next(prev, item);
                else
                    pdf_outline_set_first_child(root, item);
                prev = item;
            }
            // Each deep item becomes the only child of the one before it and points at "n1".
            PdfOutlineNode* parent = prev;
            for (int i = 0; i < kDeep; ++i) {
                PdfOutlineNode* item = pdf_surface_create_outline_item(s, "d", 1, pdf_surface_find_named_dest(s, "n1"));
                pdf_outline_set_first_child(parent, item);
                parent = item;
            }
            pdf_surface_set_outline_root(s, root);
        });
    ASSERT_TRUE(b.ok);
    // A /Count of 100000 appears for the 100000 top-level items.
    EXPECT_NE(b.section.find("/Count 100000\n"), std::string::npos);
    // qpdf --check takes most of a minute on 300000 objects; the offsets are checked here and the readers
    // open the file.
    std::string why;
    EXPECT_TRUE(CheckLastXrefSection(ReadWholeFile(b.path), &why)) << why;
    EXPECT_EQ(PdfInfo(b.path)["Pages"], "1");
}

// The working arrays of a finished document are handed to the next: documents of other sizes in between
// leave a document's structure as it was, and each file's offsets hold.
TEST(PdfStructure, DocumentsOneAfterAnotherKeepTheirStructure)
{
    // Each document adds `count` named destinations, from n`count` down to n1, each with y = i %
    // 700. Each one is also a top-level outline item.
    auto make = [](const TempDir& dir, int count) {
        return Build(dir, {800}, nullptr, [count](cairo_surface_t* s) {
            PdfOutlineNode* root = pdf_surface_create_outline_root(s);
            PdfOutlineNode* prev = nullptr;
            for (int i = count; i > 0; --i) {
                std::string name = std::to_string(i);
                name.insert(name.begin(), 'n');
                // The returned destination is used directly as the outline item's target.
                PdfDestination* dest = pdf_surface_add_named_dest(s, name.data(), name.size(), 0, i % 700, 0);
                PdfOutlineNode* item = pdf_surface_create_outline_item(s, name.data(), name.size(), dest);
                if (prev)
                    pdf_outline_set_next(prev, item);
                else
                    pdf_outline_set_first_child(root, item);
                prev = item;
            }
            pdf_surface_set_outline_root(s, root);
        });
    };
    std::vector<std::string> sections;
    // 3000 and 30000 each come round twice with other sizes between them.
    for (int count : {3000, 30000, 3000, 500, 30000}) {
        TempDir dir;
        Built b = make(dir, count);
        ASSERT_TRUE(b.ok) << count;
        std::string why;
        EXPECT_TRUE(CheckLastXrefSection(ReadWholeFile(b.path), &why)) << count << ": " << why;
        EXPECT_NE(b.section.find("/Count " + std::to_string(count) + "\n"), std::string::npos) << count;
        sections.push_back(b.section);
    }
    // Byte-for-byte equal sections show that the earlier, larger or smaller documents left nothing
    // behind in later ones.
    EXPECT_EQ(sections[0], sections[2]);
    EXPECT_EQ(sections[1], sections[4]);
}

TEST(PdfStructure, FailedAppendLeavesCairosFile)
{
    TempDir dir;
    // Forces the append to fail for this build; the value -1 below turns it off again so the later
    // tests are unaffected.
    SetPdfAppendFailureForTesting(100);
    Built b = Build(
        dir, {800},
        [](cairo_surface_t* s, cairo_t*, size_t) {
            pdf_surface_add_link(s, "http://x", 8, nullptr, 0, PdfLinkURI, 0, 0, 10, 10);
            pdf_surface_add_named_dest(s, "a", 1, 0, 0, 0);
        },
        nullptr);
    SetPdfAppendFailureForTesting(-1);
    EXPECT_FALSE(b.ok);
    EXPECT_TRUE(b.section.empty());
    std::string all = ReadWholeFile(b.path);
    // A single startxref and a final %%EOF mean the file is cairo's own, with nothing appended
    // after it.
    EXPECT_EQ(all.find("startxref"), all.rfind("startxref"));
    EXPECT_EQ(all.substr(all.size() - 6), "%%EOF\n");
    EXPECT_TRUE(QpdfCheck(b.path));
    EXPECT_EQ(PdfInfo(b.path)["Pages"], "1");
}

TEST(PdfStructure, WriteErrorsAreReported)
{
    // Writes to /dev/full fail with no space left, so finishing must report the error.
    cairo_surface_t* full = CreatePdfSurfaceAtPath("/dev/full", 100, 100);
    ASSERT_NE(full, nullptr);
    cairo_t* cr = cairo_create(full);
    pdf_surface_show_page(cr, full, 0);
    cairo_destroy(cr);
    // Page shows are not checked here; only finish's result carries the write failure.
    EXPECT_FALSE(pdf_surface_finish(full));
    cairo_surface_destroy(full);

    // No descriptor, no surface.
    EXPECT_EQ(pdf_surface_create(-1, "none", 100, 100), nullptr);
}

TEST(PdfStructure, DiscardClosesTheFileAndLeavesItToItsOwner)
{
    TempDir dir;
    std::filesystem::path old = dir.WriteFile("old.pdf", "keep");
    const int fd = ::open(old.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The surface takes the descriptor; `old` names the file that discard must leave in place.
    cairo_surface_t* s = pdf_surface_create(fd, old.c_str(), 100, 100);
    ASSERT_NE(s, nullptr);
    pdf_surface_discard(s);
    cairo_surface_destroy(s);
    // The owner's file stays; the descriptor is closed.
    EXPECT_TRUE(std::filesystem::exists(old));
    errno = 0;
    // fcntl on a closed descriptor returns -1 and sets errno to EBADF, which shows discard closed
    // it.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(PdfStructure, SectionIndependentOfLocale)
{
    auto make = [](const TempDir& dir) {
        return Build(
            dir, {800.5},
            [](cairo_surface_t* s, cairo_t*, size_t) {
                // On the 800.5-high page: x0 = 10.25, y0 = 800.5 - 20.5 = 780, x1 = 10.25 + 0.05 =
                // 10.3, y1 = 780 - 3.125 = 776.875.
                pdf_surface_add_link(s, "u", 1, nullptr, 0, PdfLinkURI, 10.25, 20.5, 0.05, 3.125);
                pdf_surface_add_named_dest(s, "n", 1, 0, 1.5, 2.5);
            },
            nullptr);
    };
    TempDir a;
    Built c = make(a);
    // That locale writes a decimal comma, which must not reach the section.
    const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    ASSERT_NE(set, nullptr) << "the de_DE.UTF-8 locale is missing";
    TempDir b;
    Built de = make(b);
    // The locale is restored before the assertions below, so a failure there cannot leave it
    // changed for later tests.
    std::setlocale(LC_ALL, "C");
    ASSERT_TRUE(c.ok && de.ok);
    EXPECT_EQ(c.section, de.section);
    EXPECT_NE(de.section.find("/Rect [10.25 780 10.3 776.875]"), std::string::npos) << de.section;
    // No digit-comma-digit sequence appears anywhere in the section.
    EXPECT_EQ(std::regex_search(de.section, std::regex(R"(\d,\d)")), false);
}
