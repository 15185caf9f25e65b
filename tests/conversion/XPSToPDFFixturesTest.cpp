// Builder fixtures converted end to end through the xpsconvert tool and judged by independent readers:
// pdfinfo (-dests, -url), pdftohtml -xml (outline), qpdf --check / --json (annotation and destination
// objects), pdftoppm (pixels).

#include "PdfReaders.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestFonts.h"
#include "XPSGlyphs.h"
#include "XZipArchive.h"
#include "XpsBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

const char* kRedSquare = "<Path Data=\"M 10,10 L 200,10 200,200 10,200 Z\" Fill=\"#FF0000\" />";
// The URI of page 2's hyperlink, as the reader sees it after XML: parentheses, a backslash and a CR.
const std::string kHostileUri = "http://example.com/a(b)c\\d\re";

std::string Tool()
{
    return std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert";
}

// Three pages 816 x 1056 and one 612 x 792; LinkTargets on pages 1, 2 (named by an element) and 4 (only
// listed); a "#second" hyperlink on page 1; the hostile URI on page 2; an outline of three top-level entries,
// the second with two children, two of them gotos by page index (0 and 3); core properties.
XpsBuilder LinkFixture()
{
    XpsBuilder b;
    auto& doc = b.AddDocument();
    auto& p1 = b.AddPage(doc,
        std::string(kRedSquare) +
            "<Path Data=\"M 300,300 L 400,300 400,340 300,340 Z\" Fill=\"#0000FF\""
            " FixedPage.NavigateUri=\"#second\" />");
    p1.linkTargets = {"first"};
    auto& p2 = b.AddPage(doc,
        std::string(kRedSquare) +
            "<Path Name=\"second\" Data=\"M 0,500 L 50,500 50,550 0,550 Z\" Fill=\"#00FF00\" />"
            "<Path Data=\"M 300,300 L 400,300 400,340 300,340 Z\" Fill=\"#0000FF\""
            " FixedPage.NavigateUri=\"http://example.com/a(b)c\\d&#13;e\" />");
    p2.linkTargets = {"second"};
    b.AddPage(doc, kRedSquare);
    auto& p4 = b.AddPage(doc, kRedSquare);
    p4.width = "612";
    p4.height = "792";
    p4.linkTargets = {"fourth"};
    doc.structure = true;
    doc.outline = {
        {"1", "#0", "Start"},
        {"1", "#second", "Middle"},
        {"2", "#fourth", "Child four"},
        {"2", "#first", "Child one"},
        {"1", "#3", "End"},
    };
    b.AddCoreProperty("dc:title", "A\xC3\xA9");
    b.AddCoreProperty("dc:creator", "Fixture maker");
    b.AddCoreProperty("cp:keywords", "alpha beta");
    return b;
}

struct ToolRun {
    CommandResult run;
    std::filesystem::path out;
};

