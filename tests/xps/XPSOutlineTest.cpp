/*
 * Tests how LoadOutline turns the OutlineEntry elements of a FixedDocument's structure part into a
 * tree of XOutlineItem. OutlineRows flattens that tree into one text row per entry in pre-order,
 * and Load builds a package, opens it, loads the outline and returns those rows. The cases cover
 * where OutlineLevel places an entry, how OutlineTarget becomes a named or page destination,
 * entries without a target or Description, packages that yield no outline, several FixedDocuments,
 * and unreadable structure parts. The last two tests call FindOutlineAttachPoint,
 * FindDocumentOutline and BuildOutline directly.
 */
#include "XDestination.h"
#include "XError.h"
#include "XMLNode.h"
#include "XPSPage.h"
#include "XpsDocTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Flavor = XpsBuilder::Flavor;
using Entry = XpsBuilder::OutlineEntry;

// Outline as "depth:title:kind:page[:name]" rows in pre-order.
std::vector<std::string> OutlineRows(const XOutlineItem* head)
{
    std::vector<std::string> rows;
    // An explicit stack in place of recursion: the sibling is pushed before the child, so the
    // child is popped first and the rows come out in pre-order, with the child one deeper and the
    // sibling at the same depth.
    std::vector<std::pair<const XOutlineItem*, int>> stack;
    if (head)
        stack.emplace_back(head, 0);
    while (!stack.empty()) {
        auto [item, depth] = stack.back();
        stack.pop_back();
        // Every destination is read as a goto destination; a named one, which carries kind
        // XDestinationKindNamed, also appends its name. The expected rows show 4 for named and 1
        // for page destinations.
        const auto* go = static_cast<const XGotoDestination*>(item->destination.get());
        std::string row = std::to_string(depth) + ":" + item->title.get() + ":" + std::to_string(go->kind) + ":" +
            std::to_string(go->page);
        if (go->kind == XDestinationKindNamed) {
            auto named = static_cast<const XNamedDestination*>(go);
            row += std::string(":") + (named->name ? named->name.get() : "(null)");
        }
        // ":top" marks items whose topLevel flag is set, which is not the same as depth 0 (see the
        // level 0 case below).
        rows.push_back(row + (item->topLevel ? ":top" : ""));
        if (item->nextSibling)
            stack.emplace_back(item->nextSibling.get(), depth);
        if (item->firstChild)
            stack.emplace_back(item->firstChild.get(), depth + 1);
    }
    return rows;
}

// A package of five pages with LinkTargets "P0" ... "P4" and one FixedDocument whose outline is `entries`.
XpsBuilder WithOutline(const std::vector<Entry>& entries, bool linkTargets = true)
{
    XpsBuilder builder;
    auto& document = builder.AddDocument();
    for (int i = 0; i < 5; ++i) {
        auto& page = builder.AddPage(document);
        // With linkTargets false the package has no LinkTarget at all, which the NoOutline test
        // relies on.
        if (linkTargets)
            page.linkTargets = {"P" + std::to_string(i)};
    }
    // Without this flag no structure part is written and the outline entries go unused.
    document.structure = true;
    document.outline = entries;
    return builder;
}

std::vector<std::string> Load(const XpsBuilder& builder)
{
    auto opened = OpenXps(builder);
    // EXPECT rather than ASSERT, since ASSERT cannot return from a function that yields a value.
    EXPECT_TRUE(opened->opened);
    opened->document->LoadOutline();
    return OutlineRows(opened->document->outline.get());
}

} // namespace

