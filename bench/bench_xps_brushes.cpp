// A page whose Paths are all filled with ImageBrushes of one 1000 x 1000 PNG part, opened and rendered onto a
// device that draws nothing. The document decodes the part once and every brush shares the image, so 1000
// brushes cost at most about three times one brush (the decode dominates). Each iteration opens the
// document afresh, so each iteration decodes once.
//
// Pages of Glyphs elements of 50 glyphs each in one embedded font, interpreted onto a device that draws
// nothing. The font part is read and opened once (the font cache outlives the pages, as a document's does), so
// the cost per element stays flat from 10^3 to 10^4 elements. Items per second count elements.

#include "BenchSupport.h"
#include "ImageWriters.h"
#include "NullDrawingContext.h"
#include "TestFonts.h"
#include "XFont.h"
#include "XLockTable.h"
#include "XMLNode.h"
#include "XMemoryStream.h"
#include "XPSDocument.h"
#include "XPSGlyphs.h"
#include "XPSPage.h"
#include "XPSRenderState.h"
#include "XPSTileBrush.h"
#include "XZipArchive.h"
#include "XpsBuilder.h"
#include "ZipWriter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string LargePng()
{
    PngSpec spec;
    spec.width = 1000;
    spec.height = 1000;
    spec.colorType = 2;
    std::vector<uint8_t> rows(1000u * 1000u * 3u);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<uint8_t>((i * 31) ^ (i >> 9));
    return WritePng(spec, rows);
}

// One page of `brushes` Paths, each filled with an ImageBrush of /Images/big.png.
std::string Package(int64_t brushes)
{
    std::string body;
    for (int64_t i = 0; i < brushes; ++i) {
        const int x = static_cast<int>(i % 40) * 20;
        const int y = static_cast<int>(i / 40 % 50) * 20;
        body += "<Path Data=\"M " + std::to_string(x) + "," + std::to_string(y) +
            " h 20 v 20 h -20 Z\"><Path.Fill><ImageBrush ImageSource=\"/Images/big.png\" "
            "Viewbox=\"0,0,1000,1000\" Viewport=\"" +
            std::to_string(x) + "," + std::to_string(y) + ",20,20\"/></Path.Fill></Path>";
    }
    XpsBuilder builder;
    auto& document = builder.AddDocument();
    builder.AddPage(document, body);
    builder.AddRawPart("/Images/big.png", LargePng());
    return builder.bytes();
}

void BM_ImageBrushesOnePart(benchmark::State& state)
{
    const std::string bytes = Package(state.range(0));
    NullDrawingContext device;
    const uint64_t decodesBefore = XPSImageDecodeCount();
    for (auto _ : state) {
        XPSDocument document;
        if (!document.OpenStream(new XMemoryStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) {
            state.SkipWithError("package did not open");
            break;
        }
        XPSPage* page = GetPageByIndex(&document, 0);
        XFontLibrary* fontLibrary = nullptr;
        XPSLinkTarget* cursor = document.linkTargets.get();
        page->Render(&device, &document.fontCache, nullptr, &fontLibrary, &document, &cursor);
    }
    state.counters["decodes_per_page"] = benchmark::Counter(
        static_cast<double>(XPSImageDecodeCount() - decodesBefore) / static_cast<double>(state.iterations()));
    state.counters["images_per_page"] =
        benchmark::Counter(static_cast<double>(device.images) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ImageBrushesOnePart)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

namespace glyph_runs {

const int64_t kLargest = kSmokeRun ? 1000 : 10000; // the smoke run takes only the smallest size

std::string Page(int64_t count)
{
    static const char kText[] = "The quick brown fox jumps over the lazy dog again.";
    static_assert(sizeof(kText) - 1 == 50);
    std::string xml = "<FixedPage Width=\"816\" Height=\"1056\">";
    for (int64_t i = 0; i < count; ++i) {
        const int y = 12 + static_cast<int>(i % 80) * 13;
        xml +=
            "<Glyphs FontUri=\"/Resources/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"11\" OriginX=\"20\" OriginY=\"" +
            std::to_string(y) + "\" Fill=\"#FF000000\" UnicodeString=\"" + kText + "\"/>";
    }
    return xml + "</FixedPage>";
}

void BM_GlyphsElements(benchmark::State& state)
{
    const std::vector<uint8_t> font = TestFonts::ReadFile(TestFonts::DejaVuSans());
    ZipWriter writer;
    writer.Add("Resources/Fonts/DejaVuSans.ttf", std::string(font.begin(), font.end()), 0);
    const std::string package = writer.Build();
    XZipArchive archive;
    archive.SetStream(new XMemoryStream(reinterpret_cast<const uint8_t*>(package.data()), package.size()));
    archive.ReadDirectory();

    const std::string xml = Page(state.range(0));
    XMLNode tree;
    XMLNode::Parse(&tree, xml.c_str(), xml.size());
    XLockTable locks;
    XFontCache* cache = nullptr;
    XFontLibrary* library = nullptr;
    NullDrawingContext device;
    const XRect area{0, 0, 816, 1056};
    const uint64_t loadsBefore = XPSFontLoadCount();
    for (auto _ : state) {
        XPSRenderState render(&archive, &cache, &library, &locks, nullptr, nullptr);
        render.workBudget = UINT64_MAX;
        render.SetDrawingContext(&device);
        for (const XMLNode* child = tree.firstChild->firstChild; child; child = child->nextSibling)
            RunPageElement(&render, nullptr, child, area, "/", XMatrix::Identity());
    }
    if (device.texts != int64_t(state.iterations()) * state.range(0) || XPSFontLoadCount() - loadsBefore != 1)
        state.SkipWithError("every element must draw, from a font loaded once");
    delete cache;
    if (library)
        XFontLibrary::Release(library);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GlyphsElements)->RangeMultiplier(10)->Range(1000, kLargest)->Unit(benchmark::kMillisecond);

} // namespace glyph_runs
