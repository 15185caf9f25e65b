#include "RecordingDrawingContext.h"
#include "XError.h"
#include "XFont.h"
#include "XMLNode.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XpsDocTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Flavor = XpsBuilder::Flavor;

// The Path elements left in the page's tree, wherever they are (brush content and resources included).
int PathsInTree(const XPSPage* page)
{
    if (!page->tree)
        return 0;
    int count = 0;
    std::vector<const XMLNode*> pending{page->tree->firstChild};
    while (!pending.empty()) {
        const XMLNode* node = pending.back();
        pending.pop_back();
        for (; node; node = node->nextSibling) {
            if (node->name == "Path")
                ++count;
            if (node->firstChild)
                pending.push_back(node->firstChild);
        }
    }
    return count;
}

// Records the calls and, at each fill, how many Path elements the page's tree still holds.
class TreeWatchingContext : public RecordingDrawingContext {
public:
    explicit TreeWatchingContext(const XPSPage* watched) : page(watched) {}

    void FillPath(const XPath* path, int evenOdd, const XMatrix* m, XColorSpace* colorSpace, const double* colour,
        double alpha) override
    {
        pathsAtFill.push_back(PathsInTree(page));
        RecordingDrawingContext::FillPath(path, evenOdd, m, colorSpace, colour, alpha);
    }

    const XPSPage* page;
    std::vector<int> pathsAtFill;
};

struct Drawn {
    std::string calls;
    std::vector<int> pathsAtFill;
    int32_t code = 0;
};

std::unique_ptr<OpenedXps> OpenPage(const std::string& markup)
{
    XpsBuilder builder = XpsBuilder::SampleOnePage(Flavor::XPS);
    builder.Override("/Documents/1/Pages/1.fpage", markup);
    auto opened = OpenXps(builder);
    EXPECT_TRUE(opened->opened);
    return opened;
}

// The two roads of the page renderer: Render / RenderOnce, and RenderRaster without and with `once`.
enum class Road { Vector, Raster };

// Draws the first page of `opened` through Render (once = false) or RenderOnce, or the raster road's equivalents.
Drawn Draw(OpenedXps& opened, bool once, Road road = Road::Vector)
{
    XPSDocument* document = opened.document.get();
    XPSPage* page = document->pages.get();
    TreeWatchingContext context(page);
    XFontLibrary* library = nullptr;
    XPSLinkTarget* cursor = document->linkTargets.get();
    Drawn drawn;
    try {
        page->Load();
        if (road == Road::Raster)
            page->RenderRaster(&document->fontCache, nullptr, &library, document, XMatrix::Identity(), &context,
                nullptr, &cursor, once);
        else if (once)
            page->RenderOnce(&context, &document->fontCache, &library, document, &cursor);
        else
            page->Render(&context, &document->fontCache, nullptr, &library, document, &cursor);
    } catch (const XError& error) {
        drawn.code = error.code;
    }
    if (library)
        XFontLibrary::Release(library);
    if (drawn.code == 0) {
        EXPECT_TRUE(context.Finish()) << context.ViolationText();
    }
    drawn.calls = context.Text();
    drawn.pathsAtFill = context.pathsAtFill;
    return drawn;
}

std::string Page(const std::string& content)
{
    return "<FixedPage Width=\"100\" Height=\"100\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
           "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" "
           "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">" +
        content + "</FixedPage>";
}

std::string Rects(int count, const std::string& fill = "#000000")
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += "<Path Fill=\"" + fill + "\" Data=\"M " + std::to_string(i) + ",1 h 1 v 1 h -1 Z\"/>";
    return out;
}

const std::string kVisual = "<VisualBrush Viewbox=\"0,0,4,4\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,8,8\" "
                            "ViewportUnits=\"Absolute\"><VisualBrush.Visual><Canvas>" +
    Rects(2, "#00FF00") + "</Canvas></VisualBrush.Visual></VisualBrush>";

} // namespace

