/*
 * Converts generated XPS packages to PDF and checks the results: page sizes, page ranges and
 * progress, rejected settings, document information, named destinations, outline export, the
 * command-line tool, and two conversions running at once. Each test builds a package with
 * XpsBuilder. The Convert helper writes that package into a TempDir, points the settings at it,
 * lets a test lambda override any field, and calls ConvertXPSDocument. ConvertXPSDocument writes
 * values back into the settings, so Convert returns them with the result for the tests to inspect.
 */
#include "xps/VellumaxConversionSettings.h"

#include "PdfReaders.h"
#include "TempDir.h"
#include "XpsBuilder.h"

#include "XDestination.h"
#include "XPSDocument.h"
#include "XProgressInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A red square from 10,10 to 200,200. It lies inside both page sizes used here, so every page has
// visible content for the PDF checks.
const char* kSquare = "<Path Data=\"M 10,10 L 200,10 200,200 10,200 Z\" Fill=\"#FF0000\" />";

// Three pages 816 x 1056 and one 612 x 792.
XpsBuilder FourPages()
{
    XpsBuilder b;
    auto& doc = b.AddDocument();
    for (int i = 0; i < 3; ++i)
        b.AddPage(doc, kSquare);
    // The fourth page gets its own size, so a test can tell it from the first three by its
    // dimensions alone.
    auto& last = b.AddPage(doc, kSquare);
    last.width = "612";
    last.height = "792";
    return b;
}

// Holds the result flag, the output path and the settings as they are after the call. Those
// settings carry the written-back start page, end page and failed-page count.
struct Conversion {
    bool ok = false;
    std::filesystem::path out;
    VellumaxConversionSettings settings;
};

// The adjust callback runs after the source and destination are set, so it may replace either one,
// as the failure tests do with the destination.
Conversion Convert(
    const TempDir& dir, const XpsBuilder& b, std::function<void(VellumaxConversionSettings&)> adjust = nullptr)
{
    Conversion r;
    std::filesystem::path in = dir / "in.xps";
    b.writeTo(in);
    r.out = dir / "out.pdf";
    r.settings.sourceURL = in;
    r.settings.destinationURL = r.out;
    if (adjust)
        adjust(r.settings);
    r.ok = ConvertXPSDocument(&r.settings, nullptr);
    return r;
}

} // namespace

TEST(XPSConversion, PageSizesFollowTheResolution)
{
    TempDir dir;
    Conversion r = Convert(dir, FourPages());
    ASSERT_TRUE(r.ok);
    std::string report;
    EXPECT_TRUE(QpdfCheck(r.out, &report)) << report;
    auto sizes = PdfPageSizes(r.out);
    ASSERT_EQ(sizes.size(), 4u);
    // At the default resolution the PDF page matches the page's own units: 816 x 1056 for the
    // first page and 612 x 792 for the fourth.
    EXPECT_EQ(sizes[0], std::make_pair(816.0, 1056.0));
    EXPECT_EQ(sizes[3], std::make_pair(612.0, 792.0));
    TempDir dir72;
    // At resolution 72 the first page comes out as 612 x 792, three quarters of 816 x 1056.
    Conversion r72 = Convert(dir72, FourPages(), [](VellumaxConversionSettings& s) { s.resolution = 72; });
    ASSERT_TRUE(r72.ok);
    EXPECT_EQ(PdfPageSizes(r72.out)[0], std::make_pair(612.0, 792.0));
}

TEST(XPSConversion, RangesWriteBackAndReportProgress)
{
    struct Case {
        int32_t kind;
        int64_t start, end, first, last;
    };
    // Each row holds the range kind, the requested start and end, and the start and end expected
    // back in the settings. On this four-page document, kind 1 with start 7 comes back as 1..1.
    // Kind 2 with 3..99 is clamped to 3..4. Kind 0 comes back as the whole document, 1..4.
    const Case cases[] = {{1, 7, 7, 1, 1}, {2, 3, 99, 3, 4}, {0, 0, 0, 1, 4}};
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<long> log;
        ProgressCallbackInfo callback{[&](long page) { log.push_back(page); }};
        XProgressInfo progress;
        progress.callback = &callback;
        Conversion r = Convert(dir, FourPages(), [&](VellumaxConversionSettings& s) {
            s.pageRangeKind = c.kind;
            s.startPage = c.start;
            s.endPage = c.end;
            s.progress = &progress;
        });
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.settings.startPage, c.first);
        EXPECT_EQ(r.settings.endPage, c.last);
        // The PDF holds last - first + 1 pages, for example 2 for the range 3..4.
        EXPECT_EQ(PdfInfo(r.out)["Pages"], std::to_string(c.last - c.first + 1));
        std::vector<long> expected;
        // Progress is expected for every page from 1 up to the last page of the range, including
        // pages before its start: the 3..4 case logs 1, 2, 3, 4.
        for (long p = 1; p <= c.last; ++p)
            expected.push_back(p);
        EXPECT_EQ(log, expected);
    }
    TempDir dir;
    // A span whose end comes before its start still returns true, but no PDF is written.
    Conversion empty = Convert(dir, FourPages(), [](VellumaxConversionSettings& s) {
        s.pageRangeKind = 2;
        s.startPage = 3;
        s.endPage = 2;
    });
    EXPECT_TRUE(empty.ok);
    EXPECT_FALSE(std::filesystem::exists(empty.out));
}

