#pragma once

#include "XDrawingContext.h"
#include "text/XTextPage.h"

#include <vector>

class XFont;
struct XLockTable;

// Drawing back-end that collects the glyph runs of a page as text into an XTextPage. Every text operation
// collects (painted, stroked, clipping and invisible text alike); everything else is ignored. The page is
// complete once the context has been destroyed.
class XTextExtractionContext : public XDrawingContext {
public:
    XTextStyleList* styleList = nullptr; // not owned
    XTextPage* page = nullptr; // not owned
    XTextLine line{};
    XTextSpan span{};
    XTextStyle* style = nullptr; // the current run's style
    XPoint pen{-1, -1};
    int32_t lastChar = 32;
    XLockTable* lockTable = nullptr; // not owned; FreeType calls hold its slot 1 when given

    XTextExtractionContext() = default;
    XTextExtractionContext(XTextStyleList* list, XTextPage* textPage, XLockTable* table);
    ~XTextExtractionContext() override;

    void ClipPath(const XPath*, const XRect*, int, const XMatrix*) override {}
    void FillPath(const XPath*, int, const XMatrix*, XColorSpace*, const double*, double) override {}
    void StrokePath(const XPath*, const XStrokeState*, const XMatrix*, XColorSpace*, const double*, double) override {}
    void ClipStrokePath(const XPath*, const XRect*, const XStrokeState*, const XMatrix*) override {}
    void FillText(XText* text, const XMatrix* m, XColorSpace*, const double*, double) override { Collect(text, m); }
    void StrokeText(XText* text, const XStrokeState*, const XMatrix* m, XColorSpace*, const double*, double) override
    {
        Collect(text, m);
    }
    void ClipText(XText* text, const XMatrix* m, int) override { Collect(text, m); }
    void ClipStrokeText(XText* text, const XStrokeState*, const XMatrix* m) override { Collect(text, m); }
    void IgnoreText(XText* text, const XMatrix* m) override { Collect(text, m); }
    void FillShade(XShade*, const XMatrix*, int, double) override {}
    void FillImage(XImage*, const XMatrix*, int, double) override {}
    void ClipImageMask(XImage*, const XRect*, const XMatrix*) override {}
    void BeginMask(const XRect*, int, XColorSpace*, const double*, int) override {}
    void PopClip() override {}
    void FillImageMask(XImage*, const XMatrix*, XColorSpace*, const double*, double) override {}
    void EndMask() override {}
    void BeginGroup(const XRect*, int, int, int, double) override {}
    void EndGroup() override {}
    void BeginTile(const XRect*, const XRect*, const XMatrix*, const XMatrix*, int, double, double, int, int) override
    {}
    void EndTile() override {}
    void SaveState() override {}
    void RestoreState() override {}
    void EndOpacityMask() override {}
    int AddNamedDestination(const char*, size_t, int, const XPoint*) override { return 0; }
    void ConcatTransform(const XMatrix*) override {}
    void SetTransform(const XMatrix*) override {}

    // Ends the current span and line and makes `newStyle` current.
    void BeginStyle(XTextStyle* newStyle);

private:
    // A glyph of a run whose baseline does not run left to right across the page, held until its line ends.
    struct TurnedGlyph {
        double along = 0; // its origin's position along the line's direction
        double end = 0; // where its advance ends, along the same direction
        double size = 0; // the run's font size in device units
        XRect box{};
        XRect spaceBox{}; // the box a space inserted before it gets
        XTextStyle* style = nullptr;
        int32_t first = 0; // its characters in turnedValues: [first, first + count)
        int32_t count = 0;
    };
    // The line of turned glyphs being gathered: its direction, a point of its baseline, its glyphs in the order
    // drawn and their characters.
    XPoint turnedDirection{0, 0};
    XPoint turnedBase{0, 0};
    std::vector<TurnedGlyph> turnedGlyphs;
    std::vector<int32_t> turnedValues;
    // Text whose baseline runs along any direction but left to right: its glyphs join the line of their own
    // baseline and are laid out in order along it when the line ends.
    void CollectTurned(XText* text, const XMatrix* ctm, const XPoint& advance, double s, double a, double d);
    // Puts the gathered turned glyphs into lines, ordered along their direction, spaces where they stand apart.
    void EmitTurned();
    void CloseLine();
    // The rule for a glyph at `o` (run direction `n`, size `s`, placed by `tm`) against the pen: same line, a
    // space first, or a new line.
    void JudgeAgainstPen(const XPoint& o, const XPoint& n, double s, const XMatrix& tm, double a, double d);
    void Collect(XText* text, const XMatrix* ctm);
    void AddChar(int32_t value, const XRect& box);
    void AddOne(int32_t value, const XRect& box);
    void EndLine();
    // Ascender and descender in em; a = 1, d = 0 for a font without a usable face (none, or no em square).
    void Metrics(XFont* font, double* a, double* d);
    double Advance(XFont* font, int32_t glyph);
};
