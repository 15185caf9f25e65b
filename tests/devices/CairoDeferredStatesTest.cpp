// Deferred saves of the cairo back-end: which cairo calls element sequences make, that a restore brings back
// the matrix, source and fill rule a deferred save kept, and that AbortPage closes deferred and opened saves
// alike.
#include "cairo/PdfDocumentStructure.h"
#include "cairo/XCairoDrawingContext.h"

#include "PdfReaders.h"
#include "PdfSurfaces.h"
#include "TempDir.h"

#include "XColorSpace.h"
#include "XGeometry.h"
#include "XPath.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const XMatrix kIdentity{1, 0, 0, 1, 0, 0};
const XMatrix kScale{2, 0, 0, 2, 5, 5};
const double kBlack[3] = {0, 0, 0};

std::unique_ptr<XPath> Rect(double x, double y, double w, double h)
{
    auto p = std::make_unique<XPath>();
    p->MoveTo(x, y);
    p->LineTo(x + w, y);
    p->LineTo(x + w, y + h);
    p->LineTo(x, y + h);
    p->ClosePath();
    return p;
}

// Switches every save to cairo at once (and the page seed off) for its lifetime.
class ImmediateStates {
public:
    ImmediateStates() { g_ImmediateCairoStatesForTesting = true; }
    ~ImmediateStates() { g_ImmediateCairoStatesForTesting = false; }
    ImmediateStates(const ImmediateStates&) = delete;
    ImmediateStates& operator=(const ImmediateStates&) = delete;
};

void Fill(XCairoDrawingContext& ctx, const XMatrix* m = &kIdentity)
{
    auto r = Rect(10, 10, 5, 1);
    ctx.FillPath(r.get(), 1, m, GetDeviceRGB(), kBlack, 1);
}

void Clip(XCairoDrawingContext& ctx)
{
    auto r = Rect(0, 0, 100, 100);
    ctx.ClipPath(r.get(), nullptr, 1, &kIdentity);
}

struct Sequence {
    const char* name;
    std::function<void(XCairoDrawingContext&)> elements;
    const char* deferred; // the cairo calls made
    const char* immediate; // the calls with every save made at once
};

} // namespace