TEST(XPSConversion, KindsWithoutOutputAndFailures)
{
    // These output kinds are accepted, yet none of them produces a PDF file at the destination.
    for (int32_t kind : {1, 9, -1}) {
        TempDir dir;
        Conversion r = Convert(dir, FourPages(), [kind](VellumaxConversionSettings& s) { s.outputKind = kind; });
        EXPECT_TRUE(r.ok) << kind;
        EXPECT_FALSE(std::filesystem::exists(r.out)) << kind;
    }
    XpsBuilder noWidth;
    // A one-page document whose only page has no width attribute must make the conversion return
    // false.
    noWidth.AddPage(noWidth.AddDocument(), kSquare).width.reset();
    TempDir dir;
    EXPECT_FALSE(Convert(dir, noWidth).ok);
    // Zero, negative, NaN and infinite resolutions are all rejected, and no output file is left
    // behind.
    for (double resolution : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        TempDir d;
        Conversion r =
            Convert(d, FourPages(), [resolution](VellumaxConversionSettings& s) { s.resolution = resolution; });
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(std::filesystem::exists(r.out));
    }
    TempDir d;
    // Three destinations that cannot be written must each be reported as a failure: a file inside
    // a missing folder, the temp folder itself, and /dev/full, where opening succeeds but writes
    // fail.
    EXPECT_FALSE(
        Convert(d, FourPages(), [&](VellumaxConversionSettings& s) { s.destinationURL = d / "no" / "x.pdf"; }).ok);
    EXPECT_FALSE(Convert(d, FourPages(), [&](VellumaxConversionSettings& s) { s.destinationURL = d.path(); }).ok);
    EXPECT_FALSE(Convert(d, FourPages(), [&](VellumaxConversionSettings& s) { s.destinationURL = "/dev/full"; }).ok);
}

// A page without a usable size is a failed page: kept blank with the previous page's size, the others
// converted, the count written back and the result false.
TEST(XPSConversion, PageWithoutSizeIsAFailedPage)
{
    XpsBuilder b;
    auto& doc = b.AddDocument();
    b.AddPage(doc, kSquare);
    // Only the second page gets the unusable width, so failedPageCount must come back as exactly 1
    // while pages 1 and 3 still convert.
    b.AddPage(doc, kSquare).width = "-5";
    b.AddPage(doc, kSquare);
    TempDir dir;
    Conversion r = Convert(dir, b);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.settings.failedPageCount, 1);
    EXPECT_EQ(PdfInfo(r.out)["Pages"], "3");
    EXPECT_TRUE(QpdfCheck(r.out));
}

TEST(XPSConversion, DocumentInformation)
{
    XpsBuilder b = FourPages();
    // A non-ASCII UTF-8 title must come back byte for byte.
    b.AddCoreProperty("dc:title", "A\xC3\xA9");
    b.AddCoreProperty("dc:creator", "Someone");
    b.AddCoreProperty("cp:keywords", "k1 k2");
    TempDir dir;
    // The wall-clock times read around the conversion bracket the timestamp the PDF must carry.
    std::time_t before = std::time(nullptr);
    Conversion r = Convert(dir, b);
    std::time_t after = std::time(nullptr);
    ASSERT_TRUE(r.ok);
    // The -rawdates option asks for the dates as they are stored in the PDF, in the D:...Z form
    // matched below.
    auto info = PdfInfo(r.out, {"-rawdates"});
    EXPECT_EQ(info["Title"], "A\xC3\xA9");
    EXPECT_EQ(info["Creator"], "Someone");
    EXPECT_EQ(info["Producer"], "Quendra PDF Engine v1.0");
    EXPECT_EQ(info["CreationDate"], info["ModDate"]);
    ASSERT_TRUE(std::regex_match(info["CreationDate"], std::regex(R"(^D:\d{14}Z$)")));
    std::tm tm{};
    // The date is parsed after its D: prefix and converted with timegm, which treats it as UTC as
    // the trailing Z says. The result must fall between before and after.
    strptime(info["CreationDate"].c_str() + 2, "%Y%m%d%H%M%S", &tm);
    std::time_t stamp = timegm(&tm);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    TempDir plain;
    Conversion p = Convert(plain, FourPages());
    // Without core properties, the creator falls back to the same string as the producer, and no
    // title entry is written.
    auto defaults = PdfInfo(p.out);
    EXPECT_EQ(defaults["Producer"], "Quendra PDF Engine v1.0");
    EXPECT_EQ(defaults["Creator"], "Quendra PDF Engine v1.0");
    EXPECT_EQ(defaults.count("Title"), 0u);
}

