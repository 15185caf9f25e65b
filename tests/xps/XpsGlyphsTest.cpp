// Glyphs elements on the recording device: glyph positions checked against FreeType's own unscaled advances,
// the element's brackets, font loading and caching, and the inputs that must skip an element.
#include "FreeTypeLibraries.h"
#include "XpsInterpTestSupport.h"

#include "LoadedFonts.h"
#include "TtcWriter.h"
#include "XFont.h"
#include "XPSDocument.h"
#include "XPSGlyphs.h"
#include "XPSResourceDictionary.h"
#include "XText.h"
#include "XZipArchive.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Absolute tolerance for positions and metrics compared with EXPECT_NEAR. The expected side is
// computed on its own through FreeType in Reference, so the two sides may differ by rounding.
constexpr double kTolerance = 1e-5;
// Part name under which every GlyphsRun stores DejaVuSans, and which Glyphs() writes as FontUri.
// It is absolute, so the page base URI passed by Draw does not change which part it names.
const char* const kFontPart = "/Resources/Fonts/DejaVuSans.ttf";

// Copies the file's bytes unchanged into a string, so binary font data can go into the package's
// part map, which holds contents as std::string.
std::string FileText(const std::string& path)
{
    const std::vector<uint8_t> bytes = TestFonts::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The index of the font's charmap for (platform, encoding); -1 when it has none, or when a charmap's
// identifiers cannot be read.
int32_t CharmapIndexOf(XFont* font, int32_t wantedPlatform, int32_t wantedEncoding)
{
    // Each later match overwrites `found`, so when two charmaps share the identifiers the last
    // one's index is returned.
    int32_t found = -1;
    for (int32_t i = 0; i < CharmapCount(font); ++i) {
        int32_t platform = 0, encoding = 0;
        // One unreadable charmap ends the whole search with -1, even if an earlier charmap already
        // matched.
        if (!CharmapIdentifiers(font, i, &platform, &encoding))
            return -1;
        if (platform == wantedPlatform && encoding == wantedEncoding)
            found = i;
    }
    return found;
}

// The function-local static reads the font file once per test binary. Callers share the returned
// reference and must copy it before altering bytes, as the damaged-font test does.
const std::string& DejaVuText()
{
    static const std::string text = FileText(TestFonts::DejaVuSans());
    return text;
}

// The expected values, straight from FreeType: unscaled advances divided by units per em.
class Reference {
public:
    // The font bytes are kept as a member because FT_New_Memory_Face reads from the caller's
    // buffer for as long as the face lives. Failures are reported with EXPECT, and construction
    // goes on with whatever FreeType returned.
    Reference()
    {
        bytes = TestFonts::ReadFile(TestFonts::DejaVuSans());
        library = NewTestFreeTypeLibrary();
        EXPECT_NE(library, nullptr);
        EXPECT_EQ(FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
    }
    // The face is released before the library that created it. `bytes` is destroyed only after
    // this body, so the face never outlives its buffer.
    ~Reference()
    {
        FT_Done_Face(face);
        DoneTestFreeTypeLibrary(library);
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // Looks the character up in the face's current charmap, which FreeType sets to a Unicode map
    // on opening when the font has one. The result is 0 when the font has no glyph for it.
    int32_t Glyph(uint32_t c) const { return int32_t(FT_Get_Char_Index(face, c)); }
    // FT_LOAD_NO_SCALE gives the advance in font units; dividing by units_per_EM makes it a
    // fraction of the em. For example, 1024 units in a 2048-unit em is 0.5, which at
    // FontRenderingEmSize 10 moves the pen 5 page units. The vertical flag asks for the vertical
    // advance that sideways runs step by. If the call fails, `value` stays 0.
    double Advance(int32_t glyph, bool vertical = false) const
    {
        FT_Fixed value = 0;
        FT_Get_Advance(face, FT_UInt(glyph), FT_LOAD_NO_SCALE | (vertical ? FT_LOAD_VERTICAL_LAYOUT : 0), &value);
        return double(value) / face->units_per_EM;
    }
    // Ascender as a fraction of the em; sideways runs shift their glyphs across by this times the
    // em size.
    double Ascent() const { return double(face->ascender) / face->units_per_EM; }

private:
    std::vector<uint8_t> bytes;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

// A glyph run as a text operation received it (the run itself is freed when the element ends).
struct CapturedRun {
    std::string op;
    std::vector<XTextItem> items;
    XMatrix fontMatrix{};
    double fontSize = 0;
    int32_t sideways = 0;
    XFont* font = nullptr;
    int32_t bold = 0;
    int32_t italic = 0;
    int32_t faceIndex = 0;
    // Stays 0 when the run has no font, or its font has no FreeType face.
    long glyphCount = 0;
};

// Glyphs elements drawn onto a recorder over a package holding DejaVuSans (plus `parts`), capturing every
// glyph run a text operation receives.
struct GlyphsRun {
    // Must be declared before `state`, which is constructed with the address of this package's
    // archive.
    interptest::Package package;
    RecordingDrawingContext recorder;
    XPSRenderState state;
    // Each parsed tree is kept until the GlyphsRun is destroyed, so the nodes handed to
    // RunPageElement stay valid after Draw returns.
    std::vector<std::unique_ptr<XMLNode>> trees;
    // Gains one entry for each text operation, so runs.size() counts the text operations an
    // element produced.
    std::vector<CapturedRun> runs;

    // `parts` is taken by value so the lambda can add the DejaVuSans part to it. std::map::emplace
    // leaves an entry the caller already gave under kFontPart in place.
    explicit GlyphsRun(std::map<std::string, std::string> parts = {})
        : package(
              [&] {
                  parts.emplace(kFontPart, DejaVuText());
                  return parts;
              }(),
              0),
          state(&package.archive, nullptr, nullptr, nullptr, nullptr, nullptr)
    {
        // The recorder is prepared first and then installed as the state's drawing context, so
        // every call the element makes is recorded.
        interptest::PrepareRecorder(recorder);
        state.SetDrawingContext(&recorder);
        // Runs for each text operation the recorder receives and copies the run out before the
        // element frees it. The font's flags and face index are read at this moment, not later
        // through the pointer.
        recorder.describeText = [this](XText* text) {
            CapturedRun captured;
            captured.items.assign(text->items, text->items + text->count);
            captured.fontMatrix = text->fontMatrix;
            captured.fontSize = text->fontSize;
            captured.sideways = text->sideways;
            captured.font = text->font;
            if (text->font) {
                captured.bold = text->font->bold;
                captured.italic = text->font->italic;
                captured.faceIndex = text->font->faceIndex;
                captured.glyphCount = text->font->face ? text->font->face->num_glyphs : 0;
            }
            runs.push_back(captured);
            return "text";
        };
    }

    // Draws the root element of `markup` (page area 100 x 100, identity ctm, base "/Documents/1/Pages/").
    void Draw(const std::string& markup)
    {
        // firstChild is the root element of `markup`. It is drawn inside a 100 x 100 page area
        // with an identity matrix, and relative URIs resolve against "/Documents/1/Pages/".
        trees.push_back(interptest::ParseMarkup(markup));
        RunPageElement(&state, nullptr, trees.back()->firstChild, XRect{0, 0, 100, 100}, "/Documents/1/Pages/",
            XMatrix::Identity());
    }

    // Only the operation names, in call order, so whole element brackets can be compared as one
    // vector.
    std::vector<std::string> Ops() const
    {
        std::vector<std::string> ops;
        for (const RecordedCall& call : recorder.Calls())
            ops.push_back(call.op);
        return ops;
    }
};

// Every element built here draws DejaVuSans from kFontPart with its origin at (10, 20), so
// expected x values start from 10 and y values from 20. With no children the element is written as
// an empty open and close pair.
std::string Glyphs(const std::string& attributes, const std::string& children = "")
{
    return std::string("<Glyphs FontUri=\"") + kFontPart + "\" OriginX=\"10\" OriginY=\"20\" " + attributes + ">" +
        children + "</Glyphs>";
}

struct ExpectedGlyph {
    int32_t glyph;
    int32_t unicode;
    double x, y;
};

// A size mismatch stops only this helper, since a fatal GTest failure returns from the function it
// is in. The caller's loop goes on to its next case.
void ExpectItems(
    const std::vector<XTextItem>& items, const std::vector<ExpectedGlyph>& expected, const std::string& name)
{
    ASSERT_EQ(items.size(), expected.size()) << name;
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].glyph, expected[i].glyph) << name << " item " << i;
        EXPECT_EQ(items[i].unicode, expected[i].unicode) << name << " item " << i;
        EXPECT_NEAR(items[i].x, expected[i].x, kTolerance) << name << " item " << i;
        EXPECT_NEAR(items[i].y, expected[i].y, kTolerance) << name << " item " << i;
    }
}

TEST(XpsGlyphsRun, PositionsAndCharacters)
{
    const Reference ref;
    // Glyph indices the reference face's own charmap gives for these characters; cases without
    // Indices must produce the same ones.
    const int32_t gA = ref.Glyph('A'), gB = ref.Glyph('B'), ga = ref.Glyph('a'), gb = ref.Glyph('b');
    const int32_t gBang = ref.Glyph('!');
    // Advances of glyph indices 12 and 13 themselves (not of characters), for cases whose Indices
    // name those glyphs directly.
    const double a12 = ref.Advance(12), a13 = ref.Advance(13);
    struct Case {
        const char* name;
        std::string attributes;
        std::vector<ExpectedGlyph> expected;
    };
    // The pen starts at (10, 20) and moves right by each glyph's advance times the em size, unless
    // an explicit advance in hundredths of an em is given. At size 20, an advance of 50 is 10
    // units, so 'b' lands at 20. The offsets ",,10,5" at size 10 move the glyph 1 unit right and
    // 0.5 up, to (11, 19.5). At an odd BidiLevel each glyph sits at the pen minus its own advance
    // and the pen moves left. In the "12,50;13" case, 'a' is at 10 - a12*20, the pen moves to 0,
    // and 'b' is at 0 - a13*20.
    const std::vector<Case> cases = {
        {"characters without Indices", R"(FontRenderingEmSize="10" UnicodeString="AB")",
            {{gA, 'A', 10, 20}, {gB, 'B', 10 + ref.Advance(gA) * 10, 20}}},
        {"empty entries map characters, then an index", R"(FontRenderingEmSize="10" Indices=";;5" UnicodeString="abc")",
            {{ga, 'a', 10, 20}, {gb, 'b', 10 + ref.Advance(ga) * 10, 20},
                {5, 'c', 10 + (ref.Advance(ga) + ref.Advance(gb)) * 10, 20}}},
        {"two characters, one glyph", R"(FontRenderingEmSize="10" Indices="(2:1)12" UnicodeString="fi")",
            {{12, 'i', 10, 20}}},
        {"a character above U+FFFF counts once",
            "FontRenderingEmSize=\"10\" Indices=\"(2:1)12\" UnicodeString=\"\xF0\x9F\x98\x80z\"", {{12, 'z', 10, 20}}},
        {"explicit advance", R"(FontRenderingEmSize="20" Indices="12,50;13" UnicodeString="ab")",
            {{12, 'a', 10, 20}, {13, 'b', 20, 20}}},
        {"offsets move right and up", R"(FontRenderingEmSize="10" Indices=",,10,5" UnicodeString="a")",
            {{ga, 'a', 11, 19.5}}},
        {"right to left", R"(FontRenderingEmSize="20" BidiLevel="1" Indices="12,50;13" UnicodeString="ab")",
            {{12, 'a', 10 - a12 * 20, 20}, {13, 'b', 0 - a13 * 20, 20}}},
        {"right to left, empty advance field turns the default advance",
            R"(FontRenderingEmSize="20" BidiLevel="1" Indices="12,;13" UnicodeString="ab")",
            {{12, 'a', 10 - a12 * 20, 20}, {13, 'b', 10 + a12 * 20 - a13 * 20, 20}}},
        {"even level keeps explicit advances",
            R"(FontRenderingEmSize="20" BidiLevel="2" Indices="12,50;13" UnicodeString="ab")",
            {{12, 'a', 10, 20}, {13, 'b', 20, 20}}},
        {"braces escape", R"(FontRenderingEmSize="10" Indices="1;1;1;1;1;1" UnicodeString="{}{text}")",
            {{1, '{', 10, 20}, {1, 't', 10 + ref.Advance(1) * 10, 20}, {1, 'e', 10 + ref.Advance(1) * 20, 20},
                {1, 'x', 10 + ref.Advance(1) * 30, 20}, {1, 't', 10 + ref.Advance(1) * 40, 20},
                {1, '}', 10 + ref.Advance(1) * 50, 20}}},
        {"more glyphs than characters", R"(FontRenderingEmSize="10" Indices="36;37" UnicodeString="A")",
            {{36, 'A', 10, 20}, {37, '?', 10 + ref.Advance(36) * 10, 20}}},
        {"glyphs of one cluster share its character",
            R"(FontRenderingEmSize="10" Indices="(1:2)12;13" UnicodeString="ab")",
            {{12, 'a', 10, 20}, {13, 'a', 10 + a12 * 10, 20}, {gb, 'b', 10 + (a12 + a13) * 10, 20}}},
        {"index -1 maps the character", R"(FontRenderingEmSize="10" Indices="-1,50" UnicodeString="A")",
            {{gA, 'A', 10, 20}}},
        {"invalid UTF-8 reads as U+FFFD", "FontRenderingEmSize=\"10\" UnicodeString=\"\xFF\"",
            {{ref.Glyph(0xFFFD), 0xFFFD, 10, 20}}},
        {"garbage in Indices is passed over", R"(FontRenderingEmSize="10" Indices="x?;13" UnicodeString="ab")",
            {{ga, 'a', 10, 20}, {13, 'b', 10 + ref.Advance(ga) * 10, 20}}},
        {"glyph indices beyond the font pass through", R"(FontRenderingEmSize="10" Indices="99999" UnicodeString="a")",
            {{99999, 'a', 10, 20}}},
        // 'a' (97) and '!' (33) are 64 apart: a run's lookups of one do not answer for the other.
        {"characters that repeat, and characters 64 apart", R"(FontRenderingEmSize="10" UnicodeString="a!a!")",
            {{ga, 'a', 10, 20}, {gBang, '!', 10 + ref.Advance(ga) * 10, 20},
                {ga, 'a', 10 + (ref.Advance(ga) + ref.Advance(gBang)) * 10, 20},
                {gBang, '!', 10 + (2 * ref.Advance(ga) + ref.Advance(gBang)) * 10, 20}}},
    };
    // A fresh GlyphsRun per case keeps font caches and memos from carrying over. Fill is appended
    // because an element without a fill draws no text.
    for (const Case& c : cases) {
        GlyphsRun g;
        g.Draw(Glyphs(c.attributes + " Fill=\"#000000\""));
        // On failure the recorder's whole call list is printed after the case name.
        ASSERT_EQ(g.runs.size(), 1u) << c.name << "\n" << g.recorder.Text();
        ExpectItems(g.runs[0].items, c.expected, c.name);
        EXPECT_PROTOCOL_OK(g.recorder);
    }
}

TEST(XpsGlyphsRun, SidewaysRun)
{
    const Reference ref;
    const int32_t gA = ref.Glyph('A');
    GlyphsRun g;
    g.Draw(Glyphs(R"(FontRenderingEmSize="10" IsSideways="true" UnicodeString="AA" Fill="#000000")"));
    ASSERT_EQ(g.runs.size(), 1u);
    const CapturedRun& r = g.runs[0];
    // IsSideways="true" sets the run's sideways flag.
    EXPECT_EQ(r.sideways, 1);
    // S(10, 10) then a quarter turn back
    EXPECT_NEAR(r.fontMatrix.a, 0, 1e-12);
    EXPECT_NEAR(r.fontMatrix.b, -10, 1e-12);
    EXPECT_NEAR(r.fontMatrix.c, 10, 1e-12);
    EXPECT_NEAR(r.fontMatrix.d, 0, 1e-12);
    // Sideways glyphs sit ascent x em to the right of the origin and half their horizontal advance
    // x em below it. Each next glyph steps along x by the vertical advance x em. For example, 'A'
    // at size 10 is placed at x = 10 + ascent*10, y = 20 + adv('A')*5.
    const double x = 10 + ref.Ascent() * 10;
    const double y = 20 + ref.Advance(gA) * 0.5 * 10;
    ExpectItems(r.items, {{gA, 'A', x, y}, {gA, 'A', x + ref.Advance(gA, true) * 10, y}}, "sideways");
    EXPECT_PROTOCOL_OK(g.recorder);

    GlyphsRun upright;
    upright.Draw(Glyphs(R"(FontRenderingEmSize="10" IsSideways="True" UnicodeString="A" Fill="#000000")"));
    ASSERT_EQ(upright.runs.size(), 1u);
    // The attribute is compared case-sensitively, so "True" leaves the run upright with the plain
    // S(10, 10) matrix.
    EXPECT_EQ(upright.runs[0].sideways, 0) << "only the exact text true turns the run";
    EXPECT_EQ(upright.runs[0].fontMatrix, (XMatrix{10, 0, 0, 10, 0, 0}));
}

TEST(XpsGlyphsRun, FillColourAndBrushOpacity)
{
    GlyphsRun g;
    g.Draw(Glyphs(R"(FontRenderingEmSize="10" UnicodeString="A" Opacity="0.5")",
        R"(<Glyphs.Fill><SolidColorBrush Color="#80FF0000" Opacity="0.5"/></Glyphs.Fill>)"));
    EXPECT_EQ(g.Ops(), (std::vector<std::string>{"SaveState", "FillText", "RestoreState"}));
    const RecordedCall& fill = g.recorder.Calls().at(1);
    // The fill alpha is the element Opacity times the brush Opacity times the colour's own alpha
    // byte: 0.5 x 0.5 x 128/255, about 0.1255. The colour itself is passed as the RGB triple 1, 0,
    // 0.
    EXPECT_DOUBLE_EQ(fill.numbers.at(0), 0.5 * 0.5 * 128 / 255.0);
    EXPECT_EQ(fill.colour, (std::vector<double>{1, 0, 0}));
    // The opacity depth the element raised is back to 0 once it ends.
    EXPECT_EQ(g.state.opacityDepth, 0);

    GlyphsRun none;
    none.Draw(Glyphs(R"(FontRenderingEmSize="10" UnicodeString="A")"));
    // Without any fill only the state bracket is recorded, and no text operation runs.
    EXPECT_EQ(none.Ops(), (std::vector<std::string>{"SaveState", "RestoreState"})) << "no fill draws nothing";
}

// The full bracket of a clipped, half-opaque, masked Glyphs element with a gradient fill.
TEST(XpsGlyphsRun, ElementOrder)
{
    GlyphsRun g;
    g.Draw(Glyphs(R"(FontRenderingEmSize="10" UnicodeString="Ab" Clip="M0,0 L100,0 L100,100 Z" Opacity="0.5")",
        R"(<Glyphs.OpacityMask><ImageBrush ImageSource="missing.png" Viewbox="0,0,1,1" Viewport="0,0,1,1"
                       ViewboxUnits="Absolute" ViewportUnits="Absolute"/></Glyphs.OpacityMask>
                     <Glyphs.Fill><LinearGradientBrush MappingMode="Absolute" StartPoint="0,0" EndPoint="10,0">
                       <LinearGradientBrush.GradientStops><GradientStop Color="#FF0000" Offset="0"/>
                         <GradientStop Color="#0000FF" Offset="1"/></LinearGradientBrush.GradientStops>
                     </LinearGradientBrush></Glyphs.Fill>)"));
    // The Clip geometry is pushed first, then the opacity mask is built. The mask's image part
    // does not exist, so nothing is recorded between BeginMask and EndMask. The gradient fill is
    // drawn as a FillShade inside a ClipText of the glyphs rather than as FillText. The clips and
    // the mask are then closed in reverse order of opening.
    EXPECT_EQ(g.Ops(),
        (std::vector<std::string>{"SaveState", "ClipPath", "BeginMask", "EndMask", "ClipText", "FillShade", "PopClip",
            "EndOpacityMask", "PopClip", "RestoreState"}))
        << g.recorder.Text();
    ASSERT_EQ(g.runs.size(), 1u);
    EXPECT_EQ(g.runs[0].items.size(), 2u);
    EXPECT_EQ(g.state.opacityDepth, 0);
    EXPECT_PROTOCOL_OK(g.recorder);
}

TEST(XpsGlyphsRun, RenderTransformAndBounds)
{
    GlyphsRun g;
    g.Draw(Glyphs(R"(FontRenderingEmSize="10" UnicodeString="A" Fill="#000000" RenderTransform="9,0,0,9,0,0")",
        R"(<Glyphs.RenderTransform><MatrixTransform Matrix="2,0,0,2,5,0"/></Glyphs.RenderTransform>)"));
    // Call 0 is SaveState, so the text operation is call 1.
    const RecordedCall& fill = g.recorder.Calls().at(1);
    ASSERT_EQ(fill.op, "FillText");
    // The page matrix is the identity, so the matrix the text is drawn with equals the property
    // element's, not the attribute's scale of 9.
    EXPECT_EQ(fill.matrices.at(0), (XMatrix{2, 0, 0, 2, 5, 0})) << "the property element wins";
    EXPECT_PROTOCOL_OK(g.recorder);
}

// A Name that is a LinkTarget of the page gets a destination at the top left of the run's bounds; under a
// matrix no device can use, the name is still recorded but nothing is drawn.
TEST(XpsGlyphsRun, NamedDestinationAndUnusableMatrix)
{
    for (const bool singular : {false, true}) {
        GlyphsRun g;
        XPSLinkTarget target;
        target.SetName("here");
        // `target` lists "here" as a name on page 0. The state reads link targets through a
        // pointer to this cursor pointer.
        target.pageIndex = 0;
        XPSLinkTarget* cursor = &target;
        g.state.linkTargetCursor = &cursor;
        g.Draw(Glyphs(std::string(R"(FontRenderingEmSize="10" UnicodeString="A" Fill="#000000" Name="here")") +
            (singular ? R"( RenderTransform="0,0,0,0,0,0")" : "")));
        EXPECT_EQ(g.Ops(),
            singular ? (std::vector<std::string>{"SaveState", "AddNamedDestination", "RestoreState"})
                     : (std::vector<std::string>{"SaveState", "AddNamedDestination", "FillText", "RestoreState"}));
        EXPECT_EQ(target.written, 1);
        if (!singular) {
            // the run's box around "A" at (10, 20), size 10 (DejaVuSans keeps no per-glyph boxes: its font box)
            EXPECT_LT(target.y0, 20 - 5);
            EXPECT_GT(target.y1, 20);
            EXPECT_LT(target.x0, 10);
            EXPECT_GT(target.x1, 10 + 5);
            const RecordedCall& destination = g.recorder.Calls().at(1);
            // The destination's point is the top-left corner (x0, y0) of the box recorded in the
            // target.
            EXPECT_EQ(destination.point->x, target.x0);
            EXPECT_EQ(destination.point->y, target.y0);
        }
        EXPECT_PROTOCOL_OK(g.recorder);
    }
}

// Simulations set the font's flags and key the cache; faces of one collection are told apart.
TEST(XpsGlyphsFont, SimulationsAndFaces)
{
    // A two-face collection built from DejaVuSans; the glyph counts in the cases tell its faces
    // apart.
    const std::vector<uint8_t> ttc = TtcWriter::DejaVuSansCollection();
    GlyphsRun g({{"/Resources/Fonts/pair.ttc", std::string(ttc.begin(), ttc.end())}});
    struct Case {
        const char* uri;
        const char* style;
        int32_t bold, italic, face;
        long glyphs;
    };
    // "../../../Resources/Fonts/pair.ttc#0" resolves against "/Documents/1/Pages/": three steps up
    // reach "/", giving face 0 of /Resources/Fonts/pair.ttc. "#-3" is not a usable face number,
    // and the case expects face 0.
    const std::vector<Case> cases = {
        {"/Resources/Fonts/DejaVuSans.ttf", "BoldSimulation", 1, 0, 0, 6253},
        {"/Resources/Fonts/DejaVuSans.ttf", "ItalicSimulation", 0, 1, 0, 6253},
        {"/Resources/Fonts/DejaVuSans.ttf", "BoldItalicSimulation", 1, 1, 0, 6253},
        {"/Resources/Fonts/DejaVuSans.ttf", "None", 0, 0, 0, 6253},
        {"../../../Resources/Fonts/pair.ttc#0", "None", 0, 0, 0, 6253},
        {"/Resources/Fonts/pair.ttc#1", "None", 0, 0, 1, 6196},
        {"/Resources/Fonts/pair.ttc#1", "BoldSimulation", 1, 0, 1, 6196},
        {"/Resources/Fonts/pair.ttc#-3", "None", 0, 0, 0, 6253},
    };
    for (const Case& c : cases) {
        // Only the captured runs are cleared; the same state and font cache serve every case, so
        // each case adds a cache entry only when its font is new.
        g.runs.clear();
        g.Draw(std::string("<Glyphs FontUri=\"") + c.uri + "\" StyleSimulations=\"" + c.style +
            "\" OriginX=\"0\" OriginY=\"10\" FontRenderingEmSize=\"10\" UnicodeString=\"A\" Fill=\"#000000\"/>");
        ASSERT_EQ(g.runs.size(), 1u) << c.uri << " " << c.style;
        EXPECT_EQ(g.runs[0].bold, c.bold) << c.uri << " " << c.style;
        EXPECT_EQ(g.runs[0].italic, c.italic) << c.uri << " " << c.style;
        EXPECT_EQ(g.runs[0].faceIndex, c.face) << c.uri << " " << c.style;
        EXPECT_EQ(g.runs[0].glyphCount, c.glyphs) << c.uri << " " << c.style;
    }
    // keys in load order (the cache is most recent first)
    std::vector<std::string> keys;
    // The cache list is newest first, so inserting each name at the front rebuilds the load order.
    for (const XFontCache* node = *g.state.fontCache; node; node = node->next)
        keys.insert(keys.begin(), node->name);
    // Seven keys for eight cases. The simulations append "#Bold", "#Italic" or "#BoldItalic" to
    // the part name. Faces 0 and 1 of pair.ttc share the bare name, so the cache tells them apart
    // by more than the name. The "#-3" case adds no entry, since it reuses face 0.
    EXPECT_EQ(keys,
        (std::vector<std::string>{"/Resources/Fonts/DejaVuSans.ttf#Bold", "/Resources/Fonts/DejaVuSans.ttf#Italic",
            "/Resources/Fonts/DejaVuSans.ttf#BoldItalic", "/Resources/Fonts/DejaVuSans.ttf",
            "/Resources/Fonts/pair.ttc", "/Resources/Fonts/pair.ttc", "/Resources/Fonts/pair.ttc#Bold"}));
    EXPECT_PROTOCOL_OK(g.recorder);
}

TEST(XpsGlyphsFont, PartReadOnceForTwoElements)
{
    GlyphsRun g;
    // The load counter is global to the process, so only its increase during this draw is checked.
    const uint64_t before = XPSFontLoadCount();
    // The second URI differs only in letter case, and it must reach the same part and the same
    // cache entry.
    g.Draw("<Canvas>" + Glyphs(R"(FontRenderingEmSize="10" UnicodeString="A" Fill="#000000")") +
        "<Glyphs FontUri=\"/resources/fonts/dejavusans.TTF\" OriginX=\"0\" OriginY=\"0\" FontRenderingEmSize=\"12\" "
        "UnicodeString=\"B\" Fill=\"#000000\"/></Canvas>");
    EXPECT_EQ(XPSFontLoadCount() - before, 1u);
    ASSERT_EQ(g.runs.size(), 2u);
    EXPECT_EQ(g.runs[0].font, g.runs[1].font);
    ASSERT_NE(*g.state.fontCache, nullptr);
    EXPECT_EQ((*g.state.fontCache)->next, nullptr);
    // the cache's reference is the only one left once the elements are done
    EXPECT_EQ((*g.state.fontCache)->font->refs.load(), 1);
}

// A font part whose tables do not hold together (a 'loca' offset past the end of 'glyf') is refused before
// FreeType or a device sees it: its elements draw nothing and count as refused. The same part sound draws.
TEST(XpsGlyphsFont, FontsWhoseTablesDoNotHoldTogetherAreRefused)
{
    std::string damaged = DejaVuText();
    // In a TrueType file the table directory comes before the tables, so the first "loca" found is
    // the table's directory record, whose offset and length sit 8 and 12 bytes after the tag.
    const size_t record = damaged.find("loca");
    ASSERT_NE(record, std::string::npos);
    // Reads a big-endian 32-bit value, as the font's table directory stores it.
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(damaged[at])) << 24 | uint32_t(uint8_t(damaged[at + 1])) << 16 |
            uint32_t(uint8_t(damaged[at + 2])) << 8 | uint8_t(damaged[at + 3]);
    };
    const size_t loca = u32(record + 8), locaLength = u32(record + 12);
    for (size_t i = 0; i < 4; ++i)
        damaged[loca + locaLength / 2 + i] = '\xFF'; // one offset of the middle glyph far past 'glyf'
    // The damaged copy is added under its own part name; the sound DejaVuSans stays under
    // kFontPart.
    GlyphsRun g({{"/Resources/Fonts/Damaged.ttf", damaged}});
    const uint64_t refused = XPSFontRefusedCount(), loads = XPSFontLoadCount();
    g.Draw("<Canvas><Glyphs FontUri=\"/Resources/Fonts/Damaged.ttf\" OriginX=\"0\" OriginY=\"10\" "
           "FontRenderingEmSize=\"10\" UnicodeString=\"A\" Fill=\"#000000\"/>" +
        Glyphs(R"(FontRenderingEmSize="10" UnicodeString="B" Fill="#000000")") + "</Canvas>");
    // Only the damaged part counts as refused. It is never opened, so the load counter rises only
    // for the sound font of the second element.
    EXPECT_EQ(XPSFontRefusedCount() - refused, 1u);
    EXPECT_EQ(XPSFontLoadCount() - loads, 1u) << "only the sound font was opened";
    ASSERT_EQ(g.runs.size(), 1u);
    EXPECT_EQ(g.runs[0].items[0].unicode, int32_t('B'));
}

// An obfuscated copy of DejaVuSans: the XOR with the name's GUID is its own inverse.
std::string Obfuscated(const std::string& name)
{
    // The part starts empty; its buffer and size are then replaced by a copy of the font.
    XPSPart part(name, 0);
    const std::string font = DejaVuText();
    part.size = int64_t(font.size());
    part.data = std::make_unique<uint8_t[]>(font.size() + 1);
    std::memcpy(part.data.get(), font.data(), font.size());
    DeobfuscateFont(&part);
    return std::string(reinterpret_cast<const char*>(part.data.get()), font.size());
}

TEST(XpsGlyphsFont, ObfuscatedPartsInAnyCase)
{
    // The three names differ only in the letter case of their extension.
    for (const char* name : {"/Resources/0B6B7C55-2D10-4F5A-8C3B-6E2A1F0D9E44.odttf",
             "/Resources/0B6B7C55-2D10-4F5A-8C3B-6E2A1F0D9E44.Odttf",
             "/Resources/0B6B7C55-2D10-4F5A-8C3B-6E2A1F0D9E44.ODTTF"}) {
        const std::string obfuscated = Obfuscated(name);
        // Checks that the transform actually changed the copy's leading bytes, so a plain font
        // cannot pass this test by mistake.
        ASSERT_NE(obfuscated.compare(0, 4, std::string("\0\1\0\0", 4)), 0);
        GlyphsRun g({{name, obfuscated}});
        g.Draw(std::string("<Glyphs FontUri=\"") + name +
            R"(" OriginX="0" OriginY="10" FontRenderingEmSize="10" UnicodeString="A" Fill="#000000"/>)");
        // Each name must be recognised and undone on loading for the text to be drawn.
        EXPECT_EQ(g.Ops(), (std::vector<std::string>{"SaveState", "FillText", "RestoreState"})) << name;
    }
}

TEST(XpsGlyphsFont, ObfuscatedNames)
{
    struct Case {
        const char* name;
        bool obfuscated;
    };
    // "/a/x.odttf.bak" counts as true, so the check does not require the extension to end the
    // name. "/a/odttf" has no dot before it and counts as false.
    for (const Case& c : std::vector<Case>{{"/a/x.odttf", true}, {"/a/x.ODTTF", true}, {"/a/x.OdTtF", true},
             {"/a/x.odttf.bak", true}, {"/a/x.ttf", false}, {"/a/odttf", false}, {"", false}})
        EXPECT_EQ(IsObfuscatedFontName(c.name), c.obfuscated) << c.name;
    EXPECT_FALSE(IsObfuscatedFontName(nullptr));
}

TEST(XpsGlyphsFont, DeobfuscateLeavesOtherNamesAndShortPartsAlone)
{
    const std::string font = DejaVuText();
    struct Case {
        const char* name;
        size_t size;
        bool changed;
    };
    // The first two names carry a 32-digit GUID, with hyphens or inside braces, and change the
    // part. Names with 31 or 33 digits change nothing, and parts of 31 or 20 bytes are left alone.
    // A bare 32-digit name with no folder or extension still changes the part.
    const std::vector<Case> cases = {
        {"/R/0B6B7C55-2D10-4F5A-8C3B-6E2A1F0D9E44.odttf", 64, true},
        {"/R/{0B6B7C55-2D10-4F5A-8C3B-6E2A1F0D9E44}.odttf", 64, true},
        {"/R/0B6B7C552D104F5A8C3B6E2A1F0D9E4.odttf", 64, false}, // 31 digits: the extension lends none
        {"/R/0B6B7C552D104F5A8C3B6E2A1F0D9E44A.odttf", 64, false}, // 33 digits
        {"/R/0B6B7C55-2D10-4F5A-8C3B-6E2A1F0D9E44.odttf", 31, false},
        {"/R/0B6B7C55-2D10-4F5A-8C3B-6E2A1F0D9E44.odttf", 20, false},
        {"0B6B7C552D104F5A8C3B6E2A1F0D9E44", 32, true}, // no folder, no extension
    };
    for (const Case& c : cases) {
        // The part is built with room for `size` bytes, filled from the start of the font.
        XPSPart part(c.name, int64_t(c.size));
        std::memcpy(part.data.get(), font.data(), c.size);
        DeobfuscateFont(&part);
        const bool changed = std::memcmp(part.data.get(), font.data(), c.size) != 0;
        EXPECT_EQ(changed, c.changed) << c.name << " " << c.size;
        if (c.changed) {
            // Only the first 32 bytes differ, and a second call restores them, so the transform
            // undoes itself.
            EXPECT_EQ(std::memcmp(part.data.get() + 32, font.data() + 32, c.size - 32), 0)
                << "only the first 32 bytes change";
            DeobfuscateFont(&part);
            EXPECT_EQ(std::memcmp(part.data.get(), font.data(), c.size), 0) << c.name;
        }
    }
}

// Inputs that skip the element: only its state bracket, and the next sibling still drawn.
TEST(XpsGlyphsSkip, ElementsThatDrawNothing)
{
    const std::string font = DejaVuText();
    struct Case {
        const char* name;
        std::string glyphs;
    };
    const std::vector<Case> cases = {
        {"missing font part", R"(<Glyphs FontUri="/missing.ttf" OriginX="0" OriginY="10" FontRenderingEmSize="10"
                                  UnicodeString="A" Fill="#000000"/>)"},
        {"FreeType refuses the font",
            R"(<Glyphs FontUri="/garbage.ttf" OriginX="0" OriginY="10" FontRenderingEmSize="10"
                                      UnicodeString="A" Fill="#000000"/>)"},
        {"20-byte obfuscated font",
            R"(<Glyphs FontUri="/0B6B7C55-2D10-4F5A-8C3B-6E2A1F0D9E44.odttf" OriginX="0" OriginY="10"
                    FontRenderingEmSize="10" UnicodeString="A" Fill="#000000"/>)"},
        {"font size 0", Glyphs(R"(FontRenderingEmSize="0" UnicodeString="A" Fill="#000000")")},
        {"font size not a number", Glyphs(R"(FontRenderingEmSize="x" UnicodeString="A" Fill="#000000")")},
        {"font size infinite", Glyphs(R"(FontRenderingEmSize="1e999" UnicodeString="A" Fill="#000000")")},
        {"no origin", R"(<Glyphs FontUri="/Resources/Fonts/DejaVuSans.ttf" OriginX="0" FontRenderingEmSize="10"
                           UnicodeString="A" Fill="#000000"/>)"},
        {"neither Indices nor UnicodeString", Glyphs(R"(FontRenderingEmSize="10" Fill="#000000")")},
        {"runaway cluster",
            Glyphs(R"x(FontRenderingEmSize="10" Indices="(1:1000000000)" UnicodeString="A" Fill="#000000"
                                      Clip="M0,0 L1,0 L1,1 Z")x")},
        {"cluster of 65 glyphs",
            Glyphs(R"x(FontRenderingEmSize="10" Indices="(1:65)" UnicodeString="A" Fill="#000000")x")},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh package holding 4096 bytes that are not a font, and a truncated
        // 20-byte copy under a GUID .odttf name.
        GlyphsRun g({{"/garbage.ttf", std::string(4096, 'x')},
            {"/0B6B7C55-2D10-4F5A-8C3B-6E2A1F0D9E44.odttf", font.substr(0, 20)}});
        const uint64_t refused = XPSFontRefusedCount();
        testing::internal::CaptureStderr();
        g.Draw("<Canvas>" + c.glyphs + R"(<Path Data="M0,0 L1,1" Fill="#FF0000"/></Canvas>)");
        const std::string messages = testing::internal::GetCapturedStderr();
        // Expected calls: the Canvas bracket, the skipped Glyphs element's bare Save/Restore, then
        // the Path's bracket with FillPath. The skip must not stop its sibling.
        EXPECT_EQ(g.Ops(),
            (std::vector<std::string>{
                "SaveState", "SaveState", "RestoreState", "SaveState", "FillPath", "RestoreState", "RestoreState"}))
            << c.name << "\n"
            << g.recorder.Text();
        // Only the two cluster cases print a "Glyphs element skipped" report; every other case is
        // skipped without a message.
        const bool runaway = std::string(c.name).find("cluster") != std::string::npos;
        size_t reports = 0;
        for (size_t at = messages.find("Glyphs element skipped"); at != std::string::npos;
             at = messages.find("Glyphs element skipped", at + 1))
            ++reports;
        EXPECT_EQ(reports, runaway ? 1u : 0u) << c.name << ": " << messages;
        // The refused counter rises only for parts that exist but cannot be opened. A part that is
        // not found, or a bad size or origin, leaves it unchanged.
        const bool unopenable =
            std::string(c.name).starts_with("FreeType") || std::string(c.name).starts_with("20-byte");
        EXPECT_EQ(XPSFontRefusedCount() - refused, unopenable ? 1u : 0u) << c.name;
        EXPECT_PROTOCOL_OK(g.recorder);
    }
    // 64 glyphs in one cluster are still drawn
    GlyphsRun g;
    // A cluster of 64 glyphs is drawn in full, so the limit lies between 64 and 65 glyphs per
    // cluster.
    g.Draw(Glyphs(R"x(FontRenderingEmSize="10" Indices="(1:64)" UnicodeString="A" Fill="#000000")x"));
    ASSERT_EQ(g.runs.size(), 1u);
    EXPECT_EQ(g.runs[0].items.size(), 64u);
}

TEST(XpsGlyphsSkip, NegativeSizeTurnsTheText)
{
    const Reference ref;
    GlyphsRun g;
    g.Draw(Glyphs(R"(FontRenderingEmSize="-10" UnicodeString="AB" Fill="#000000")"));
    ASSERT_EQ(g.runs.size(), 1u);
    // A negative em size scales both axes by -10, turning the glyphs half a turn.
    EXPECT_EQ(g.runs[0].fontMatrix, (XMatrix{-10, 0, 0, -10, 0, 0}));
    ExpectItems(g.runs[0].items,
        {{ref.Glyph('A'), 'A', 10, 20}, {ref.Glyph('B'), 'B', 10 - ref.Advance(ref.Glyph('A')) * 10, 20}},
        "negative size");
    EXPECT_PROTOCOL_OK(g.recorder);
}

// Glyphs spend the page's work budget; a run whose positions overflow ends before them.
TEST(XpsGlyphsSkip, WorkBudgetAndHugeSizes)
{
    GlyphsRun g;
    // Each unit of work draws against this budget of 10.
    g.state.workBudget = 10;
    testing::internal::CaptureStderr();
    g.Draw(Glyphs(R"(FontRenderingEmSize="10" UnicodeString="AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" Fill="#000000")"));
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g.state.workDone, 10u);
    ASSERT_EQ(g.runs.size(), 1u);
    // Of the 10 units, the element itself took one and each glyph one, so 9 of the 30 characters
    // are drawn before the budget ends the run.
    EXPECT_EQ(g.runs[0].items.size(), 9u) << "one unit went to the element itself";
    EXPECT_NE(messages.find("budget"), std::string::npos);
    EXPECT_PROTOCOL_OK(g.recorder);

    GlyphsRun huge;
    huge.Draw(
        Glyphs(R"(FontRenderingEmSize="1e300" Indices=",1e300;,1e300;,1e300" UnicodeString="AAA" Fill="#000000")"));
    ASSERT_EQ(huge.runs.size(), 1u);
    EXPECT_EQ(huge.runs[0].items.size(), 1u);
    for (const XTextItem& item : huge.runs[0].items)
        EXPECT_TRUE(std::isfinite(item.x) && std::isfinite(item.y));
    EXPECT_PROTOCOL_OK(huge.recorder);
}

TEST(XpsGlyphsParse, ClusterMaps)
{
    struct Case {
        const char* text;
        int32_t units, glyphs;
        size_t consumed;
    };
    // Text without "(" leaves 1 and 1 and consumes nothing, so "12" is left for the index. "(2)12"
    // consumes only "(2)". Zero or empty counts become 1. An overflowing count stops at
    // 2147483647. An unclosed "(2:3" still keeps both numbers and consumes its 4 characters.
    for (const Case& c : std::vector<Case>{{"", 1, 1, 0}, {"12", 1, 1, 0}, {"(2)12", 2, 1, 3}, {"(2:3)12", 2, 3, 5},
             {"(0:0)", 1, 1, 5}, {"(:4)", 1, 4, 4}, {"(99999999999:1)", 2147483647, 1, 15}, {"(2:3", 2, 3, 4}}) {
        // -7 shows whether the parser wrote both outputs, since no case expects -7.
        int32_t units = -7, glyphs = -7;
        const char* end = ParseClusterMap(c.text, &units, &glyphs);
        EXPECT_EQ(units, c.units) << c.text;
        EXPECT_EQ(glyphs, c.glyphs) << c.text;
        EXPECT_EQ(size_t(end - c.text), c.consumed) << c.text;
    }
}

TEST(XpsGlyphsParse, OffsetsAndIndices)
{
    struct Case {
        const char* text;
        int negate;
        double advance, u, v;
        size_t consumed;
    };
    // The advance starts at 7 and keeps it when its field is empty or absent, negated when
    // `negate` is set. The offsets start at -1 and read 0 whenever they are not given. A ";"
    // ending the entry is consumed, but nothing after it. Only the advance is negated: ",7.5,9"
    // gives -7.5 and 9. ",12e1" reads its exponent as 120, and ",12345,0012" reads 12 past its
    // leading zeros.
    for (const Case& c : std::vector<Case>{{"", 0, 7, 0, 0, 0}, {";", 0, 7, 0, 0, 1}, {",50", 0, 50, 0, 0, 3},
             {",50;", 1, -50, 0, 0, 4}, {",", 1, -7, 0, 0, 1}, {",,10,5;x", 0, 7, 10, 5, 7},
             {",1.5,-2", 0, 1.5, -2, 0, 7}, {",,,3", 0, 7, 0, 3, 4}, {"x,1", 0, 7, 0, 0, 0},
             // Short digit tokens and the tokens just past them (more digits, a point, an exponent).
             {",1234;", 0, 1234, 0, 0, 6}, {",12345,0012", 0, 12345, 12, 0, 11}, {",12e1", 0, 120, 0, 0, 5},
             {",7.5,9", 1, -7.5, 9, 0, 6}, {",99,-0", 0, 99, -0.0, 0, 6}}) {
        double advance = 7, u = -1, v = -1;
        const char* end = ParseGlyphOffsets(c.text, &advance, &u, &v, c.negate);
        EXPECT_DOUBLE_EQ(advance, c.advance) << c.text;
        EXPECT_DOUBLE_EQ(u, c.u) << c.text;
        EXPECT_DOUBLE_EQ(v, c.v) << c.text;
        EXPECT_EQ(size_t(end - c.text), c.consumed) << c.text;
    }
    int32_t value = -5;
    const char* text = "123,4";
    // Digits are read up to the comma, and the returned pointer points at the comma.
    EXPECT_EQ(ParseGlyphIndex(text, &value), text + 3);
    EXPECT_EQ(value, 123);
    value = -5;
    text = ",4";
    // With no leading digit, nothing is consumed and the value keeps its -5.
    EXPECT_EQ(ParseGlyphIndex(text, &value), text);
    EXPECT_EQ(value, -5);
}

TEST(XpsGlyphsFont, CharmapsAndMetrics)
{
    const Reference ref;
    TestFonts::LoadedFonts fonts;
    XFont* font = fonts.LoadFile(TestFonts::DejaVuSans());
    const int32_t count = CharmapCount(font);
    ASSERT_GE(count, 2);
    // Platform 3, encoding 1 is the Windows Unicode BMP map.
    const int32_t unicodeBmp = CharmapIndexOf(font, 3, 1);
    int32_t platform = 0, encoding = 0;
    // An index equal to the count is past the last charmap and reads as a failure, as does
    // selecting index -1.
    EXPECT_FALSE(CharmapIdentifiers(font, count, &platform, &encoding));
    EXPECT_FALSE(SetCharmapByIndex(font, -1));
    ASSERT_GE(unicodeBmp, 0);

    ASSERT_TRUE(SetCharmapByIndex(font, unicodeBmp));
    EXPECT_EQ(MapCharacterToGlyph(font, 0x10300), 0) << "the BMP map has no Old Italic";
    // SelectCharmap picks the (3,10) full Unicode map ahead of the BMP one, so characters above
    // U+FFFF map again.
    SelectCharmap(font);
    EXPECT_EQ(font->face->charmap->platform_id, 3);
    EXPECT_EQ(font->face->charmap->encoding_id, 10) << "the full Unicode map comes first";
    EXPECT_EQ(MapCharacterToGlyph(font, 'A'), ref.Glyph('A'));
    EXPECT_EQ(MapCharacterToGlyph(font, 0x10300), ref.Glyph(0x10300));
    EXPECT_NE(ref.Glyph(0x10300), 0);

    // Glyph 3 is given as a raw index with no character behind it.
    for (int32_t glyph : {ref.Glyph('A'), ref.Glyph('i'), 3}) {
        XPSGlyphMetrics metrics;
        // Metrics are read with a null first argument. Each advance must match FreeType's unscaled
        // advance divided by the em units.
        GetGlyphMetrics(nullptr, font, glyph, &metrics);
        EXPECT_NEAR(metrics.horizontalAdvance, ref.Advance(glyph), kTolerance) << glyph;
        EXPECT_NEAR(metrics.verticalAdvance, ref.Advance(glyph, true), kTolerance) << glyph;
        EXPECT_NEAR(metrics.ascent, ref.Ascent(), 1e-12);
    }
    XPSGlyphMetrics beyond;
    // A glyph index beyond the font yields a horizontal advance of 0.
    GetGlyphMetrics(nullptr, font, 99999, &beyond);
    EXPECT_EQ(beyond.horizontalAdvance, 0);
    // A null font has no charmaps.
    EXPECT_EQ(CharmapCount(nullptr), 0);
}

// The memo of a font's character glyphs gives what the font's current map gives: for characters that share a
// slot, for one without a glyph, and again after another map is made current.
TEST(XpsGlyphsFont, CharacterGlyphMemoFollowsTheFontsMap)
{
    const Reference ref;
    TestFonts::LoadedFonts fonts;
    XFont* font = fonts.LoadFile(TestFonts::DejaVuSans());
    SelectCharmap(font);
    XPSCharacterGlyphs memo(font);
    // kSlots past 'A' lands in the same memo slot as 'A', so the sequence below evicts and
    // re-reads that slot twice.
    const uint32_t sharesA = 'A' + XPSCharacterGlyphs::kSlots; // U+0141
    for (uint32_t c : {uint32_t('A'), sharesA, uint32_t('A'), 0xE000u, 0xC0u, sharesA}) {
        EXPECT_EQ(memo.GlyphOf(c), MapCharacterToGlyph(font, c)) << c;
        EXPECT_EQ(memo.GlyphOf(c), ref.Glyph(c)) << c;
    }
    EXPECT_NE(ref.Glyph(sharesA), 0);
    // A character the font has no glyph for is remembered and answered as glyph 0.
    EXPECT_EQ(memo.GlyphOf(0xE000), 0);

    // Platform 1, encoding 0 is the Macintosh Roman map.
    const int32_t macRoman = CharmapIndexOf(font, 1, 0);
    ASSERT_GE(macRoman, 0);
    const int32_t unicodeGrave = memo.GlyphOf(0xC0); // A grave in Unicode, an inverted question mark in Mac Roman
    ASSERT_TRUE(SetCharmapByIndex(font, macRoman));
    ASSERT_NE(MapCharacterToGlyph(font, 0xC0), unicodeGrave);
    // After the font's current map changes, the memo must answer from the new map, not from its
    // earlier entry for 0xC0.
    EXPECT_EQ(memo.GlyphOf(0xC0), MapCharacterToGlyph(font, 0xC0));
}

// A page keeps one memo for each font of the font cache its runs look characters up in, and none for a font
// outside the cache (such a font could go while the page draws and another take its address).
TEST(XpsGlyphsFont, PageMemosOnlyForCachedFonts)
{
    GlyphsRun g;
    g.Draw("<Canvas>" + Glyphs(R"(FontRenderingEmSize="10" UnicodeString="AB" Fill="#000000")") +
        Glyphs(R"(FontRenderingEmSize="12" UnicodeString="BA" Fill="#000000")") + "</Canvas>");
    ASSERT_EQ(g.runs.size(), 2u);
    ASSERT_EQ(g.runs[1].items.size(), 2u);
    // The second run's "BA" must get the same glyphs the first run's "AB" did, in reverse order.
    EXPECT_EQ(g.runs[1].items[0].glyph, g.runs[0].items[1].glyph);
    EXPECT_EQ(g.runs[1].items[1].glyph, g.runs[0].items[0].glyph);
    ASSERT_NE(*g.state.fontCache, nullptr);
    XFont* cached = (*g.state.fontCache)->font;
    XPSCharacterGlyphs* memo = g.state.CharacterGlyphsOf(cached);
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->font, cached);
    // The runs filled the slot for 'A' with the character itself and the glyph the first run drew.
    EXPECT_EQ(memo->characters['A' % XPSCharacterGlyphs::kSlots], uint32_t('A')) << "the runs filled it";
    EXPECT_EQ(memo->glyphs['A' % XPSCharacterGlyphs::kSlots], g.runs[0].items[0].glyph);
    EXPECT_EQ(g.state.CharacterGlyphsOf(cached), memo) << "one memo per font";
    EXPECT_EQ(cached->refs.load(), 1) << "the memo holds no reference";

    TestFonts::LoadedFonts fonts;
    // A font loaded outside the page's cache gets no memo, and neither does a null font.
    EXPECT_EQ(g.state.CharacterGlyphsOf(fonts.LoadFile(TestFonts::DejaVuSans())), nullptr);
    EXPECT_EQ(g.state.CharacterGlyphsOf(nullptr), nullptr);
}

// DejaVuSans with its (3,1) character map relabelled (3,0), the symbol encoding.
std::vector<uint8_t> DejaVuWithSymbolMap()
{
    std::vector<uint8_t> font = TestFonts::ReadFile(TestFonts::DejaVuSans());
    // Big-endian readers over the font bytes; at() throws on any offset past the end.
    auto u16 = [&](size_t at) { return size_t(font.at(at)) << 8 | font.at(at + 1); };
    auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
    // The table count sits at offset 4 of the font header, and the 16-byte table records start at
    // offset 12.
    const size_t tables = u16(4);
    for (size_t t = 0; t < tables; ++t) {
        const size_t record = 12 + 16 * t;
        if (std::memcmp(&font.at(record), "cmap", 4) != 0)
            continue;
        const size_t cmap = u32(record + 8);
        // The cmap header holds its subtable count at offset 2, followed by 8-byte records that
        // start with platform and encoding.
        for (size_t i = 0; i < u16(cmap + 2); ++i) {
            const size_t entry = cmap + 4 + 8 * i;
            if (u16(entry) == 3 && u16(entry + 2) == 1)
                font.at(entry + 3) = 0;
        }
    }
    return font;
}

TEST(XpsGlyphsFont, SymbolMapFallsBackToThePrivateUseArea)
{
    TestFonts::LoadedFonts fonts;
    XFont* font = fonts.Load(DejaVuWithSymbolMap());
    const int32_t symbol = CharmapIndexOf(font, 3, 0);
    ASSERT_GE(symbol, 0);
    // Looked up with whatever map is current after loading; the glyph at 0xF000 is what a
    // symbol-map fallback should reach.
    const int32_t privateUse = MapCharacterToGlyph(font, 0xF000);
    ASSERT_NE(privateUse, 0);
    SelectCharmap(font);
    EXPECT_EQ(font->face->charmap->encoding_id, 10);
    // With the (3,10) map current, character 0 has no glyph and is not retried at 0xF000.
    EXPECT_EQ(MapCharacterToGlyph(font, 0), 0) << "no fallback outside the symbol map";
    ASSERT_TRUE(SetCharmapByIndex(font, symbol));
    // With the symbol map current, a character the map lacks is retried as c | 0xF000: 0 becomes
    // 0xF000.
    EXPECT_EQ(MapCharacterToGlyph(font, 0), privateUse) << "c | 0xF000 in the symbol map";
    // 'A' is in the relabelled map, so it is found directly, and its glyph differs from the
    // fallback glyph.
    EXPECT_EQ(MapCharacterToGlyph(font, 'A'), int32_t(FT_Get_Char_Index(font->face, 'A')))
        << "a character the map has needs no fallback";
    EXPECT_NE(MapCharacterToGlyph(font, 'A'), privateUse);
}

} // namespace