ToolRun Convert(const TempDir& dir, const XpsBuilder& b, const std::vector<std::string>& options = {})
{
    std::filesystem::path in = dir / "in.xps";
    b.writeTo(in);
    ToolRun r;
    r.out = dir / "out.pdf";
    std::vector<std::string> argv{Tool()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(in.string());
    argv.push_back(r.out.string());
    r.run = RunCommand(argv);
    return r;
}

// The JSON text of `s` as qpdf --json writes a string value.
std::string JsonString(const std::string& s)
{
    std::string j = "\"";
    for (char c : s) {
        switch (c) {
        case '"': j += "\\\""; break;
        case '\\': j += "\\\\"; break;
        case '\r': j += "\\r"; break;
        case '\n': j += "\\n"; break;
        default: j += c;
        }
    }
    return j + "\"";
}

// The reference ("N 0 R") of page `number` (1-based) as `qpdf --show-pages` lists it; "" when absent.
std::string PageObject(const std::filesystem::path& pdf, int number)
{
    std::string pages = RunCommand({"qpdf", "--show-pages", pdf.string()}).out;
    std::smatch m;
    std::regex line("(^|\n)page " + std::to_string(number) + ": (\\d+ 0 R)");
    return std::regex_search(pages, m, line) ? std::string(m[2]) : std::string();
}

// The JSON text of object `ref` ("N 0 R") as the effective object of the file: from its key to the next
// object's key.
std::string JsonObject(const std::string& json, const std::string& ref)
{
    if (ref.empty())
        return {};
    size_t at = json.find("\"obj:" + ref + "\": {");
    if (at == std::string::npos)
        return {};
    size_t end = json.find("\"obj:", at + 1);
    return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The first "N 0 R" after `key` in `text`; "" when absent.
std::string FirstReference(const std::string& text, const std::string& key)
{
    size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    std::smatch m;
    std::string rest = text.substr(at);
    return std::regex_search(rest, m, std::regex(R"re("(\d+ 0 R)")re")) ? std::string(m[1]) : std::string();
}

} // namespace

TEST(XPSToPDFFixtures, LinksOutlineAndInformation)
{
    TempDir dir;
    ToolRun r = Convert(dir, LinkFixture());
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    std::string report;
    EXPECT_TRUE(QpdfCheck(r.out, &report)) << report;

    auto info = PdfInfo(r.out, {"-rawdates"});
    EXPECT_EQ(info["Pages"], "4");
    EXPECT_EQ(info["Title"], "A\xC3\xA9");
    EXPECT_EQ(info["Creator"], "Fixture maker");
    EXPECT_EQ(info["Producer"], "Quendra PDF Engine v1.0");
    EXPECT_TRUE(std::regex_match(info["CreationDate"], std::regex(R"(^D:\d{14}Z$)"))) << info["CreationDate"];
    EXPECT_EQ(info["CreationDate"], info["ModDate"]);

    auto sizes = PdfPageSizes(r.out);
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_EQ(sizes[0], std::make_pair(816.0, 1056.0));
    EXPECT_EQ(sizes[3], std::make_pair(612.0, 792.0));

    std::map<std::string, int> pageOf;
    for (const auto& d : PdfDests(r.out))
        pageOf[d.name] = d.page;
    EXPECT_EQ(pageOf["first"], 1);
    EXPECT_EQ(pageOf["second"], 2);
    EXPECT_EQ(pageOf["fourth"], 4);

    // pdfinfo -url prints one row per link; the CR inside the URI splits its row, so only the page and the
    // start are compared here and the bytes through qpdf --json below.
    auto urls = PdfUrls(r.out);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].page, 2);
    EXPECT_EQ(urls[0].url.rfind("http://example.com/a(b)c", 0), 0u) << urls[0].url;

    std::string json = QpdfJson(r.out);
    // qpdf's JSON (version 2) writes a text string as "u:" and its UTF-8 bytes.
    EXPECT_NE(json.find("\"/URI\": " + JsonString("u:" + kHostileUri)), std::string::npos) << "URI bytes changed";
    // Page 1's /Annots holds the GoTo link to the name "second".
    std::string annotation = JsonObject(json, FirstReference(JsonObject(json, PageObject(r.out, 1)), "\"/Annots\": ["));
    EXPECT_NE(annotation.find("\"/S\": \"/GoTo\""), std::string::npos) << annotation;
    EXPECT_NE(annotation.find("\"/D\": \"u:second\""), std::string::npos) << annotation;
    // The outline goto to page index 0 keeps that page's own height although the last page is 792 high.
    EXPECT_TRUE(std::regex_search(json, std::regex(R"re("/Dest": \[\s*"\d+ 0 R",\s*"/XYZ",\s*0,\s*1056,\s*0\s*\])re")))
        << "no /XYZ 0 1056 0 destination";

    auto outline = PdfOutline(r.out);
    ASSERT_EQ(outline.size(), 5u);
    const std::vector<std::tuple<std::string, int, int>> want = {
        {"Start", 1, 0}, {"Middle", 2, 0}, {"Child four", 4, 1}, {"Child one", 1, 1}, {"End", 4, 0}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(outline[i].title, std::get<0>(want[i])) << i;
        EXPECT_EQ(outline[i].page, std::get<1>(want[i])) << i;
        EXPECT_EQ(outline[i].depth, std::get<2>(want[i])) << i;
    }
}