TEST(XPSConversion, LinkTargetsBecomeNamedDestinations)
{
    XpsBuilder b = FourPages();
    auto& doc = b.document(0);
    // Targets sit on pages 1, 2 and 4; page 3 has none.
    doc.pages[0].linkTargets = {"first"};
    doc.pages[1].linkTargets = {"second"};
    doc.pages[3].linkTargets = {"fourth"};
    TempDir dir;
    Conversion r = Convert(dir, b);
    ASSERT_TRUE(r.ok);
    std::map<std::string, int> pageOf;
    for (const auto& d : PdfDests(r.out))
        pageOf[d.name] = d.page;
    // Destination pages are 1-based pages of the PDF.
    EXPECT_EQ(pageOf["first"], 1);
    EXPECT_EQ(pageOf["second"], 2);
    EXPECT_EQ(pageOf["fourth"], 4);
    TempDir part;
    // With the range 3..5, only source pages 3 and 4 are written, so the target on source page 4
    // lands on PDF page 2.
    Conversion range = Convert(part, b, [](VellumaxConversionSettings& s) {
        s.pageRangeKind = 2;
        s.startPage = 3;
        s.endPage = 5;
    });
    ASSERT_TRUE(range.ok);
    pageOf.clear();
    for (const auto& d : PdfDests(range.out))
        pageOf[d.name] = d.page;
    EXPECT_EQ(pageOf["fourth"], 2);
}

TEST(XPSConversion, XpsconvertArguments)
{
    const std::string tool = std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert";
    // Each entry is a usage error, and every one must exit with status 2. The cases are: no
    // arguments, a single path, an unknown kind or compression, a first page of 0, a negative last
    // page, a zero or NaN resolution, a quality of 1.5, an unknown option, and three paths.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"in.xps"},
        {"--kind", "gif", "a", "b"},
        {"--first", "0", "a", "b"},
        {"--last", "-2", "a", "b"},
        {"--resolution", "0", "a", "b"},
        {"--resolution", "nan", "a", "b"},
        {"--quality", "1.5", "a", "b"},
        {"--compression", "zip", "a", "b"},
        {"--bogus", "1", "a", "b"},
        {"a", "b", "c"},
    };
    for (const auto& args : bad) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), args.begin(), args.end());
        // The first argument, if there is one, labels a failing case.
        EXPECT_EQ(RunCommand(argv).status, 2) << (args.empty() ? "" : args[0]);
    }
    TempDir dir;
    std::filesystem::path in = dir / "in.xps";
    FourPages().writeTo(in);
    // A valid run exits 0 and keeps only pages 2 and 3.
    EXPECT_EQ(
        RunCommand({tool, "--first", "2", "--last", "3", "--resolution", "72", in.string(), (dir / "o.pdf").string()})
            .status,
        0);
    EXPECT_EQ(PdfInfo(dir / "o.pdf")["Pages"], "2");
    // Failures during conversion, here an unwritable destination or a missing input, exit with 1
    // rather than the usage status 2.
    EXPECT_EQ(RunCommand({tool, in.string(), (dir / "missing" / "o.pdf").string()}).status, 1);
    EXPECT_EQ(RunCommand({tool, (dir / "nothing.xps").string(), (dir / "p.pdf").string()}).status, 1);
}

namespace {

// Builds one outline item. A null title leaves it untitled, and a negative page leaves it without
// a destination; these are the two cases the export drops.
std::unique_ptr<XOutlineItem> OutlineItem(const char* title, int32_t page, double left, double top)
{
    auto item = std::make_unique<XOutlineItem>();
    if (title)
        item->SetTitle(title, std::strlen(title));
    if (page >= 0) {
        auto d = std::make_unique<XGotoDestination>();
        d->page = page;
        d->leftTop = XPoint{left, top};
        item->destination = std::move(d);
    }
    return item;
}

// Collects the titles of one exported level in order, so a whole level can be compared at once.
std::vector<std::string> Titles(const std::vector<OutlineExportEntry>& level)
{
    std::vector<std::string> titles;
    for (const auto& e : level)
        titles.push_back(e.outlineTitle);
    return titles;
}

} // namespace

