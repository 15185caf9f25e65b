/*
 * Tests the XPS page layer: choosing a branch of markup-compatibility AlternateContent, loading a
 * page part to read its size, collecting the image names a page can draw, and recording links and
 * page-number destinations. Most tests build a small package with XpsBuilder, swap in their own
 * page markup with Override, open it with OpenXps and then drive the page or document directly.
 * Load must run before RootElement or ImageNameKeys report anything; before it they give null or
 * false. MarkLinkTargetPage records nothing until a page has been fetched with GetPageByIndex, and
 * the links land on that page.
 */
#include "XPSPage.h"
#include "RecordingDrawingContext.h"
#include "XDestination.h"
#include "XError.h"
#include "XMLNode.h"
#include "XpsDocTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using Flavor = XpsBuilder::Flavor;

// The name of the element ChooseAlternateContent picks out of `markup`, or "(none)".
std::string Choose(const std::string& markup)
{
    // The tree lives on the stack, and ChooseAlternateContent gets its first top-level node, which
    // is the AlternateContent element built by Alternate.
    XMLNode tree;
    XMLNode::Parse(&tree, markup.c_str(), markup.size());
    XMLNode* chosen = ChooseAlternateContent(tree.firstChild);
    // A null choice maps to "(none)" so the tables can expect that no element was picked.
    return chosen ? chosen->name : "(none)";
}

std::string Alternate(const std::string& choices)
{
    // The mc prefix is declared here so each case's Choice and Fallback carry it; the "unprefixed
    // names" case shows that elements without it are not picked.
    return "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">" + choices +
        "</mc:AlternateContent>";
}

// code stays 0 when the first Load throws nothing; width and height are read only after the second
// Load.
struct LoadResult {
    int32_t code = 0;
    std::string messages;
    int32_t width = 0;
    int32_t height = 0;
};

LoadResult LoadPage(const std::string& markup)
{
    XpsBuilder builder = XpsBuilder::SampleOnePage(Flavor::XPS);
    // The table expects 11 by 22 whenever the page part gives no usable size or Load fails, so
    // these show that Load left the size untouched.
    builder.document(0).pages[0].contentWidth = "11";
    builder.document(0).pages[0].contentHeight = "22";
    builder.Override("/Documents/1/Pages/1.fpage", markup);
    auto opened = OpenXps(builder);
    EXPECT_TRUE(opened->opened);
    LoadResult result;
    XPSPage* page = opened->document->pages.get();
    // stderr is captured around the first Load only; the "malformed" case gives nullptr so its
    // messages are not compared.
    testing::internal::CaptureStderr();
    try {
        page->Load();
    } catch (const XError& error) {
        result.code = error.code;
    }
    result.messages = testing::internal::GetCapturedStderr();
    // A second load returns at once, whatever the first did.
    EXPECT_NO_THROW(page->Load());
    result.width = page->width;
    result.height = page->height;
    return result;
}

} // namespace