// A page drawn once makes the same calls as a page drawn through Render, while each drawn element's markup is
// gone by the time the next one draws; resources, and brush content that may draw again, stay until the end.
TEST(XpsPageRenderOnce, SameCallsWithDrawnMarkupFreedOnTheWay)
{
    struct Case {
        const char* what;
        std::string markup;
        int pathsLeftAtLastFill; // RenderOnce: Path elements still in the tree at the last fill
    };
    const Case cases[] = {
        {"top-level paths", Page(Rects(6)), 1},
        {"paths in a canvas", Page("<Canvas>" + Rects(6) + "</Canvas>"), 1},
        {"nested canvases", Page("<Canvas>" + Rects(2) + "<Canvas>" + Rects(3) + "</Canvas>" + Rects(2) + "</Canvas>"),
            1},
        {"page resources used after drawn paths",
            Page(
                "<FixedPage.Resources><ResourceDictionary><SolidColorBrush x:Key=\"b\" Color=\"#FF0000\"/>"
                "<PathGeometry x:Key=\"g\" Figures=\"M 0,0 L 5,0 5,5 Z\"/></ResourceDictionary></FixedPage.Resources>" +
                Rects(3) + "<Path Fill=\"{StaticResource b}\" Data=\"{StaticResource g}\"/>" + Rects(1) +
                "<Path Fill=\"{StaticResource b}\" Data=\"{StaticResource g}\"/>"),
            1},
        {"canvas resources used after drawn paths",
            Page("<Canvas><Canvas.Resources><ResourceDictionary><SolidColorBrush x:Key=\"c\" Color=\"#0000FF\"/>"
                 "</ResourceDictionary></Canvas.Resources>" +
                Rects(3) + "<Path Fill=\"{StaticResource c}\" Data=\"M 0,0 h 2 v 2 Z\"/></Canvas>"),
            1},
        // The visual's two paths stay in the resources (the brush draws them for both elements) beside the element
        // being drawn.
        {"visual brush resource drawn twice",
            Page("<FixedPage.Resources><ResourceDictionary>" +
                std::string(kVisual).insert(std::string("<VisualBrush").size(), " x:Key=\"v\"") +
                "</ResourceDictionary></FixedPage.Resources>" + Rects(2) +
                "<Path Fill=\"{StaticResource v}\" Data=\"M 0,0 h 9 v 9 Z\"/>" +
                "<Path Fill=\"{StaticResource v}\" Data=\"M 0,0 h 9 v 9 Z\"/>"),
            3},
        {"inline visual brush",
            Page(Rects(2) + "<Path Data=\"M 0,0 h 9 v 9 Z\"><Path.Fill>" + kVisual + "</Path.Fill></Path>" + Rects(2)),
            1},
        {"alternate content",
            Page(Rects(1) + "<mc:AlternateContent><mc:Choice Requires=\"xps\"><Canvas>" + Rects(3) +
                "</Canvas></mc:Choice></mc:AlternateContent>" + Rects(1)),
            1},
    };
    for (const Road road : {Road::Vector, Road::Raster}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (road == Road::Raster ? " (raster road)" : ""));
            auto whole = OpenPage(c.markup);
            const Drawn render = Draw(*whole, false, road);
            ASSERT_EQ(render.code, 0);
            ASSERT_FALSE(render.pathsAtFill.empty());
            auto once = OpenPage(c.markup);
            const Drawn drawnOnce = Draw(*once, true, road);
            ASSERT_EQ(drawnOnce.code, 0);
            EXPECT_EQ(drawnOnce.calls, render.calls);
            // Render keeps every element to the end; RenderOnce frees each as it goes.
            EXPECT_EQ(render.pathsAtFill.back(), PathsInTree(whole->document->pages.get()));
            EXPECT_NE(whole->document->pages->tree, nullptr);
            EXPECT_EQ(drawnOnce.pathsAtFill.back(), c.pathsLeftAtLastFill);
            EXPECT_EQ(once->document->pages->tree, nullptr);
            // A later Load parses the page again, whole.
            const Drawn again = Draw(*once, false, road);
            EXPECT_EQ(again.calls, render.calls);
            EXPECT_EQ(PathsInTree(once->document->pages.get()), PathsInTree(whole->document->pages.get()));
        }
    }
}

// A page that fails part-way leaves no half-freed tree behind: the next Load reads the page whole.
TEST(XpsPageRenderOnce, FailurePartWayDropsTheTree)
{
    const std::string markup =
        Page(Rects(3) + "<Canvas><Canvas.Resources><ResourceDictionary Source=\"missing.dict\"/></Canvas.Resources>" +
            Rects(1) + "</Canvas>" + Rects(2));
    for (const Road road : {Road::Vector, Road::Raster}) {
        SCOPED_TRACE(road == Road::Raster ? "raster road" : "vector road");
        auto whole = OpenPage(markup);
        const Drawn render = Draw(*whole, false, road);
        ASSERT_NE(render.code, 0);
        auto once = OpenPage(markup);
        const Drawn drawnOnce = Draw(*once, true, road);
        EXPECT_EQ(drawnOnce.code, render.code);
        EXPECT_EQ(drawnOnce.calls, render.calls);
        XPSPage* page = once->document->pages.get();
        EXPECT_EQ(page->tree, nullptr);
        page->Load();
        EXPECT_EQ(PathsInTree(page), 6);
    }
}