// Each level comes out in reverse order; an item without destination or title is left out with its children.
TEST(XPSConversion, OutlineExportReversesEachLevel)
{
    XPSDocument document;
    // A, B (B1, B2 (B2a), no-destination (hidden child), B3), untitled, C
    auto a = OutlineItem("A", 0, 1, 2);
    auto b = OutlineItem("B", 1, 3, 4);
    auto b1 = OutlineItem("B1", 2, 0, 0);
    auto b2 = OutlineItem("B2", 3, 5, 6);
    b2->firstChild = OutlineItem("B2a", 4, 0, 0);
    auto bx = OutlineItem("Bx", -1, 0, 0);
    bx->firstChild = OutlineItem("hidden", 5, 0, 0);
    auto b3 = OutlineItem("B3", 6, 0, 0);
    auto untitled = OutlineItem(nullptr, 7, 0, 0);
    untitled->firstChild = OutlineItem("hidden too", 8, 0, 0);
    auto c = OutlineItem("C", 9, 7, 8);
    // The links are made from the end of the tree backwards, because each move empties the pointer
    // it takes. For example, b3 must be attached to bx before bx is moved into b2.
    bx->nextSibling = std::move(b3);
    b2->nextSibling = std::move(bx);
    b1->nextSibling = std::move(b2);
    b->firstChild = std::move(b1);
    untitled->nextSibling = std::move(c);
    b->nextSibling = std::move(untitled);
    a->nextSibling = std::move(b);
    document.outline = std::move(a);

    std::vector<OutlineExportEntry> top;
    ExportOutlineAsDictionaries(&document, &top);
    // Bx and the untitled item are gone, and the remaining top-level items come out reversed.
    ASSERT_EQ(Titles(top), (std::vector<std::string>{"C", "B", "A"}));
    // Page and left/top position are copied from each item's destination: C carries 9, 7, 8 and A
    // carries 0, 1, 2.
    EXPECT_EQ(top[0].outlinePageNumber, 9);
    EXPECT_EQ(top[0].outlineLeftPosition, 7);
    EXPECT_EQ(top[0].outlineTopPosition, 8);
    EXPECT_EQ(top[2].outlinePageNumber, 0);
    EXPECT_EQ(top[2].outlineLeftPosition, 1);
    EXPECT_EQ(top[2].outlineTopPosition, 2);
    EXPECT_FALSE(top[0].hasSubOutlines);
    EXPECT_TRUE(top[0].outlineSubOutlines.empty());
    ASSERT_TRUE(top[1].hasSubOutlines);
    ASSERT_EQ(Titles(top[1].outlineSubOutlines), (std::vector<std::string>{"B3", "B2", "B1"}));
    const OutlineExportEntry& b2Entry = top[1].outlineSubOutlines[1];
    EXPECT_EQ(b2Entry.outlinePageNumber, 3);
    EXPECT_EQ(b2Entry.outlineTopPosition, 6);
    ASSERT_TRUE(b2Entry.hasSubOutlines);
    EXPECT_EQ(Titles(b2Entry.outlineSubOutlines), (std::vector<std::string>{"B2a"}));
    // B1 has no children, so its hasSubOutlines is false.
    EXPECT_FALSE(top[1].outlineSubOutlines[0].hasSubOutlines);

    std::vector<OutlineExportEntry> none;
    XPSDocument empty;
    // A document without an outline exports an empty list.
    ExportOutlineAsDictionaries(&empty, &none);
    EXPECT_TRUE(none.empty());
}

// Two documents converted at once on two threads: each gets its complete PDF (ASan/UBSan watch the shared
// cairo and FreeType state).
TEST(XPSConversion, TwoDocumentsOnTwoThreads)
{
    TempDir dirA, dirB;
    // The two inputs differ, three pages from the sample package and four from FourPages, so a
    // mix-up between the threads would show in the page counts.
    XpsBuilder a = XpsBuilder::SampleTwoDocuments(XpsBuilder::Flavor::XPS);
    XpsBuilder b = FourPages();
    b.document(0).pages[1].linkTargets = {"two"};
    Conversion ra, rb;
    // Both results are written by the threads and only read after both joins.
    std::thread ta([&] { ra = Convert(dirA, a); });
    std::thread tb([&] { rb = Convert(dirB, b); });
    ta.join();
    tb.join();
    ASSERT_TRUE(ra.ok);
    ASSERT_TRUE(rb.ok);
    EXPECT_TRUE(QpdfCheck(ra.out));
    EXPECT_TRUE(QpdfCheck(rb.out));
    EXPECT_EQ(PdfInfo(ra.out)["Pages"], "3");
    EXPECT_EQ(PdfInfo(rb.out)["Pages"], "4");
    auto dests = PdfDests(rb.out);
    ASSERT_EQ(dests.size(), 1u);
    EXPECT_EQ(dests[0].name, "two");
    EXPECT_EQ(dests[0].page, 2);
}
