// Glyph rendering and run bounds. Targets: a RenderGlyphCached hit at least 20× faster than an uncached
// RenderGlyph of the same glyph; GetBounds of a 10,000-glyph run in a font with a box table within 3× of
// 10,000 XRect::Transform calls.
#include "LoadedFonts.h"
#include "XFont.h"
#include "XGeometry.h"
#include "XPixelMap.h"
#include "XText.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

// The same count is used for the GetBounds run and the Transform loop, so their items/s figures
// compare directly.
constexpr int kRunLength = 10000;

// Loads the monospaced font once and asks FreeType for the glyph index of 'H'. That index is the
// base glyph id for every benchmark here, and FreeType gives 0 if the font has no such character.
struct Fixture {
    Fixture()
    {
        noto = fonts.LoadFile(TestFonts::NotoSansMono());
        H = int32_t(FT_Get_Char_Index(noto->face, 'H'));
    }
    TestFonts::LoadedFonts fonts;
    XFont* noto;
    int32_t H;
};

Fixture& Shared()
{
    // Allocated on first call and never destroyed, so the loaded fonts outlive every benchmark.
    static Fixture* fixture = new Fixture;
    return *fixture;
}

void BM_RenderGlyphUncached(benchmark::State& state)
{
    Fixture& f = Shared();
    const XMatrix trm{12, 0, 0, 12, 0.25, 0.5};
    for (auto _ : state) {
        XPixelMap* map = f.noto->RenderGlyph(f.H, &trm);
        benchmark::DoNotOptimize(map);
        map->Release();
    }
}
BENCHMARK(BM_RenderGlyphUncached);

void BM_RenderGlyphCachedHit(benchmark::State& state)
{
    Fixture& f = Shared();
    XMatrix warm{12, 0, 0, 12, 0.25, 0.5};
    // This render fills the cache; the loop's matrix has equal values, so each timed call finds
    // the glyph cached.
    f.noto->RenderGlyphCached(f.H, &warm)->Release();
    for (auto _ : state) {
        XMatrix trm{12, 0, 0, 12, 0.25, 0.5};
        XPixelMap* map = f.noto->RenderGlyphCached(f.H, &trm);
        benchmark::DoNotOptimize(map);
        map->Release();
    }
}
BENCHMARK(BM_RenderGlyphCachedHit);

void BM_GetBounds10k(benchmark::State& state)
{
    Fixture& f = Shared();
    XText run(f.noto, XMatrix{12, 0, 0, 12, 0, 0}, XMatrix::Identity(), 12, 0);
    // Uses glyph ids H to H+59, placed 100 per row with a 7.2 advance and rows 14 apart. For
    // example, i=1234 gives glyph H+34 at (244.8, 168).
    for (int i = 0; i < kRunLength; ++i)
        run.AddGlyph(f.H + i % 60, 'A' + i % 60, 7.2 * (i % 100), 14.0 * (i / 100));
    const XMatrix ctm{1.3333, 0, 0, 1.3333, 10, 10};
    XRect warm;
    run.GetBounds(&warm, &ctm); // fills the box table
    for (auto _ : state) {
        XRect r;
        run.GetBounds(&r, &ctm);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kRunLength);
}
BENCHMARK(BM_GetBounds10k);

void BM_RectTransform10k(benchmark::State& state)
{
    // Each matrix places the box where the run's glyph i sits, at scale 16, which is about 12 x
    // 1.3333 = 15.9996.
    std::vector<XMatrix> matrices(kRunLength);
    for (int i = 0; i < kRunLength; ++i)
        matrices[size_t(i)] = XMatrix{16, 0, 0, 16, 7.2 * (i % 100), 14.0 * (i / 100)};
    const XRect box{0.0625, 0, 0.53125, 0.71875};
    for (auto _ : state) {
        // Only x1 and y2 are folded in, starting from zero, so the result is min(0, every x1) and
        // max(0, every y2).
        XRect all{0, 0, 0, 0};
        for (const XMatrix& m : matrices) {
            XRect r;
            XRect::Transform(&r, &m, &box);
            all.x1 = std::min(all.x1, r.x1);
            all.y2 = std::max(all.y2, r.y2);
        }
        benchmark::DoNotOptimize(all);
    }
    state.SetItemsProcessed(state.iterations() * kRunLength);
}
BENCHMARK(BM_RectTransform10k);

} // namespace