// Each sequence runs inside an outer element (a save and a fill under its own matrix) on a fresh page, so that
// what a restore must bring back differs from what the sequence sets.
TEST(CairoDeferredStates, ElementSequencesMakeOnlyTheCairoCallsTheyNeed)
{
    const std::vector<Sequence> sequences = {
        {"nothing changed", [](XCairoDrawingContext& c) { c.SaveState(), c.RestoreState(); }, "", "save restore "},
        {"a fill", [](XCairoDrawingContext& c) { c.SaveState(), Fill(c, &kScale), c.RestoreState(); }, "fill ",
            "save fill restore "},
        {"three elements",
            [](XCairoDrawingContext& c) {
                for (int i = 0; i < 3; ++i)
                    c.SaveState(), Fill(c), c.RestoreState();
            },
            "fill fill fill ", "save fill restore save fill restore save fill restore "},
        {"a transform",
            [](XCairoDrawingContext& c) {
                c.SaveState(), c.ConcatTransform(&kScale), c.SetTransform(&kScale), Fill(c), c.RestoreState();
            },
            "fill ", "save fill restore "},
        {"an opacity",
            [](XCairoDrawingContext& c) {
                auto r = Rect(0, 0, 9, 9);
                c.SaveState(), c.FillPath(r.get(), 0, &kScale, GetDeviceRGB(), kBlack, 0.5), c.RestoreState();
            },
            "fill ", "save fill restore "},
        {"a clip", [](XCairoDrawingContext& c) { c.SaveState(), Clip(c), Fill(c), c.PopClip(), c.RestoreState(); },
            "save clip fill restore ", "save save clip fill restore restore "},
        {"a clip holding the page",
            [](XCairoDrawingContext& c) {
                auto page = Rect(-1, 0, 201, 200);
                c.SaveState(), c.ClipPath(page.get(), nullptr, 0, &kIdentity), Fill(c), Clip(c), Fill(c);
                c.PopClip(), c.PopClip(), c.RestoreState();
            },
            "fill save clip fill restore ", "save save clip fill save clip fill restore restore restore "},
        {"a stroke",
            [](XCairoDrawingContext& c) {
                auto r = Rect(0, 0, 9, 9);
                XStrokeState stroke;
                stroke.lineWidth = 2;
                c.SaveState(), c.StrokePath(r.get(), &stroke, &kScale, GetDeviceRGB(), kBlack, 1), c.RestoreState();
            },
            "save stroke restore ", "save stroke restore "},
        {"a nested group",
            [](XCairoDrawingContext& c) {
                const XRect area{0, 0, 50, 50};
                c.SaveState(), c.BeginGroup(&area, 1, 0, 0, 1);
                c.SaveState(), c.ConcatTransform(&kScale), Fill(c), c.RestoreState();
                c.SaveState(), Clip(c), Fill(c), c.PopClip(), c.RestoreState();
                c.EndGroup(), c.RestoreState();
            },
            "push_group fill save clip fill restore pop_group mask fill ",
            "save push_group save fill restore save save clip fill restore restore pop_group mask fill restore "},
        {"a clip-only element",
            [](XCairoDrawingContext& c) {
                c.SaveState(), c.ClipImageMask(nullptr, nullptr, nullptr), c.PopClip(), c.RestoreState();
            },
            "", "save save restore restore "},
    };
    TempDir dir;
    for (const bool immediate : {false, true}) {
        std::unique_ptr<ImmediateStates> scope = immediate ? std::make_unique<ImmediateStates>() : nullptr;
        const std::string pdf = (dir / (immediate ? "immediate.pdf" : "deferred.pdf")).string();
        cairo_surface_t* surface = CreatePdfSurfaceAtPath(pdf.c_str(), 200, 200);
        ASSERT_NE(surface, nullptr);
        cairo_t* cr = cairo_create(surface);
        {
            XCairoDrawingContext ctx(cr, surface);
            int64_t index = 0;
            for (const Sequence& sequence : sequences) {
                SCOPED_TRACE(std::string(sequence.name) + (immediate ? ", immediate" : ", deferred"));
                pdf_surface_set_size(surface, 200, 200);
                ctx.BeginPage(200, 200);
                const XMatrix outer{0.5, 0, 0, 0.5, 1, 2};
                ctx.SetTransform(&outer);
                ctx.SaveState();
                Fill(ctx, &outer);
                std::string log;
                ctx.SetCairoCallLogForTesting(&log);
                cairo_matrix_t before;
                cairo_get_matrix(cr, &before);
                cairo_pattern_t* source = cairo_pattern_reference(cairo_get_source(cr));
                const cairo_fill_rule_t rule = cairo_get_fill_rule(cr);
                sequence.elements(ctx);
                EXPECT_EQ(log, immediate ? sequence.immediate : sequence.deferred);
                cairo_matrix_t after;
                cairo_get_matrix(cr, &after);
                EXPECT_EQ(after.xx, before.xx);
                EXPECT_EQ(after.x0, before.x0);
                EXPECT_EQ(after.y0, before.y0);
                EXPECT_EQ(cairo_get_source(cr), source);
                EXPECT_EQ(cairo_get_fill_rule(cr), rule);
                cairo_pattern_destroy(source);
                ctx.SetCairoCallLogForTesting(nullptr);
                ctx.RestoreState();
                EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
                ctx.EndTextRun();
                EXPECT_TRUE(pdf_surface_show_page(cr, surface, index++));
            }
        }
        cairo_destroy(cr);
        EXPECT_TRUE(pdf_surface_finish(surface));
        cairo_surface_destroy(surface);
        EXPECT_TRUE(QpdfCheck(pdf));
    }
}