TEST(XpsOutline, LevelsPlaceEntries)
{
    struct Case {
        const char* what;
        std::vector<const char*> levels; // null: no OutlineLevel
        std::vector<std::string> rows;
    };
    // The first four cases trace the rule that a level deeper than any parent becomes a child of
    // the last entry. In "1,2,2,1,3", E4 at level 3 can only go one below E3, so its depth is 1.
    // Levels 0 and -4 stay at depth 0 without ":top", and level 1000000000 becomes a child one
    // deep. A deep first entry also lands at depth 0 and is not flagged.
    const Case cases[] = {
        {"1,2,2,1,3", {"1", "2", "2", "1", "3"}, {"0:E0:1:0:top", "1:E1:1:0", "1:E2:1:0", "0:E3:1:0:top", "1:E4:1:0"}},
        {"no level is level 1", {nullptr, "2", nullptr}, {"0:E0:1:0:top", "1:E1:1:0", "0:E2:1:0:top"}},
        {"deepening chain", {"1", "2", "3", "4"}, {"0:E0:1:0:top", "1:E1:1:0", "2:E2:1:0", "3:E3:1:0"}},
        {"back up two levels", {"1", "2", "3", "2", "1"},
            {"0:E0:1:0:top", "1:E1:1:0", "2:E2:1:0", "1:E3:1:0", "0:E4:1:0:top"}},
        {"level 0, negative and huge", {"1", "0", "-4", "1000000000", "1"},
            {"0:E0:1:0:top", "0:E1:1:0", "0:E2:1:0", "1:E3:1:0", "0:E4:1:0:top"}},
        {"first entry deep", {"3", "1"}, {"0:E0:1:0", "0:E1:1:0:top"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Entry> entries;
        for (size_t i = 0; i < c.levels.size(); ++i) {
            std::string title = "E";
            title += std::to_string(i); // not "E" + ...: g++ 12 warns falsely about that form (restrict)
            // Every entry targets "#0", so all rows are page destinations to page 0.
            Entry entry{std::nullopt, "#0", title};
            if (c.levels[i])
                entry.level = c.levels[i];
            entries.push_back(entry);
        }
        EXPECT_EQ(Load(WithOutline(entries)), c.rows);
    }
}

TEST(XpsOutline, Destinations)
{
    // "#P3" matches a LinkTarget and gives a named destination on page 3. "#5" has none and is
    // read as page 5. Text that is not all digits gives page 0. An overflowing number clamps to
    // 2147483647.
    std::vector<Entry> entries = {
        {"1", "FixedDocument.fdoc#P3", "Named"}, // a LinkTarget on index 3
        {"1", "#5", "Goto five"}, // no LinkTarget of that name
        {"1", "a#b#P1", "Last hash"}, // the fragment runs from the last "#"
        {"1", "x7", "Not digits"}, {"1", "P2", "No hash"}, // the whole text is the fragment
        {"1", "#99999999999", "Huge"}, {"1", std::nullopt, "No target"}, // read as the empty text: page 0
    };
    EXPECT_EQ(Load(WithOutline(entries)),
        (std::vector<std::string>{"0:Named:4:3:P3:top", "0:Goto five:1:5:top", "0:Last hash:4:1:P1:top",
            "0:Not digits:1:0:top", "0:No hash:4:2:P2:top", "0:Huge:1:2147483647:top", "0:No target:1:0:top"}));
}

// An entry without OutlineTarget keeps its place and its children.
TEST(XpsOutline, EntryWithoutTargetKeepsItsChildren)
{
    // Parent gets page 0 from its missing target, yet Child still nests one level under it.
    std::vector<Entry> entries = {{"1", std::nullopt, "Parent"}, {"2", "#1", "Child"}, {"1", "#2", "Next"}};
    EXPECT_EQ(
        Load(WithOutline(entries)), (std::vector<std::string>{"0:Parent:1:0:top", "1:Child:1:1", "0:Next:1:2:top"}));
}

// An empty Description gives a title of its own (""), valid after the parsed tree is gone; entries without
// Description are skipped.
TEST(XpsOutline, EmptyDescriptionIsCopied)
{
    // The entry without Description leaves no row, so "After" directly follows the empty title.
    std::vector<Entry> entries = {{"1", "#1", ""}, {"1", "#2", std::nullopt}, {"1", "#3", "After"}};
    auto opened = OpenXps(WithOutline(entries));
    opened->document->LoadOutline();
    const XOutlineItem* first = opened->document->outline.get();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->title, nullptr);
    EXPECT_STREQ(first->title.get(), "");
    EXPECT_EQ(OutlineRows(first), (std::vector<std::string>{"0::1:1:top", "0:After:1:3:top"}));
}

TEST(XpsOutline, NoOutline)
{
    struct Case {
        const char* what;
        XpsBuilder builder;
    };
    std::vector<Entry> entries = {{"1", "#1", "One"}};
    XpsBuilder noTargets = WithOutline(entries, false);
    XpsBuilder storyFirst = WithOutline(entries);
    // A Story element placed before the Outline leaves the outline unread.
    storyFirst.document(0).structureBefore = "<DocumentStructure.Story/>";
    XpsBuilder empty = WithOutline({});
    XpsBuilder wrongRoot = WithOutline(entries);
    wrongRoot.Override("/Documents/1/Structure/DocStructure.struct",
        "<Structure><DocumentStructure.Outline><DocumentOutline><OutlineEntry Description=\"x\"/>"
        "</DocumentOutline></DocumentStructure.Outline></Structure>");
    XpsBuilder otherEntries = WithOutline(entries);
    otherEntries.Override("/Documents/1/Structure/DocStructure.struct",
        "<DocumentStructure><DocumentStructure.Outline><DocumentOutline><Entry Description=\"x\"/>"
        "</DocumentOutline></DocumentStructure.Outline></DocumentStructure>");
    XpsBuilder declarationOnly = WithOutline(entries);
    declarationOnly.Override("/Documents/1/Structure/DocStructure.struct", "<?xml version=\"1.0\"?>");
    // Every case must open, load without throwing and leave the outline null.
    const Case cases[] = {{"no LinkTarget anywhere", noTargets}, {"Story before Outline", storyFirst},
        {"no entries", empty}, {"root not DocumentStructure", wrongRoot}, {"no OutlineEntry", otherEntries},
        {"no element", declarationOnly}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = OpenXps(c.builder);
        ASSERT_TRUE(opened->opened);
        EXPECT_NO_THROW(opened->document->LoadOutline());
        EXPECT_EQ(opened->document->outline, nullptr);
    }
}

TEST(XpsOutline, TwoFixedDocumentsGiveOneLevel)
{
    XpsBuilder builder;
    for (int d = 0; d < 3; ++d) {
        auto& document = builder.AddDocument();
        builder.AddPage(document).linkTargets = {"D" + std::to_string(d)};
        // Entries from documents 0 and 2 are appended at one top level. "#D2" resolves to the
        // global page index 2, while "#0" stays page 0 in each document.
        document.structure = d != 1; // the middle one has none
        document.outline = {{"1", "#D" + std::to_string(d), "Top" + std::to_string(d)},
            {"1", "#0", "Second" + std::to_string(d)}, {"2", "#0", "Child" + std::to_string(d)}};
    }
    EXPECT_EQ(Load(builder),
        (std::vector<std::string>{"0:Top0:4:0:D0:top", "0:Second0:1:0:top", "1:Child0:1:0", "0:Top2:4:2:D2:top",
            "0:Second2:1:0:top", "1:Child2:1:0"}));
}

TEST(XpsOutline, StructurePartFailures)
{
    std::vector<Entry> entries = {{"1", "#1", "One"}};
    XpsBuilder missing = WithOutline(entries);
    missing.Options("/Documents/1/Structure/DocStructure.struct").omit = true;
    XpsBuilder malformed = WithOutline(entries);
    malformed.Override("/Documents/1/Structure/DocStructure.struct", "<DocumentStructure><");
    struct Case {
        const char* what;
        const XpsBuilder& builder;
        int32_t code;
    };
    // Opening succeeds because the structure part is read only by LoadOutline, which must throw
    // XError with the given code; ADD_FAILURE records a missing throw.
    for (const Case& c : {Case{"missing", missing, -95}, Case{"malformed", malformed, -111}}) {
        SCOPED_TRACE(c.what);
        auto opened = OpenXps(c.builder);
        ASSERT_TRUE(opened->opened);
        testing::internal::CaptureStderr();
        try {
            opened->document->LoadOutline();
            ADD_FAILURE();
        } catch (const XError& error) {
            EXPECT_EQ(error.code, c.code);
        }
        testing::internal::GetCapturedStderr();
    }
}

TEST(XpsOutline, AttachPointSearch)
{
    // A (children B, C (child D)), E.
    XOutlineItem a;
    a.firstChild = std::make_unique<XOutlineItem>();
    XOutlineItem* b = a.firstChild.get();
    b->nextSibling = std::make_unique<XOutlineItem>();
    XOutlineItem* c = b->nextSibling.get();
    c->firstChild = std::make_unique<XOutlineItem>();
    XOutlineItem* d = c->firstChild.get();
    a.nextSibling = std::make_unique<XOutlineItem>();
    XOutlineItem* e = a.nextSibling.get();
    e->firstChild = std::make_unique<XOutlineItem>();
    XOutlineItem* f = e->firstChild.get();
    (void)b;
    (void)d;
    // Level 1 from depth 1 walks to the last sibling, E. Level 2 goes one further down E's last
    // child, F, at depth 2. Level 9 stops at F, the deepest item reachable.
    EXPECT_EQ(FindOutlineAttachPoint(&a, 1, 1).item, e);
    EXPECT_EQ(FindOutlineAttachPoint(&a, 1, 2).item, f);
    EXPECT_EQ(FindOutlineAttachPoint(&a, 1, 2).depth, 2);
    EXPECT_EQ(FindOutlineAttachPoint(&a, 1, 9).item, f);
    // Starting at B, depth 2, level 3 walks to the last sibling C and then to its child D.
    EXPECT_EQ(FindOutlineAttachPoint(a.firstChild.get(), 2, 3).item, d);
    EXPECT_EQ(FindOutlineAttachPoint(a.firstChild.get(), 2, 3).depth, 3);
}

TEST(XpsOutline, BuildOutlineOverMarkup)
{
    XPSLinkTarget target;
    target.SetName("T");
    target.pageIndex = 4;
    std::string markup = "<DocumentStructure><DocumentStructure.Outline><DocumentOutline>"
                         "<OutlineEntry OutlineLevel=\"1\" OutlineTarget=\"#T\" Description=\"Named\"/>"
                         "<Other/><OutlineEntry OutlineLevel=\"2\" OutlineTarget=\"#3\" Description=\"Three\"/>"
                         "</DocumentOutline></DocumentStructure.Outline></DocumentStructure>";
    XMLNode tree;
    XMLNode::Parse(&tree, markup.c_str(), markup.size());
    // FindDocumentOutline starts at the DocumentStructure root and skips the non-OutlineEntry
    // <Other/>. "#T" resolves through the given target to page 4 as a named destination.
    auto outline = FindDocumentOutline(tree.firstChild, &target);
    EXPECT_EQ(OutlineRows(outline.get()), (std::vector<std::string>{"0:Named:4:4:T:top", "1:Three:1:3"}));
    // The same tree built straight from the DocumentOutline node, three firstChild steps down from
    // the parsed root.
    auto direct = BuildOutline(tree.firstChild->firstChild->firstChild, &target);
    EXPECT_EQ(OutlineRows(direct.get()), OutlineRows(outline.get()));
    // Without any link target no outline is built, which matches the "no LinkTarget anywhere"
    // case.
    EXPECT_EQ(BuildOutline(tree.firstChild->firstChild->firstChild, nullptr), nullptr);
}
