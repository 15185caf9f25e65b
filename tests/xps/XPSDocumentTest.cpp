/*
 * Checks how XPSDocument walks a package from its start part through the fixed-document sequence,
 * the fixed documents and their pages, and what it reports when that walk fails. Pages, link
 * targets and fixed documents are linked lists joined by next. The helpers flatten them into
 * vectors so one EXPECT_EQ compares a whole list, and OutlineRows flattens the outline tree in
 * pre-order. Most tests build a package with XpsBuilder, open it through OpenXps and compare these
 * lists, error codes and stderr text. Others cover page lookups, page bounds at other resolutions
 * and opening from a file.
 */
#include "TempDir.h"
#include "XDestination.h"
#include "XError.h"
#include "XFont.h"
#include "XPSPage.h"
#include "XpsDocTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Flavor = XpsBuilder::Flavor;

// The defaulted == lets whole vectors of rows be compared in one check.
struct PageRow {
    std::string name;
    int32_t index;
    int32_t width;
    int32_t height;
    bool operator==(const PageRow&) const = default;
};

std::vector<PageRow> Pages(const XPSDocument* document)
{
    std::vector<PageRow> rows;
    for (XPSPage* page = document->pages.get(); page; page = page->next.get())
        rows.push_back({page->name, page->index, page->width, page->height});
    return rows;
}

std::vector<std::pair<std::string, int32_t>> Targets(const XPSDocument* document)
{
    std::vector<std::pair<std::string, int32_t>> rows;
    for (XPSLinkTarget* target = document->linkTargets.get(); target; target = target->next.get())
        rows.emplace_back(target->name, target->pageIndex);
    return rows;
}

// A fixed document without a structure part shows "-", as in "/Documents/1/FixedDocument.fdoc|-".
std::vector<std::string> FixedDocuments(const XPSDocument* document)
{
    std::vector<std::string> rows;
    for (XPSFixedDocument* fixed = document->fixedDocuments.get(); fixed; fixed = fixed->next.get())
        rows.push_back(fixed->partName + "|" + fixed->structurePartName.value_or("-"));
    return rows;
}

// Outline as "depth:title:kind:page" rows in pre-order.
std::vector<std::string> OutlineRows(const XOutlineItem* head)
{
    std::vector<std::string> rows;
    // The child is pushed after the next sibling, so it is popped first and a whole subtree is
    // listed before its siblings. Cover with children Introduction and Chapter 1, then Appendix,
    // gives rows at depths 0, 1, 1, 0.
    std::vector<std::pair<const XOutlineItem*, int>> stack;
    if (head)
        stack.emplace_back(head, 0);
    while (!stack.empty()) {
        auto [item, depth] = stack.back();
        stack.pop_back();
        const auto* go = static_cast<const XGotoDestination*>(item->destination.get());
        rows.push_back(std::to_string(depth) + ":" + item->title.get() + ":" + std::to_string(go->kind) + ":" +
            std::to_string(go->page));
        if (item->nextSibling)
            stack.emplace_back(item->nextSibling.get(), depth);
        if (item->firstChild)
            stack.emplace_back(item->firstChild.get(), depth + 1);
    }
    return rows;
}

} // namespace