// A page that fails with deferred saves, opened saves, a clip and a group open: AbortPage closes them all and
// leaves cairo at the page's starting state (the next page draws at the identity), with the restores it makes
// matching the saves that reached cairo.
TEST(CairoDeferredStates, AbortPageBalancesDeferredAndOpenedSaves)
{
    TempDir dir;
    const std::string pdf = (dir / "abort.pdf").string();
    cairo_surface_t* surface = CreatePdfSurfaceAtPath(pdf.c_str(), 200, 200);
    ASSERT_NE(surface, nullptr);
    cairo_t* cr = cairo_create(surface);
    {
        XCairoDrawingContext ctx(cr, surface);
        std::string log;
        ctx.SetCairoCallLogForTesting(&log);
        pdf_surface_set_size(surface, 200, 200);
        const XRect area{0, 0, 50, 50};
        ctx.SaveState(), ctx.ConcatTransform(&kScale);
        ctx.SaveState(), Clip(ctx);
        ctx.SaveState(), ctx.BeginGroup(&area, 1, 0, 0, 1);
        ctx.SaveState(), ctx.SaveState(), Fill(ctx, &kScale);
        ctx.AbortPage();
        // Two saves reached cairo (the clip's and nothing else): two restores, the group dropped.
        EXPECT_EQ(log, "save clip push_group fill pop_group restore reset_clip ");
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        EXPECT_EQ(m.xx, 1);
        EXPECT_EQ(m.x0, 0);
        // Nothing is left to restore.
        log.clear();
        ctx.RestoreState();
        EXPECT_EQ(log, "");
        ctx.SetCairoCallLogForTesting(nullptr);
        EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
        EXPECT_TRUE(pdf_surface_show_page(cr, surface, 0));
    }
    cairo_destroy(cr);
    EXPECT_TRUE(pdf_surface_finish(surface));
    cairo_surface_destroy(surface);
    EXPECT_TRUE(QpdfCheck(pdf));
}

// A page of many elements gets one invisible seed (a transparent 1 x 1 image over the page) once it has made
// a thousand drawing calls, also under a clip; never inside a group (the next call after it tries again), and
// never on a page of few elements.
TEST(CairoDeferredStates, PagesOfManyElementsGetOneSeed)
{
    TempDir dir;
    const std::string pdf = (dir / "seed.pdf").string();
    cairo_surface_t* surface = CreatePdfSurfaceAtPath(pdf.c_str(), 200, 200);
    ASSERT_NE(surface, nullptr);
    cairo_t* cr = cairo_create(surface);
    std::vector<std::string> logs;
    {
        XCairoDrawingContext ctx(cr, surface);
        const std::vector<std::function<void(XCairoDrawingContext&)>> pages = {
            [](XCairoDrawingContext& c) {
                c.SaveState(), Clip(c);
                for (int i = 0; i < 1200; ++i)
                    c.SaveState(), Fill(c), c.RestoreState();
                c.PopClip(), c.RestoreState();
            },
            [](XCairoDrawingContext& c) {
                const XRect area{0, 0, 50, 50};
                c.BeginGroup(&area, 1, 0, 0, 1);
                for (int i = 0; i < 1200; ++i)
                    Fill(c);
                c.EndGroup();
                Fill(c);
            },
            [](XCairoDrawingContext& c) {
                for (int i = 0; i < 10; ++i)
                    Fill(c);
            },
        };
        int64_t index = 0;
        for (const auto& draw : pages) {
            std::string log;
            ctx.SetCairoCallLogForTesting(&log);
            pdf_surface_set_size(surface, 200, 200);
            ctx.BeginPage(200, 200);
            draw(ctx);
            ctx.SetCairoCallLogForTesting(nullptr);
            logs.push_back(log);
            EXPECT_TRUE(pdf_surface_show_page(cr, surface, index++));
        }
    }
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    EXPECT_TRUE(pdf_surface_finish(surface));
    cairo_surface_destroy(surface);
    auto seeds = [](const std::string& log) {
        size_t count = 0;
        for (size_t at = log.find("seed"); at != std::string::npos; at = log.find("seed", at + 1))
            ++count;
        return count;
    };
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(seeds(logs[0]), 1u);
    EXPECT_EQ(logs[0].find("seed"), std::string("save clip ").size() + 998 * std::string("fill ").size());
    // The seed waits for the group to close: it comes before the last fill.
    EXPECT_NE(logs[1].find("pop_group mask fill seed fill "), std::string::npos);
    EXPECT_EQ(seeds(logs[1]), 1u);
    EXPECT_EQ(seeds(logs[2]), 0u);
    // pdfimages sees the seed on the first two pages only: one image object, 1 x 1.
    const std::vector<PdfImageRow> images = PdfImages(pdf);
    std::vector<int> pagesWithImages;
    for (const PdfImageRow& row : images) {
        if (row.type != "image")
            continue;
        pagesWithImages.push_back(row.page);
        EXPECT_EQ(row.width, 1);
        EXPECT_EQ(row.object, images.front().object);
    }
    EXPECT_EQ(pagesWithImages, (std::vector<int>{1, 2}));
    EXPECT_TRUE(QpdfCheck(pdf));
}