TEST(XPSToPDFFixtures, RangeMovesTargetsToTheirWrittenPages)
{
    XpsBuilder b = LinkFixture();
    b.AddPage(b.document(0), kRedSquare);
    TempDir dir;
    ToolRun r = Convert(dir, b, {"--first", "3", "--last", "5"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_TRUE(QpdfCheck(r.out));
    EXPECT_EQ(PdfInfo(r.out)["Pages"], "3");
    std::map<std::string, int> pageOf;
    for (const auto& d : PdfDests(r.out))
        pageOf[d.name] = d.page;
    EXPECT_EQ(pageOf["fourth"], 2);
    bool endFound = false;
    for (const auto& e : PdfOutline(r.out)) {
        if (e.title == "End") {
            endFound = true;
            EXPECT_EQ(e.page, 2);
        }
    }
    EXPECT_TRUE(endFound);
}

TEST(XPSToPDFFixtures, WithoutCorePropertiesOnlyTheDefaults)
{
    XpsBuilder b;
    b.AddPage(b.AddDocument(), kRedSquare);
    TempDir dir;
    ToolRun r = Convert(dir, b);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    auto info = PdfInfo(r.out);
    EXPECT_EQ(info["Producer"], "Quendra PDF Engine v1.0");
    EXPECT_EQ(info["Creator"], "Quendra PDF Engine v1.0");
    EXPECT_EQ(info.count("Title"), 0u);
    EXPECT_EQ(info.count("Keywords"), 0u);
}

// One hostile element on page 2 of 3: the file still holds three pages, page 3 is drawn, and qpdf finds
// nothing to report.
TEST(XPSToPDFFixtures, HostilePageTwoLeavesTheRestDrawn)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"singular RenderTransform",
            "<Path RenderTransform=\"1,0,0,0,0,0\" Data=\"M 10,10 L 200,10 200,200 Z\" Fill=\"#00FF00\" />"},
        {"NaN matrix entry",
            "<Path RenderTransform=\"1,0,0,1,NaN,0\" Data=\"M 10,10 L 200,10 200,200 Z\" Fill=\"#00FF00\" />"},
        {"overflowing matrix entry",
            "<Path RenderTransform=\"1e999,0,0,1,0,0\" Data=\"M 10,10 L 200,10 200,200 Z\" Fill=\"#00FF00\" />"},
        {"singular Canvas clip transform",
            "<Canvas RenderTransform=\"0,0,0,0,0,0\" Clip=\"M 0,0 L 50,0 50,50 Z\">" + std::string(kRedSquare) +
                "</Canvas>"},
        {"dashes 0 0",
            "<Path Data=\"M 10,10 L 200,200\" Stroke=\"#000000\" StrokeThickness=\"2\" StrokeDashArray=\"0 0\" />"},
        {"dashes 1 -1",
            "<Path Data=\"M 10,10 L 200,200\" Stroke=\"#000000\" StrokeThickness=\"2\" StrokeDashArray=\"1 -1\" />"},
        {"dashes nan",
            "<Path Data=\"M 10,10 L 200,200\" Stroke=\"#000000\" StrokeThickness=\"2\" StrokeDashArray=\"nan\" />"},
    };
    for (const auto& [label, body] : cases) {
        XpsBuilder b;
        auto& doc = b.AddDocument();
        b.AddPage(doc, kRedSquare);
        b.AddPage(doc, body);
        b.AddPage(doc, kRedSquare);
        TempDir dir;
        ToolRun r = Convert(dir, b);
        EXPECT_EQ(r.run.status, 0) << label << "\n" << r.run.err;
        std::string report;
        EXPECT_TRUE(QpdfCheck(r.out, &report)) << label << "\n" << report;
        EXPECT_EQ(PdfInfo(r.out)["Pages"], "3") << label;
        RgbPixel px = PdfPixel(r.out, 3, 50, 50);
        EXPECT_EQ(px.r, 255) << label;
        EXPECT_EQ(px.g, 0) << label;
        EXPECT_EQ(px.b, 0) << label;
    }
}

// A page without a usable size is kept as a blank page of the previous page's size; the tool says so.
TEST(XPSToPDFFixtures, PageWithoutSizeIsKeptBlank)
{
    XpsBuilder b;
    auto& doc = b.AddDocument();
    b.AddPage(doc, kRedSquare);
    b.AddPage(doc, kRedSquare).width = "-5";
    b.AddPage(doc, kRedSquare);
    TempDir dir;
    ToolRun r = Convert(dir, b);
    EXPECT_EQ(r.run.status, 1) << r.run.err;
    EXPECT_EQ(PdfInfo(r.out)["Pages"], "3");
    EXPECT_NE(r.run.err.find("page 2 could not be converted"), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find("1 of 3 pages could not be converted; the output holds the rest\n"), std::string::npos)
        << r.run.err;
    EXPECT_TRUE(QpdfCheck(r.out));
    EXPECT_EQ(PdfPixel(r.out, 2, 50, 50).r, 255);
    EXPECT_EQ(PdfPixel(r.out, 2, 50, 50).g, 255);
    EXPECT_EQ(PdfPixel(r.out, 3, 50, 50).g, 0);
    EXPECT_EQ(PdfPageSizes(r.out)[1], PdfPageSizes(r.out)[0]);
}