TEST(XpsDocument, XpsAndOpenXpsTwinsGiveTheSameLists)
{
    auto xps = OpenXps(XpsBuilder::SampleTwoDocuments(Flavor::XPS));
    auto oxps = OpenXps(XpsBuilder::SampleTwoDocuments(Flavor::OpenXPS));
    ASSERT_TRUE(xps->opened);
    ASSERT_TRUE(oxps->opened);
    xps->document->LoadOutline();
    oxps->document->LoadOutline();

    // Indices run across fixed documents, so the first page of the second document is index 2. The
    // second page reads 0 by 0 here; once loaded it reads 793 by 1122, as
    // PartsInEveryEncodingAndStorage shows.
    std::vector<PageRow> expectedPages = {{"/Documents/1/Pages/1.fpage", 0, 816, 1056},
        {"/Documents/1/Pages/2.fpage", 1, 0, 0}, {"/Documents/2/Pages/1.fpage", 2, 1056, 816}};
    EXPECT_EQ(Pages(xps->document.get()), expectedPages);
    EXPECT_EQ(Pages(oxps->document.get()), expectedPages);
    std::vector<std::pair<std::string, int32_t>> expectedTargets = {
        {"Cover", 0}, {"Intro", 0}, {"Chapter1", 1}, {"Appendix", 2}};
    EXPECT_EQ(Targets(xps->document.get()), expectedTargets);
    EXPECT_EQ(Targets(oxps->document.get()), expectedTargets);
    std::vector<std::string> expectedDocuments = {
        "/Documents/1/FixedDocument.fdoc|/Documents/1/Structure/DocStructure.struct",
        "/Documents/2/FixedDocument.fdoc|/Documents/2/Structure/DocStructure.struct"};
    EXPECT_EQ(FixedDocuments(xps->document.get()), expectedDocuments);
    EXPECT_EQ(FixedDocuments(oxps->document.get()), expectedDocuments);
    std::vector<std::string> expectedOutline = {
        "0:Cover:4:0", "1:Introduction:4:0", "1:Chapter 1:4:1", "0:Appendix:4:2", "1:Page 3:1:2"};
    EXPECT_EQ(OutlineRows(xps->document->outline.get()), expectedOutline);
    EXPECT_EQ(OutlineRows(oxps->document->outline.get()), expectedOutline);
}

TEST(XpsDocument, MissingStartPartFailsWith108)
{
    struct Case {
        const char* what;
        bool relationship;
        bool relsPart;
    };
    // A start relationship missing from /_rels/.rels, and a package with no /_rels/.rels at all,
    // both give -108 and the same one-line message.
    for (const Case& c : {Case{"no start relationship", false, true}, Case{"no /_rels/.rels", true, false}}) {
        SCOPED_TRACE(c.what);
        XpsBuilder builder = XpsBuilder::SampleOnePage(Flavor::XPS);
        builder.SetStartRelationship(c.relationship);
        builder.Options("/_rels/.rels").omit = !c.relsPart;
        testing::internal::CaptureStderr();
        auto opened = OpenXps(builder);
        std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(opened->opened);
        EXPECT_EQ(opened->document->lastError(), -108);
        EXPECT_EQ(messages, "cannot find fixed document sequence start part (code -108)\n");
    }
}

