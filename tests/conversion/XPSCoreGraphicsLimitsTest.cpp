// Deep nesting and VisualBrush fan-out drawn by the page interpreter through the CoreGraphics back-end onto a
// PDF context of the layer over memory: the interpreter's limits stop them, the back-end's layer stack and the
// layer's saved states come back where they started, cairo stays in success and the document finishes.

#include "../xps/XpsInterpTestSupport.h"

#include "XLimits.h"
#include "cg/CGContext.h"
#include "cg/XCGDrawingContext.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs `f` on a thread with an 8 MiB stack (the size std::thread cannot choose), as the interpreter's own
// nesting tests do.
void RunOnThread(const std::function<void()>& f)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 8u << 20), 0);
    pthread_t thread;
    auto entry = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&f)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

struct Outcome {
    std::string messages;
    int32_t layerTop = 0;
    int32_t saveDepth = -1;
    bool success = false;
    bool closed = false;
    size_t pdfBytes = 0;
};

// Draws `markup` (one page element) through the back-end on a 100 x 100 page, with the page's work budget
// lowered to `budget` so that the run stays short under the sanitizers.
Outcome Draw(const std::string& markup, uint64_t budget)
{
    Outcome o;
    RunOnThread([&] {
        std::vector<uint8_t> pdf;
        const cg::CGRect box{{0, 0}, {100, 100}};
        cg::CGHandle<cg::CGContext> context(cg::CGPDFContextCreateInMemory(&box, &pdf));
        ASSERT_TRUE(context);
        cg::CGPDFContextBeginPage(context.get(), &box);
        {
            XCGDrawingContext device(context.get());
            device.SetPageSize(100, 100);
            interptest::Package package;
            XPSRenderState state(&package.archive, nullptr, nullptr, nullptr, nullptr, nullptr);
            state.SetDrawingContext(&device);
            state.workBudget = budget;
            const std::unique_ptr<XMLNode> tree = interptest::ParseMarkup(markup);
            testing::internal::CaptureStderr();
            RunPageElement(
                &state, nullptr, tree->firstChild, XRect{0, 0, 100, 100}, "/Documents/1/Pages/", XMatrix::Identity());
            device.FlushMessages();
            o.messages = testing::internal::GetCapturedStderr();
            o.layerTop = device.m_LayerTop;
            o.saveDepth = cg::CGContextGetSaveDepth(context.get());
            o.success = cg::CGContextStatusIsSuccess(context.get());
        }
        cg::CGPDFContextEndPage(context.get());
        o.closed = cg::CGPDFContextClose(context.get());
        o.pdfBytes = pdf.size();
    });
    return o;
}

// The deepest "save count N" the back-end printed: how far in the drawing went.
int DeepestSave(const std::string& messages)
{
    int deepest = 0;
    const std::string key = "save count ";
    for (size_t at = messages.find(key); at != std::string::npos; at = messages.find(key, at + 1))
        deepest = std::max(deepest, std::atoi(messages.c_str() + at + key.size()));
    return deepest;
}

void ExpectBalanced(const Outcome& o, const char* what)
{
    EXPECT_EQ(o.layerTop, -1) << what;
    EXPECT_EQ(o.saveDepth, 0) << what;
    EXPECT_TRUE(o.success) << what;
    EXPECT_TRUE(o.closed) << what;
    EXPECT_GT(o.pdfBytes, 0u) << what;
}

} // namespace

TEST(CgRoadLimits, HundredThousandNestedCanvasesStopAtTheNestingLimit)
{
    const int levels = 100'000;
    // Canvases of opacity 0.5 with an opacity mask each: every level the interpreter enters opens a mask layer.
    const std::string open = "<Canvas Opacity=\"0.5\"><Canvas.OpacityMask><SolidColorBrush Color=\"#80000000\"/>"
                             "</Canvas.OpacityMask>";
    const std::string close = "</Canvas>";
    std::string markup;
    markup.reserve(levels * (open.size() + close.size()) + 200);
    markup += "<Canvas>";
    for (int i = 0; i < levels; ++i)
        markup += open;
    markup += "<Path Data=\"M0,0 L10,0 L10,10 Z\" Fill=\"#FF0000\"/>";
    for (int i = 0; i < levels; ++i)
        markup += close;
    markup += "<Path Data=\"M0,0 L10,0 L10,10 Z\" Fill=\"#00FF00\"/></Canvas>";
    const Outcome o = Draw(markup, XLimits::kPageWorkBudget);
    ExpectBalanced(o, "nesting");
    EXPECT_NE(o.messages.find("nested"), std::string::npos) << o.messages.substr(0, 500);
    // The interpreter went down to its nesting limit (128 levels) before it stopped.
    EXPECT_GE(DeepestSave(o.messages), 100);
}

TEST(CgRoadLimits, VisualBrushFanOutStopsAtTheWorkBudget)
{
    // Six levels of ten Paths, each filled with the previous level's VisualBrush in FlipXY: 4^6 x 10^6 cells
    // without a budget, each a tile layer of the back-end.
    std::string resources = "<Canvas x:Key=\"l0\"><Path Data=\"M0,0 L1,0 L1,1 Z\" Fill=\"#FF0000\"/></Canvas>";
    for (int level = 1; level <= 6; ++level) {
        resources += "<Canvas x:Key=\"l" + std::to_string(level) + "\">";
        for (int i = 0; i < 10; ++i)
            resources += "<Path Data=\"M0,0 L10,0 L10,10 Z\"><Path.Fill><VisualBrush Visual=\"{StaticResource l" +
                std::to_string(level - 1) +
                "}\" Viewbox=\"0,0,10,10\" Viewport=\"0,0,10,10\" TileMode=\"FlipXY\"/></Path.Fill></Path>";
        resources += "</Canvas>";
    }
    const std::string markup = "<Canvas><Canvas.Resources><ResourceDictionary>" + resources +
        "</ResourceDictionary></Canvas.Resources><Path Data=\"M0,0 L10,0 L10,10 Z\"><Path.Fill><VisualBrush "
        "Visual=\"{StaticResource l6}\" Viewbox=\"0,0,10,10\" Viewport=\"0,0,10,10\"/></Path.Fill></Path>"
        "</Canvas>";
    const Outcome o = Draw(markup, 2000);
    ExpectBalanced(o, "fan-out");
    EXPECT_NE(o.messages.find("Page work budget spent"), std::string::npos) << o.messages.substr(0, 500);
    EXPECT_GE(DeepestSave(o.messages), 7); // every level's tile opened inside the one above it
}