// Every way the PDF cannot come out complete ends with exit status 1 and a message.
TEST(XPSToPDFFixtures, FailuresExitWithOne)
{
    TempDir dir;
    std::filesystem::path in = dir / "in.xps";
    XpsBuilder b;
    auto& doc = b.AddDocument();
    for (int i = 0; i < 3; ++i)
        b.AddPage(doc, kRedSquare);
    b.writeTo(in);
    std::filesystem::create_directory(dir / "folder");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"missing folder", (dir / "missing" / "out.pdf").string()},
        {"destination is a folder", (dir / "folder").string()},
        {"device full", "/dev/full"},
    };
    for (const auto& [label, out] : cases) {
        CommandResult run = RunCommand({Tool(), in.string(), out});
        EXPECT_EQ(run.status, 1) << label << "\n" << run.err;
        EXPECT_FALSE(run.err.empty()) << label;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

// A write failure fails the whole document: nothing is committed, an existing destination stays byte for
// byte and no temporary file is left beside it.
TEST(XPSToPDFFixtures, ForcedCairoErrorCommitsNothing)
{
    XpsBuilder b;
    auto& doc = b.AddDocument();
    for (int i = 0; i < 3; ++i)
        b.AddPage(doc, kRedSquare);
    for (bool existing : {false, true}) {
        TempDir dir;
        if (existing)
            dir.WriteFile("out.pdf", "the old output");
        ScopedEnv env;
        env.Set("XPSCONVERT_CAIRO_ERROR_PAGE", "1");
        ToolRun r = Convert(dir, b);
        EXPECT_EQ(r.run.status, 1) << r.run.err;
        EXPECT_NE(r.run.err.find("cairo"), std::string::npos) << r.run.err;
        if (existing)
            EXPECT_EQ(ReadWholeFile(r.out), "the old output");
        else
            EXPECT_FALSE(std::filesystem::exists(r.out));
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
            ++files;
        EXPECT_EQ(files, existing ? 2u : 1u); // in.xps and the old output
    }
}

TEST(XPSToPDFFixtures, AppendFailureCommitsNothing)
{
    XpsBuilder b = LinkFixture();
    for (int64_t budget : {int64_t{0}, int64_t{100}, int64_t{2000}}) {
        TempDir dir;
        dir.WriteFile("out.pdf", "the old output");
        ScopedEnv env;
        env.Set("XPSCONVERT_APPEND_FAILURE", std::to_string(budget));
        ToolRun r = Convert(dir, b);
        EXPECT_EQ(r.run.status, 1) << budget << "\n" << r.run.err;
        EXPECT_NE(r.run.err.find("Cannot add the document structure"), std::string::npos) << r.run.err;
        EXPECT_EQ(ReadWholeFile(r.out), "the old output") << budget;
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
            ++files;
        EXPECT_EQ(files, 2u) << budget;
    }
}

// Glyphs with DejaVuSans embedded, as a plain font part and as an obfuscated one: the text comes back from
// the PDF (pdftotext), the font is embedded (pdffonts) and the glyphs are painted.
TEST(XPSToPDFFixtures, EmbeddedGlyphsComeBackAsText)
{
    const std::vector<uint8_t> font = TestFonts::ReadFile(TestFonts::DejaVuSans());
    const std::string plain(font.begin(), font.end());
    // The obfuscation is an XOR with the GUID of the name, its own inverse.
    XPSPart obfuscated("/Resources/Fonts/1B2C3D4E-5F60-4172-8394-A5B6C7D8E9F0.odttf", int64_t(font.size()));
    std::copy(font.begin(), font.end(), obfuscated.data.get());
    DeobfuscateFont(&obfuscated);
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"/Resources/Fonts/DejaVuSans.ttf", plain},
        {obfuscated.name, std::string(reinterpret_cast<const char*>(obfuscated.data.get()), font.size())},
    };
    for (const auto& [name, bytes] : parts) {
        XpsBuilder b;
        auto& doc = b.AddDocument();
        b.AddPage(doc,
            "<Glyphs FontUri=\"" + name +
                "\" FontRenderingEmSize=\"60\" OriginX=\"100\" OriginY=\"200\""
                " UnicodeString=\"Hello\" Fill=\"#000000\" />");
        b.AddRawPart(name, bytes);
        TempDir dir;
        ToolRun r = Convert(dir, b);
        ASSERT_EQ(r.run.status, 0) << name << "\n" << r.run.err;
        std::string report;
        EXPECT_TRUE(QpdfCheck(r.out, &report)) << name << "\n" << report;
        CommandResult text = RunCommand({"pdftotext", r.out.string(), "-"});
        EXPECT_EQ(text.status, 0) << name;
        EXPECT_NE(text.out.find("Hello"), std::string::npos) << name << ": " << text.out;
        CommandResult fonts = RunCommand({"pdffonts", r.out.string()});
        EXPECT_EQ(fonts.status, 0) << name;
        EXPECT_NE(fonts.out.find("DejaVuSans"), std::string::npos) << name << "\n" << fonts.out;
        EXPECT_NE(fonts.out.find(" yes "), std::string::npos) << name << ": not embedded\n" << fonts.out;
        // The stem of the "H" (x 106..113, y 156..200: one point a page unit at the default resolution) is
        // black.
        RgbPixel stem = PdfPixel(r.out, 1, 109, 180);
        EXPECT_LT(stem.r + stem.g + stem.b, 100) << name;
        RgbPixel blank = PdfPixel(r.out, 1, 109, 300);
        EXPECT_EQ(blank.r + blank.g + blank.b, 3 * 255) << name;
    }
}