TEST(XpsDocument, WalkFailuresReportTheirPlace)
{
    struct Case {
        const char* what;
        const char* part;
        int32_t code;
        const char* messageEnd;
    };
    const Case cases[] = {
        {"malformed FixedDocument", "/Documents/1/FixedDocument.fdoc", -111,
            "error processing fixed document (code -111)\n"},
        {"malformed FixedDocument rels", "/Documents/1/_rels/FixedDocument.fdoc.rels", -111,
            "Cannot process FixedDocument rels part (code -111)\n"},
        {"malformed sequence", "/FixedDocumentSequence.fdseq", -111, "the package cannot be read (code -111)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XpsBuilder builder = XpsBuilder::SampleTwoDocuments(Flavor::XPS);
        // The same unfinished XML goes into a different part each time. Only the tail of stderr is
        // compared, so earlier lines are allowed.
        builder.Override(c.part, "<Relationships><Relationship Target=\"x\"");
        testing::internal::CaptureStderr();
        auto opened = OpenXps(builder);
        std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(opened->opened);
        EXPECT_EQ(opened->document->lastError(), c.code);
        ASSERT_GE(messages.size(), std::string(c.messageEnd).size()) << messages;
        EXPECT_EQ(messages.substr(messages.size() - std::string(c.messageEnd).size()), c.messageEnd) << messages;
    }
}

TEST(XpsDocument, WalkRules)
{
    // Duplicate PageContent: one page, and the LinkTargets inside the duplicate belong to the page appended
    // last before it. A LinkTarget before the first page is dropped.
    XpsBuilder builder;
    auto& document = builder.AddDocument();
    // This LinkTarget sits before any PageContent, so there is no page to hold it and it is
    // dropped.
    document.before = "<PageContent.LinkTargets><LinkTarget Name=\"Early\"/></PageContent.LinkTargets>";
    // "816.96" becomes 816: the value is cut, not rounded.
    builder.AddPage(document).contentWidth = "816.96";
    // A height beyond the int32 range is clamped to 2147483647.
    builder.AddPage(document).contentHeight = "99999999999";
    // Page 2's width is replaced with -5, which is kept as is rather than raised to 0.
    document.pages[1].contentWidth = "-5";
    // The duplicate PageContent points at Pages/1.fpage again, so no third page is made. Its Dup
    // target takes the index of the last page appended, 1, not page 1's index 0.
    document.after = "<PageContent Source=\"Pages/1.fpage\"><PageContent.LinkTargets><LinkTarget Name=\"Dup\"/>"
                     "</PageContent.LinkTargets></PageContent>";
    auto opened = OpenXps(builder);
    ASSERT_TRUE(opened->opened);
    EXPECT_EQ(Pages(opened->document.get()),
        (std::vector<PageRow>{
            {"/Documents/1/Pages/1.fpage", 0, 816, 0}, {"/Documents/1/Pages/2.fpage", 1, -5, 2147483647}}));
    EXPECT_EQ(Targets(opened->document.get()), (std::vector<std::pair<std::string, int32_t>>{{"Dup", 1}}));
}

TEST(XpsDocument, SecondFixedDocumentContinuesTheIndexAndMissingPartsAreSkipped)
{
    XpsBuilder builder;
    auto& first = builder.AddDocument();
    builder.AddPage(first);
    builder.AddPage(first);
    auto& missing = builder.AddDocument();
    builder.AddPage(missing);
    auto& third = builder.AddDocument();
    builder.AddPage(third).linkTargets = {"T"};
    // Document 2's part is left out of the package, so it is listed but adds no pages. The
    // sequence also names a part that does not exist and a reference with no Source; only the
    // first of these two is listed.
    builder.Options("/Documents/2/FixedDocument.fdoc").omit = true;
    builder.sequenceExtra() = "<DocumentReference Source=\"/Documents/9/Nowhere.fdoc\"/><DocumentReference/>";
    auto opened = OpenXps(builder);
    ASSERT_TRUE(opened->opened);
    EXPECT_EQ(FixedDocuments(opened->document.get()),
        (std::vector<std::string>{"/Documents/1/FixedDocument.fdoc|-", "/Documents/2/FixedDocument.fdoc|-",
            "/Documents/3/FixedDocument.fdoc|-", "/Documents/9/Nowhere.fdoc|-"}));
    ASSERT_EQ(opened->document->pageCount, 3);
    EXPECT_EQ(Pages(opened->document.get())[2].name, "/Documents/3/Pages/1.fpage");
    // The page of document 3 takes index 2 because document 2 contributed no pages.
    EXPECT_EQ(Pages(opened->document.get())[2].index, 2);
    EXPECT_EQ(Targets(opened->document.get()), (std::vector<std::pair<std::string, int32_t>>{{"T", 2}}));
}

TEST(XpsDocument, EmptySequenceOpensWithoutPages)
{
    XpsBuilder builder;
    auto opened = OpenXps(builder);
    EXPECT_TRUE(opened->opened);
    EXPECT_EQ(opened->document->lastError(), 0);
    EXPECT_EQ(opened->document->pageCount, 0);
    EXPECT_EQ(opened->document->pages, nullptr);
    // With no pages even index 0 is out of range, so PageAt throws.
    EXPECT_THROW(opened->document->PageAt(0), XError);
}

// Mend: FixedDocuments are deduplicated by ASCII-folded name, as parts are found without regard to case.
TEST(XpsDocument, SelfAndCaseVariantReferencesWalkEachFixedDocumentOnce)
{
    XpsBuilder builder;
    auto& first = builder.AddDocument();
    builder.AddPage(first).linkTargets = {"A"};
    // Document 1 references itself by a relative name, then itself in another case, then document
    // 2. Document 2 references document 1 and itself in upper case. Each is still walked once,
    // giving two documents and two pages.
    first.after = "<DocumentReference Source=\"FixedDocument.fdoc\"/>"
                  "<DocumentReference Source=\"/documents/1/FIXEDDOCUMENT.FDOC\"/>"
                  "<DocumentReference Source=\"../2/FixedDocument.fdoc\"/>";
    auto& second = builder.AddDocument();
    builder.AddPage(second).linkTargets = {"B"};
    second.after = "<DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\"/>"
                   "<DocumentReference Source=\"/DOCUMENTS/2/fixeddocument.fdoc\"/>";
    auto opened = OpenXps(builder);
    ASSERT_TRUE(opened->opened);
    EXPECT_EQ(FixedDocuments(opened->document.get()),
        (std::vector<std::string>{"/Documents/1/FixedDocument.fdoc|-", "/Documents/2/FixedDocument.fdoc|-"}));
    EXPECT_EQ(Targets(opened->document.get()), (std::vector<std::pair<std::string, int32_t>>{{"A", 0}, {"B", 1}}));
    EXPECT_EQ(opened->document->pageCount, 2);
}

TEST(XpsDocument, PartsInEveryEncodingAndStorage)
{
    struct Case {
        const char* what;
        XpsBuilder::PartOptions options;
    };
    const Case cases[] = {
        {"stored", {0, XpsBuilder::Encoding::UTF8, 0, false}},
        {"UTF-16LE", {8, XpsBuilder::Encoding::UTF16LE, 0, false}},
        {"UTF-16BE stored", {0, XpsBuilder::Encoding::UTF16BE, 0, false}},
        {"interleaved", {8, XpsBuilder::Encoding::UTF8, 3, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XpsBuilder builder = XpsBuilder::SampleTwoDocuments(Flavor::XPS);
        builder.DefaultOptions() = c.options;
        // The content-types part keeps the default options, so only the other parts take the
        // case's encoding and storage.
        builder.Options("/[Content_Types].xml") = XpsBuilder::PartOptions{};
        auto opened = OpenXps(builder);
        ASSERT_TRUE(opened->opened);
        EXPECT_EQ(opened->document->pageCount, 3);
        EXPECT_EQ(Targets(opened->document.get()).size(), 4u);
        // Loading page 2 reads its size from the page markup, turning the 0 by 0 from the walk
        // into 793 by 1122.
        GetPageByIndex(opened->document.get(), 1);
        EXPECT_EQ(opened->document->pages->next->width, 793);
        EXPECT_EQ(opened->document->pages->next->height, 1122);
    }
}

TEST(XpsDocument, PageLookups)
{
    auto opened = OpenXps(XpsBuilder::SampleTwoDocuments(Flavor::XPS));
    ASSERT_TRUE(opened->opened);
    XPSDocument* document = opened->document.get();
    // An index past the end, a negative index and the largest int32 all throw -160, and a failed
    // lookup leaves currentPage null.
    for (int32_t index : {3, -1, 2147483647}) {
        try {
            GetPageByIndex(document, index);
            ADD_FAILURE() << index;
        } catch (const XError& error) {
            EXPECT_EQ(error.code, -160);
        }
    }
    EXPECT_EQ(document->currentPage, nullptr);
    XPSPage* last = document->PageAt(2);
    EXPECT_EQ(last->name, "/Documents/2/Pages/1.fpage");
    EXPECT_EQ(last->tree, nullptr); // PageAt does not load
    EXPECT_EQ(XPSPage::Find(document->pages.get(), "/Documents/2/Pages/1.fpage"), last);
    // Page lookup compares names exactly, so a lower-case variant is not found, unlike the
    // deduplication of fixed documents.
    EXPECT_EQ(XPSPage::Find(document->pages.get(), "/documents/2/pages/1.fpage"), nullptr);
    EXPECT_EQ(FindFixedDocument(document->fixedDocuments.get(), "/Documents/2/FixedDocument.fdoc"),
        document->fixedDocuments->next.get());
    EXPECT_EQ(FindFixedDocument(document->fixedDocuments.get(), "/Documents/3/FixedDocument.fdoc"), nullptr);
    EXPECT_EQ(FindLinkTarget(document->linkTargets.get(), "Chapter1")->pageIndex, 1);
    // Link-target names are compared with case as well.
    EXPECT_EQ(FindLinkTarget(document->linkTargets.get(), "chapter1"), nullptr);
    // The target name is the text after the last "#", so "a#b#Chapter1" finds Chapter1. With no
    // "#", as in "Chapter1", the result is -1.
    EXPECT_EQ(document->FindLinkTargetPage("../1/FixedDocument.fdoc#Appendix"), 2);
    EXPECT_EQ(document->FindLinkTargetPage("a#b#Chapter1"), 1);
    EXPECT_EQ(document->FindLinkTargetPage("Chapter1"), -1);
    EXPECT_EQ(document->FindLinkTargetPage("#Nothing"), -1);
    // The lookup over a chain that compares names with the text from the last "#" on.
    XPSLinkTarget chain;
    // The stored name here includes the "#", so it matches the whole fragment "#Here". A miss
    // gives 0 rather than the -1 of FindLinkTargetPage.
    chain.SetName("#Here");
    chain.pageIndex = 7;
    EXPECT_EQ(FindLinkTargetPageByFragment(&chain, "doc.fdoc#Here"), 7);
    EXPECT_EQ(FindLinkTargetPageByFragment(&chain, "doc.fdoc#There"), 0);
    GetPageByIndex(document, 0);
    XRect bounds = GetPageBounds(document->currentPage);
    EXPECT_EQ(bounds.x2, 816);
    // Bounds scale by resolution over 96: 816 × 192 / 96 = 1632, and the height doubles from 1056
    // to 2112.
    document->SetResolution(192);
    bounds = GetPageBounds(document->currentPage);
    EXPECT_EQ(bounds.x2, 1632);
    EXPECT_EQ(bounds.y2, 2112);
}

TEST(XpsDocument, PageBoundsFromTheStartTag)
{
    struct Case {
        const char* what;
        std::string markup;
        XpsBuilder::Encoding encoding;
        double width;
        double height;
    };
    // Bounds come from the FixedPage start tag at resolution 192, so sizes double: 816.5 gives
    // 1633. Attributes may come in either order, and the tag may be UTF-16 in either byte order.
    // An infinite width gives 0, while a negative height stays negative (-3 gives -6). No
    // FixedPage, a tag with no end, missing attributes or a longer element name all give 0 by 0.
    const Case cases[] = {
        {"UTF-8", "<FixedPage Width=\"816.5\" Height=\"1056\"><Path/></FixedPage>", XpsBuilder::Encoding::UTF8, 1633,
            2112},
        {"UTF-16LE", "<?xml version=\"1.0\" encoding=\"utf-16\"?><FixedPage Height=\"10\" Width=\"20\"/>",
            XpsBuilder::Encoding::UTF16LE, 40, 20},
        {"UTF-16BE", "<FixedPage Width=\"1\" Height=\"2\"></FixedPage>", XpsBuilder::Encoding::UTF16BE, 2, 4},
        {"no FixedPage", "<Canvas Width=\"5\" Height=\"5\"/>", XpsBuilder::Encoding::UTF8, 0, 0},
        {"infinite width", "<FixedPage Width=\"1e999\" Height=\"-3\"/>", XpsBuilder::Encoding::UTF8, 0, -6},
        {"no end of tag", "<FixedPage Width=\"1\"", XpsBuilder::Encoding::UTF8, 0, 0},
        {"missing attributes", "<FixedPage>", XpsBuilder::Encoding::UTF8, 0, 0},
        {"prefixed lookalike", "<FixedPageX Width=\"4\" Height=\"4\"/>", XpsBuilder::Encoding::UTF8, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XpsBuilder builder = XpsBuilder::SampleOnePage(Flavor::XPS);
        builder.Override("/Documents/1/Pages/1.fpage", c.markup);
        builder.Options("/Documents/1/Pages/1.fpage").encoding = c.encoding;
        auto opened = OpenXps(builder);
        ASSERT_TRUE(opened->opened);
        opened->document->SetResolution(192);
        XRect bounds = opened->document->GetPageBoundsByIndex(0);
        EXPECT_EQ(bounds.x1, 0);
        EXPECT_EQ(bounds.y1, 0);
        EXPECT_EQ(bounds.x2, c.width);
        EXPECT_EQ(bounds.y2, c.height);
        EXPECT_TRUE(std::isfinite(bounds.x2));
    }
}

TEST(XpsDocument, OpenFromFileAndItsFailures)
{
    TempDir dir;
    std::string bytes = XpsBuilder::SampleTwoDocuments(Flavor::OpenXPS).bytes();
    auto file = dir.WriteFile("sample.oxps", bytes);
    XPSDocument document;
    EXPECT_TRUE(document.Open(file));
    EXPECT_EQ(document.pageCount, 3);
    EXPECT_EQ(document.path, file.string());

    XPSDocument empty;
    EXPECT_FALSE(empty.Open(std::filesystem::path()));
    XPSDocument noStream;
    EXPECT_FALSE(noStream.OpenStream(nullptr));

    // Stderr is captured around the failing opens only, so their messages stay out of the test
    // output.
    testing::internal::CaptureStderr();
    XPSDocument missing;
    EXPECT_FALSE(missing.Open(dir.path() / "missing.xps"));
    EXPECT_EQ(missing.lastError(), -101);
    auto garbage = dir.WriteFile("garbage.xps", std::string(300, 'x'));
    XPSDocument notZip;
    EXPECT_FALSE(notZip.Open(garbage));
    EXPECT_EQ(notZip.lastError(), -97); // no end record: not a ZIP file at all
    testing::internal::GetCapturedStderr();

    // Constructing with a path only stores it in sourceURL, with resolution 96 and quality 1.0.
    // SetImageCompression sets both the mode and the quality.
    XPSDocument uncalled(file);
    EXPECT_EQ(uncalled.sourceURL, file);
    EXPECT_EQ(uncalled.resolution, 96.0);
    EXPECT_EQ(uncalled.imageQuality, 1.0);
    uncalled.SetImageCompression(2, 0.5);
    EXPECT_EQ(uncalled.imageCompression, 2);
    EXPECT_EQ(uncalled.imageQuality, 0.5);
    XProgressInfo progress;
    uncalled.SetProgressInfo(&progress);
    EXPECT_EQ(uncalled.progress, &progress);
}

TEST(XpsDocument, CyclesTerminate)
{
    XpsBuilder builder;
    auto& first = builder.AddDocument();
    builder.AddPage(first);
    // Documents 1 and 2 reference each other, and the sequence names document 2 once more, yet the
    // walk stops with two documents and two pages.
    first.after = "<DocumentReference Source=\"../2/FixedDocument.fdoc\"/>";
    auto& second = builder.AddDocument();
    builder.AddPage(second);
    second.after = "<DocumentReference Source=\"../1/FixedDocument.fdoc\"/>";
    builder.sequenceExtra() = "<DocumentReference Source=\"/Documents/2/FixedDocument.fdoc\"/>";
    auto opened = OpenXps(builder);
    ASSERT_TRUE(opened->opened);
    EXPECT_EQ(FixedDocuments(opened->document.get()).size(), 2u);
    EXPECT_EQ(opened->document->pageCount, 2);
}

TEST(XpsDocument, DestructorFreesTheFontCacheChain)
{
    // Leak checking (ASan) fails the run when the document leaves its font cache behind.
    auto document = std::make_unique<XPSDocument>();
    // Two cache entries are linked by next, and the document holds only the head. Destroying the
    // document must therefore walk the whole chain for the leak check to pass.
    document->fontCache = new XFontCache();
    document->fontCache->name = XFontCache::CopyString("/Resources/a.odttf");
    document->fontCache->next = new XFontCache();
    document.reset();
    EXPECT_EQ(document, nullptr);
}
