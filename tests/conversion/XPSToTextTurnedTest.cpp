// Convert To Text on a page holding one sentence at 0, 90, 180, 270 and 30 degrees. The turned copies are drawn
// as some producers draw a turned title: a right-to-left run of the string in visual order, so that the run's
// glyphs go backwards along their own baseline.
#include "xps/VellumaxConversionSettings.h"

#include "TempDir.h"
#include "TestFonts.h"
#include "XTextBuilder.h"
#include "XpsBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* kFont = "/Resources/Turned.ttf";

// Writes up to nine significant digits and turns anything within 1e-12 of zero into 0, so
// cos(90°), about 6.1e-17, is written as 0 instead of in exponent form.
std::string Number(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", std::fabs(v) < 1e-12 ? 0.0 : v);
    return text;
}

// `text` at `degrees` about (x, y); `backwards` draws the reversed string right to left.
std::string Turned(double degrees, double x, double y, const std::string& text, bool backwards)
{
    // The matrix (cos, sin, -sin, cos, x, y) maps the baseline direction (1,0) to (cos, sin); at
    // 90° that is (0,1), so the text runs down the page from (x, y).
    const double r = degrees * M_PI / 180;
    const std::string transform = Number(std::cos(r)) + "," + Number(std::sin(r)) + "," + Number(-std::sin(r)) + "," +
        Number(std::cos(r)) + "," + Number(x) + "," + Number(y);
    // Reversing char by char is enough for the ASCII sentence, and BidiLevel 1 makes the run draw
    // right to left, so the glyphs appear in reading order.
    const std::string shown = backwards ? std::string(text.rbegin(), text.rend()) : text;
    return "<Canvas RenderTransform=\"" + transform + "\"><Glyphs FontUri=\"" + kFont +
        "\" FontRenderingEmSize=\"16\" OriginX=\"0\" OriginY=\"0\" Fill=\"#FF000000\" UnicodeString=\"" + shown + "\"" +
        (backwards ? " BidiLevel=\"1\"" : "") + "/></Canvas>";
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(XPSToTextTurned, EachTurnedSentenceComesOutOnceInReadingOrder)
{
    const std::string sentence = "Ticket Test";
    struct Copy {
        double degrees, x, y;
        bool backwards;
    };
    // Eight copies: 0° forward only, 270° backwards only, and 90°, 180° and 30° both backwards and
    // forwards, each drawn at its own position.
    const Copy copies[] = {
        {0, 100, 100, false},
        {90, 700, 150, true},
        {180, 500, 950, true},
        {270, 100, 800, true},
        {30, 250, 450, true},
        {90, 650, 150, false},
        {180, 500, 900, false},
        {30, 250, 550, false},
    };
    std::string body;
    for (const Copy& c : copies)
        body += Turned(c.degrees, c.x, c.y, sentence, c.backwards);
    XpsBuilder builder;
    XpsBuilder::Document& document = builder.AddDocument();
    XpsBuilder::Page& page = builder.AddPage(document, body);
    page.relationships = {{kFont, ""}};
    const std::vector<uint8_t> font = TestFonts::ReadFile(TestFonts::DejaVuSans());
    builder.AddRawPart(kFont, std::string(font.begin(), font.end()));

    TempDir dir;
    const auto in = dir / "turned.xps";
    builder.writeTo(in);
    const std::pair<int32_t, std::string> encodings[] = {
        {ConversionOutputTextUTF8, "\xEF\xBB\xBF"},
        {ConversionOutputTextUTF16, "\xFF\xFE"},
    };
    std::string expected;
    // Every copy, whatever its angle or direction, must give the sentence once as its own CR LF
    // line, so eight identical lines are expected.
    for (size_t i = 0; i < std::size(copies); ++i)
        expected += sentence + "\r\n";
    for (const auto& [kind, mark] : encodings) {
        VellumaxConversionSettings settings;
        settings.sourceURL = in;
        settings.destinationURL = dir / "turned.txt";
        settings.outputKind = kind;
        ASSERT_TRUE(ConvertXPSDocument(&settings, nullptr));
        const std::string text = ReadAll(settings.destinationURL);
        const std::string want = kind == ConversionOutputTextUTF8
            ? mark + expected
            : mark + XpsBuilder::Encode(expected, XpsBuilder::Encoding::UTF16LE).substr(2);
        EXPECT_EQ(XTextBuilder::Hex(text), XTextBuilder::Hex(want)) << kind;
    }
}
