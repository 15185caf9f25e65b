// Inputs of absurd size or depth: they open, walk and free in linear time without recursion. The sizes are
// the point of these tests (a recursive walk or free overflows the stack well before 10^6 levels), so they
// take a few seconds under AddressSanitizer.
#include "TestStrings.h"
#include "XDestination.h"
#include "XPSPage.h"
#include "XpsDocTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

XpsBuilder WithFixedDocument(const std::string& markup)
{
    XpsBuilder builder;
    builder.AddDocument();
    builder.Override("/Documents/1/FixedDocument.fdoc", markup);
    builder.DefaultOptions().method = 0; // stored: the time goes to the walk, not to deflate
    return builder;
}

} // namespace

// Pages are deduplicated through a hash set: the walk stays linear in the number of PageContent elements.
TEST(XpsDocumentLarge, ManyPageContents)
{
    constexpr size_t kPages = 200000;
    std::string markup = "<FixedDocument>";
    markup.reserve(kPages * 32);
    for (size_t i = 0; i < kPages; ++i)
        markup += "<PageContent Source=\"" + std::to_string(i) + "\"/>";
    markup += "<PageContent Source=\"7\"/></FixedDocument>";
    auto opened = OpenXps(WithFixedDocument(markup));
    ASSERT_TRUE(opened->opened);
    EXPECT_EQ(opened->document->pageCount, static_cast<int32_t>(kPages));
    EXPECT_EQ(opened->document->lastPage->name, "/Documents/1/199999");
    EXPECT_EQ(opened->document->lastPage->index, static_cast<int32_t>(kPages - 1));
}

TEST(XpsDocumentLarge, ManyLinkTargets)
{
    constexpr size_t kTargets = 200000;
    std::string markup = "<FixedDocument><PageContent Source=\"p\"><PageContent.LinkTargets>" +
        Repeat("<LinkTarget Name=\"t\"/>", kTargets) + "</PageContent.LinkTargets></PageContent>";
    markup += "<PageContent Source=\"q\"><PageContent.LinkTargets><LinkTarget Name=\"last\"/>"
              "</PageContent.LinkTargets></PageContent></FixedDocument>";
    auto opened = OpenXps(WithFixedDocument(markup));
    ASSERT_TRUE(opened->opened);
    EXPECT_EQ(opened->document->pageCount, 2);
    EXPECT_EQ(opened->document->FindLinkTargetPage("#last"), 1);
    EXPECT_EQ(opened->document->FindLinkTargetPage("#t"), 0);
    size_t count = 0;
    for (XPSLinkTarget* target = opened->document->linkTargets.get(); target; target = target->next.get())
        ++count;
    EXPECT_EQ(count, kTargets + 1);
}

TEST(XpsDocumentLarge, MillionDeepFixedDocument)
{
    constexpr size_t kDepth = 1000000;
    std::string markup = "<FixedDocument>" + Repeat("<a>", kDepth) +
        "<PageContent Source=\"deep\"><PageContent.LinkTargets><LinkTarget Name=\"x\"/>"
        "</PageContent.LinkTargets></PageContent>" +
        Repeat("</a>", kDepth) + "<PageContent Source=\"after\"/></FixedDocument>";
    auto opened = OpenXps(WithFixedDocument(markup));
    ASSERT_TRUE(opened->opened);
    ASSERT_EQ(opened->document->pageCount, 2);
    EXPECT_EQ(opened->document->pages->name, "/Documents/1/deep");
    EXPECT_EQ(opened->document->pages->next->name, "/Documents/1/after");
    EXPECT_EQ(opened->document->FindLinkTargetPage("#x"), 0);
}

TEST(XpsOutlineLarge, FlatAndDeepOutlines)
{
    constexpr int kEntries = 100000;
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep chain" : "flat");
        XpsBuilder builder;
        auto& document = builder.AddDocument();
        builder.AddPage(document).linkTargets = {"T"};
        document.structure = true;
        builder.DefaultOptions().method = 0;
        for (int i = 0; i < kEntries; ++i)
            document.outline.push_back({std::to_string(deep ? i + 1 : 1), "#T", "e"});
        auto opened = OpenXps(builder);
        ASSERT_TRUE(opened->opened);
        opened->document->LoadOutline();
        int count = 0;
        int depth = 0;
        for (const XOutlineItem* item = opened->document->outline.get(); item;
             item = deep ? item->firstChild.get() : item->nextSibling.get()) {
            ++count;
            EXPECT_EQ(deep ? item->nextSibling : item->firstChild, nullptr);
            depth = deep ? depth + 1 : 1;
        }
        EXPECT_EQ(count, kEntries);
        EXPECT_EQ(depth, deep ? kEntries : 1);
        // The document frees the outline without recursion.
    }
}