// Requires is a list split on spaces, tabs, CR and LF, and a Choice is taken only when every token
// is xps, an empty list included; with no Requires or any other token the next Choice or Fallback
// is tried in document order, so a Fallback placed first wins. The result is the chosen branch's
// first child, hence "(none)" for an empty Choice.
TEST(XpsPage, AlternateContentChoice)
{
    struct Case {
        const char* what;
        std::string markup;
        const char* chosen;
    };
    const std::string fallback = "<mc:Fallback><Fallen/></mc:Fallback>";
    const Case cases[] = {
        {"Requires xps", Alternate("<mc:Choice Requires=\"xps\"><Chosen/></mc:Choice>" + fallback), "Chosen"},
        {"Requires empty", Alternate("<mc:Choice Requires=\"\"><Chosen/></mc:Choice>" + fallback), "Chosen"},
        {"blanks around xps", Alternate("<mc:Choice Requires=\" \txps\r\n xps \"><Chosen/></mc:Choice>"), "Chosen"},
        {"xps foo then Fallback", Alternate("<mc:Choice Requires=\"xps foo\"><Chosen/></mc:Choice>" + fallback),
            "Fallen"},
        {"no Requires", Alternate("<mc:Choice><Chosen/></mc:Choice>" + fallback), "Fallen"},
        {"no match", Alternate("<mc:Choice Requires=\"v2\"><Chosen/></mc:Choice>"), "(none)"},
        // Mend: the whole value is read, so a prefix beyond byte 63 still rules the Choice out.
        {"long value",
            Alternate("<mc:Choice Requires=\"xps" + std::string(61, ' ') + "v2\"><Chosen/></mc:Choice>" + fallback),
            "Fallen"},
        {"long value of xps only",
            Alternate("<mc:Choice Requires=\"" + std::string(200, ' ') + "xps\"><Chosen/></mc:Choice>" + fallback),
            "Chosen"},
        {"Fallback first", Alternate(fallback + "<mc:Choice Requires=\"xps\"><Chosen/></mc:Choice>"), "Fallen"},
        {"second Choice",
            Alternate("<mc:Choice Requires=\"a\"><A/></mc:Choice><mc:Choice Requires=\"xps\"><B/></mc:Choice>"), "B"},
        {"empty Choice", Alternate("<mc:Choice Requires=\"xps\"/>" + fallback), "(none)"},
        {"unprefixed names", Alternate("<Choice Requires=\"xps\"><A/></Choice><Fallback><B/></Fallback>"), "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Choose(c.markup), c.chosen);
    }
}

// Sizes are read as integers: "816.5" gives 816, "99999999999" saturates to 2147483647, "abc"
// gives 0, and " 12px" gives 12, skipping the blank and ignoring the trailing text. A Fallback
// Canvas is accepted as the root, while a top-level Foo or an unmatched Choice fails, and each
// failure has its own code.
TEST(XpsPage, LoadTakesTheFixedPageSizeOrFails)
{
    struct Case {
        const char* what;
        std::string markup;
        int32_t code;
        const char* messages;
        int32_t width;
        int32_t height;
    };
    const Case cases[] = {
        {"plain", "<FixedPage Width=\"816.5\" Height=\"1056\"/>", 0, "", 816, 1056},
        {"alternate", Alternate("<mc:Choice Requires=\"xps\"><FixedPage Width=\"5\" Height=\"6\"/></mc:Choice>"), 0, "",
            5, 6},
        {"chosen element not checked", Alternate("<mc:Fallback><Canvas Width=\"7\" Height=\"8\"/></mc:Fallback>"), 0,
            "", 7, 8},
        {"declaration only", "<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0, "", 11, 22},
        {"root Foo", "<Foo Width=\"1\" Height=\"1\"/>", -112, "", 11, 22},
        {"no branch", Alternate("<mc:Choice Requires=\"v3\"><FixedPage Width=\"5\" Height=\"6\"/></mc:Choice>"), -112,
            "", 11, 22},
        {"no Width", "<FixedPage Height=\"6\"/>", -113, "", 11, 22},
        {"no Height", "<FixedPage Width=\"6\"/>", -114, "", 11, 22},
        {"saturating width", "<FixedPage Width=\"99999999999\" Height=\"-5\"/>", 0, "", 2147483647, -5},
        {"not a number", "<FixedPage Width=\"abc\" Height=\" 12px\"/>", 0, "", 0, 12},
        {"malformed", "<FixedPage Width=\"1\"", -111, nullptr, 11, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadResult result = LoadPage(c.markup);
        EXPECT_EQ(result.code, c.code);
        // A null messages entry skips the comparison for cases whose stderr text is not fixed.
        if (c.messages) {
            EXPECT_EQ(result.messages, c.messages);
        }
        EXPECT_EQ(result.width, c.width);
        EXPECT_EQ(result.height, c.height);
    }
}

// Leaving the page part out of the package makes GetPageByIndex throw; stderr is captured only to
// keep the log quiet.
TEST(XpsPage, MissingPagePartThrows95)
{
    XpsBuilder builder = XpsBuilder::SampleOnePage(Flavor::XPS);
    builder.Options("/Documents/1/Pages/1.fpage").omit = true;
    auto opened = OpenXps(builder);
    ASSERT_TRUE(opened->opened);
    testing::internal::CaptureStderr();
    try {
        GetPageByIndex(opened->document.get(), 0);
        // Reached only if the call returned, which fails the test.
        ADD_FAILURE();
    } catch (const XError& error) {
        EXPECT_EQ(error.code, -95);
    }
    testing::internal::GetCapturedStderr();
}

TEST(XpsPage, RootElementFollowsTheAlternateContent)
{
    XpsBuilder builder = XpsBuilder::SampleOnePage(Flavor::XPS);
    builder.Override("/Documents/1/Pages/1.fpage",
        Alternate("<mc:Choice Requires=\"xps\"><FixedPage Width=\"5\" Height=\"6\"><Path/></FixedPage>"
                  "</mc:Choice>"));
    auto opened = OpenXps(builder);
    XPSPage* page = opened->document->pages.get();
    // Before Load there is no tree, so RootElement is null.
    EXPECT_EQ(page->RootElement(), nullptr);
    page->Load();
    ASSERT_NE(page->RootElement(), nullptr);
    // The root is the FixedPage inside the chosen Choice, not the AlternateContent wrapper.
    EXPECT_EQ(page->RootElement()->name, "FixedPage");
    EXPECT_EQ(page->RootElement()->firstChild->name, "Path");
}

// Keys come from page resources, visual brush content and every alternate branch, not only the
// chosen one, folded by ImageNameKey. A ColorConvertedBitmap yields its image and not its profile.
// ImageNameKeys returns false when the set cannot be known: a dictionary loaded from another part,
// or an ImageSource given as element content.
TEST(XpsPage, ImageNameKeysNameEveryImageThePageCanDraw)
{
    // The page lives at /Documents/1/Pages/1.fpage: references resolve against /Documents/1/Pages/.
    struct Row {
        const char* what;
        std::string body; // inside the FixedPage
        bool known;
        std::set<std::string> keys;
    };
    const std::string fill = "<Path Data=\"M 0,0 L 10,0 10,10 Z\"><Path.Fill>";
    const std::string end = "</Path.Fill></Path>";
    const Row rows[] = {
        {"no image", "<Path Data=\"M 0,0 L 1,1\" Stroke=\"#FF000000\"/>", true, {}},
        {"relative and absolute, folded",
            fill + "<ImageBrush ImageSource=\"../../../Resources/A.PNG\" Viewbox=\"0,0,1,1\"/>" + end + fill +
                "<ImageBrush ImageSource=\"/Resources/b%20c.jpg\" Viewbox=\"0,0,1,1\"/>" + end,
            true, {"/resources/a.png", "/resources/b c.jpg"}},
        {"in the page's resources and a visual brush, in every alternate choice",
            "<FixedPage.Resources><ResourceDictionary><ImageBrush x:Key=\"r\" ImageSource=\"/r.png\"/>"
            "</ResourceDictionary></FixedPage.Resources>" +
                fill + "<VisualBrush><VisualBrush.Visual><Canvas><Path><Path.Fill>" +
                "<ImageBrush ImageSource=\"/v.tif\"/></Path.Fill></Path></Canvas></VisualBrush.Visual></VisualBrush>" +
                end +
                "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
                "<mc:Choice Requires=\"x\"><Canvas><Path><Path.Fill><ImageBrush ImageSource=\"/c.png\"/>"
                "</Path.Fill></Path></Canvas></mc:Choice><mc:Fallback><Canvas/></mc:Fallback>"
                "</mc:AlternateContent>",
            true, {"/r.png", "/v.tif", "/c.png"}},
        {"colour-converted", fill + "<ImageBrush ImageSource=\"{ColorConvertedBitmap /i.png /p.icc}\"/>" + end, true,
            {"/i.png"}},
        {"a brush without a usable source draws none", fill + "<ImageBrush/>" + end, true, {}},
        {"a dictionary of another part may hold any image",
            "<FixedPage.Resources><ResourceDictionary Source=\"/d.dict\"/></FixedPage.Resources>", false, {}},
        {"a source given as an element",
            fill + "<ImageBrush><ImageBrush.ImageSource>/e.png</ImageBrush.ImageSource></ImageBrush>" + end, false, {}},
    };
    for (const Row& row : rows) {
        XpsBuilder builder = XpsBuilder::SampleOnePage(Flavor::XPS);
        builder.Override("/Documents/1/Pages/1.fpage",
            "<FixedPage Width=\"100\" Height=\"100\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
            "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">" +
                row.body + "</FixedPage>");
        auto opened = OpenXps(builder);
        ASSERT_TRUE(opened->opened) << row.what;
        XPSPage* page = opened->document->pages.get();
        std::unordered_set<std::string> keys;
        // The same page reports false before Load, whatever its markup.
        EXPECT_FALSE(page->ImageNameKeys(&keys)) << row.what << ": not loaded";
        page->Load();
        // Cleared so that only what the loaded call adds is compared.
        keys.clear();
        EXPECT_EQ(page->ImageNameKeys(&keys), row.known) << row.what;
        if (row.known) {
            // Both sides become ordered sets, so the order keys were added does not matter.
            EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), row.keys) << row.what;
        }
    }
}

TEST(XpsPage, ImageNameKeyMakesOnePartOfItsSpellings)
{
    // ASCII letters are lower-cased and %XX escapes decoded, so every spelling of one part name
    // gives one key; "_" stays distinct from a space.
    const std::string key = XPSPage::ImageNameKey("/Resources/My Image.PNG");
    EXPECT_EQ(key, "/resources/my image.png");
    EXPECT_EQ(XPSPage::ImageNameKey("/resources/my%20image.png"), key);
    EXPECT_EQ(XPSPage::ImageNameKey("/RESOURCES/MY%20IMAGE.png"), key);
    EXPECT_NE(XPSPage::ImageNameKey("/Resources/My_Image.PNG"), key);
    // A percent sign without two hexadecimal digits stays as it is.
    EXPECT_EQ(XPSPage::ImageNameKey("/a%2"), "/a%2");
    EXPECT_EQ(XPSPage::ImageNameKey("/a%zz.png"), "/a%zz.png");
}

namespace {

// kind is this file's own label from Describe: 2 for a URI, 4 for any other destination.
struct LinkRow {
    int kind; // 0 for no destination
    std::string name; // URI text or destination name; "(null)" for a nameless named destination
    int32_t page;
    double x;
    bool operator==(const LinkRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LinkRow& row)
{
    return out << "{" << row.kind << ", " << row.name << ", " << row.page << ", " << row.x << "}";
}

// Any destination that is not a URI is read as named; a null name becomes "(null)" so rows compare
// as strings.
LinkRow Describe(const XPSLink* link)
{
    const XDestination* destination = link->destination.get();
    if (!destination)
        return {0, "", 0, 0};
    if (destination->kind == XDestinationKindURI)
        return {2, static_cast<const XURIDestination*>(destination)->uri.get(), 0, 0};
    auto named = static_cast<const XNamedDestination*>(destination);
    return {4, named->name ? named->name.get() : "(null)", named->page, named->leftTop.x};
}

} // namespace

// The four pages span both documents with indices 0 to 3. A "#n" fragment names page n and flags
// it only when n is below the page count, so "#4" gets a destination without a flag. A named
// target resolves to its page (1) and takes its x from the target's x0, flagging nothing.
// Unparsable or negative fragments give no destination, and "99999999999" saturates to 2147483647.
// A bare part name gives a nameless destination on page 0 and flags page 0.
TEST(XpsLink, MarkLinkTargetPageRecordsLinks)
{
    XpsBuilder builder = XpsBuilder::SampleTwoDocuments(Flavor::XPS);
    builder.AddPage(builder.document(1)); // four pages
    auto opened = OpenXps(builder);
    ASSERT_TRUE(opened->opened);
    XPSDocument* document = opened->document.get();
    // The interpreter stores the bounds of the element bearing a LinkTarget's name.
    XPSLinkTarget* chapter = FindLinkTarget(document->linkTargets.get(), "Chapter1");
    // x0 surfaces as the destination's leftTop.x in the Chapter1 row.
    chapter->x0 = 12;
    chapter->y0 = 34;

    // Without a current page nothing is recorded.
    MarkLinkTargetPage(document, XRect{0, 0, 1, 1}, "/Documents/1/Pages", "#3");
    EXPECT_EQ(document->linkTargetPageFlags, nullptr);

    // Page 1 becomes the current page; every link below is recorded on it with pageIndex 1.
    XPSPage* page = GetPageByIndex(document, 1);
    struct Case {
        const char* uri;
        LinkRow row;
        int flaggedPage; // -1: no flag set by this link
    };
    const Case cases[] = {
        {"../FixedDocument.fdoc#Chapter1", {4, "Chapter1", 1, 12}, -1}, // named targets flag no page
        {"#3", {4, "3", 3, 0}, 3}, {"#4", {4, "4", 4, 0}, -1}, // past the last page: no flag
        {"#2", {4, "2", 2, 0}, 2},
        // URIs go through the part-name cleaner, which writes an empty path as ".".
        {"http://x", {2, "http://x.", 0, 0}, -1}, {"http://x/a/../b?q#f", {2, "http://x/b?q#f", 0, 0}, -1},
        {"//server/x", {2, "//server/x", 0, 0}, -1}, {"#zz", {0, "", 0, 0}, -1}, {"#-1", {0, "", 0, 0}, -1},
        {"#99999999999", {4, "99999999999", 2147483647, 0}, -1}, {"other.fpage", {4, "(null)", 0, 0}, 0},
        {"a.fdoc#x#Chapter1", {0, "", 0, 0}, -1}, // the fragment runs from the first "#"
    };
    std::vector<LinkRow> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // One flag byte per page; the copy lets a link that flags nothing be checked to leave all
        // four unchanged.
        std::vector<uint8_t> before;
        if (document->linkTargetPageFlags)
            before.assign(document->linkTargetPageFlags.get(), document->linkTargetPageFlags.get() + 4);
        MarkLinkTargetPage(document, XRect{1, 2, 3, 4}, "/Documents/1/Pages", c.uri);
        ASSERT_NE(page->links, nullptr);
        EXPECT_EQ(Describe(page->links.get()), c.row);
        EXPECT_EQ(page->links->pageIndex, 1);
        EXPECT_EQ(page->links->linkKind, 1);
        EXPECT_EQ(page->links->bounds.x2, 3);
        if (c.flaggedPage >= 0) {
            ASSERT_NE(document->linkTargetPageFlags, nullptr);
            EXPECT_EQ(document->linkTargetPageFlags[static_cast<size_t>(c.flaggedPage)], 1);
        } else if (!before.empty()) {
            EXPECT_EQ(
                std::vector<uint8_t>(document->linkTargetPageFlags.get(), document->linkTargetPageFlags.get() + 4),
                before);
        }
        // Inserting at the front matches the list, where each new link is placed ahead of the
        // earlier ones.
        expected.insert(expected.begin(), c.row);
    }
    // Most recent first.
    std::vector<LinkRow> recorded;
    for (XPSLink* link = page->links.get(); link; link = link->next.get())
        recorded.push_back(Describe(link));
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(document->linkTargetPageFlags[0], 1);
    // No row targets page 1, so its flag stays 0.
    EXPECT_EQ(document->linkTargetPageFlags[1], 0);
    EXPECT_EQ(document->linkTargetPageFlags[2], 1);
    EXPECT_EQ(document->linkTargetPageFlags[3], 1);

    // With linksRecorded set, another call adds no link, so the count stays at recorded.size().
    page->linksRecorded = 1;
    MarkLinkTargetPage(document, XRect{0, 0, 1, 1}, "/Documents/1/Pages", "#1");
    EXPECT_EQ(recorded.size(), [&] {
        size_t n = 0;
        for (XPSLink* link = page->links.get(); link; link = link->next.get())
            ++n;
        return n;
    }());
}

// AddPageNumberDestinations makes no call until some page is flagged, then one call per flagged
// page in ascending page order, whatever order they were marked in: "#2" then "#0" gives "0" then
// "2". Each call carries the page index in ints[0] and a point with x 0.
TEST(XpsLink, PageNumberDestinationsForFlaggedPages)
{
    auto opened = OpenXps(XpsBuilder::SampleTwoDocuments(Flavor::XPS));
    XPSDocument* document = opened->document.get();
    RecordingDrawingContext context;
    AddPageNumberDestinations(document, &context);
    EXPECT_TRUE(context.Calls().empty());
    // Fetching page 0 makes it current, which MarkLinkTargetPage needs before it flags anything.
    GetPageByIndex(document, 0);
    MarkLinkTargetPage(document, XRect{0, 0, 1, 1}, "/Documents/1/Pages", "#2");
    MarkLinkTargetPage(document, XRect{0, 0, 1, 1}, "/Documents/1/Pages", "#0");
    AddPageNumberDestinations(document, &context);
    ASSERT_EQ(context.Calls().size(), 2u);
    EXPECT_EQ(context.Calls()[0].name, "0");
    EXPECT_EQ(context.Calls()[1].name, "2");
    ASSERT_FALSE(context.Calls()[1].ints.empty());
    EXPECT_EQ(context.Calls()[1].ints[0], 2);
    ASSERT_TRUE(context.Calls()[1].point.has_value());
    EXPECT_EQ(context.Calls()[1].point->x, 0);
}
