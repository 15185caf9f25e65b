// What the converter says when it refuses a document: one line, "<words> (code <n>)" where a code applies,
// ended by a newline; nothing for a missing optional part. And glyph runs cairo could not use are skipped.

#include "PdfReaders.h"
#include "TempDir.h"
#include "TestFonts.h"
#include "XpsBuilder.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The tests run the built xpsconvert as a separate process, so exit status, standard error and the
// files it leaves are all judged from outside.
const std::string kTool = std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert";
// One filled square gives each page something to draw, so the only fault on a page is the one a
// case adds.
const char* kSquare = "<Path Data=\"M 10,10 L 200,10 200,200 10,200 Z\" Fill=\"#FF0000\" />";

// Opening in binary mode writes bytes such as '\x93' as they stand; an empty string still creates
// the file, which is what the "empty file" case needs.
void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

} // namespace

TEST(XPSConversionMessages, DamagedInputsGetOneLineEach)
{
    struct Case {
        const char* name;
        // When make is null, no input is written, so the tool meets a path that does not exist.
        std::function<void(const fs::path& in)> make; // null: the input does not exist
        const char* line;
    };
    const Case cases[] = {
        {"missing file", nullptr, "cannot open input: No such file or directory (code -101)\n"},
        {"empty file", [](const fs::path& in) { WriteBytes(in, ""); }, "not a ZIP package (code -97)\n"},
        {"random bytes", [](const fs::path& in) { WriteBytes(in, std::string(3000, '\x93')); },
            "not a ZIP package (code -97)\n"},
        {"ZIP without a start part",
            [](const fs::path& in) {
                ZipWriter zip;
                zip.Add("readme.txt", "not a package");
                WriteBytes(in, zip.Build());
            },
            "cannot find fixed document sequence start part (code -108)\n"},
        {"no pages",
            [](const fs::path& in) {
                XpsBuilder b;
                b.AddDocument();
                b.writeTo(in);
            },
            "the document has no pages\n"},
        {"first page without Width",
            [](const fs::path& in) {
                XpsBuilder b;
                // Resetting width drops the Width attribute of the only page, so loading the first
                // page fails with code -113.
                b.AddPage(b.AddDocument(), kSquare).width.reset();
                b.writeTo(in);
            },
            "cannot load the first page: FixedPage missing required attribute: Width (code -113)\n"},
    };
    // Each case is expected to print the same line for both kinds, so the refusal message does not
    // depend on the output kind.
    for (const char* kind : {"pdf", "utf8"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind) + ": " + c.name);
            TempDir dir;
            const fs::path in = dir / "in.xps";
            if (c.make)
                c.make(in);
            CommandResult r = RunCommand({kTool, "--kind", kind, in.string(), (dir / "out").string()});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.line);
            // A refused document leaves no output at all, not even an empty file.
            EXPECT_FALSE(fs::exists(dir / "out"));
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(dir.path()))
                names.insert(entry.path().filename().string());
            // The folder holds exactly what the case made, so no temporary file stays beside the
            // input.
            EXPECT_EQ(names, c.make ? std::set<std::string>{"in.xps"} : std::set<std::string>{});
        }
    }
}

// Pages without their optional relationships parts convert silently.
TEST(XPSConversionMessages, MissingOptionalPartsPrintNothing)
{
    XpsBuilder b;
    auto& doc = b.AddDocument();
    // Neither page gets relationships parts, so any warning about them would make standard error
    // non-empty.
    b.AddPage(doc, kSquare);
    b.AddPage(doc, kSquare);
    TempDir dir;
    b.writeTo(dir / "in.xps");
    for (const char* kind : {"pdf", "utf8"}) {
        CommandResult r = RunCommand({kTool, "--kind", kind, (dir / "in.xps").string(), (dir / "out").string()});
        EXPECT_EQ(r.status, 0) << kind;
        EXPECT_EQ(r.err, "") << kind;
    }
}

// A glyph run whose em would overflow cairo's fixed-point glyph geometry (FontRenderingEmSize 1e9) is skipped;
// the page's other runs are drawn and the tool, which resets cairo's font caches at the end, ends normally.
TEST(XPSConversionMessages, AHugeGlyphRunIsSkipped)
{
    const std::vector<uint8_t> font = TestFonts::ReadFile(TestFonts::DejaVuSans());
    const char* name = "/Resources/Fonts/DejaVuSans.ttf";
    // Each size is checked; 1e9 is the overflowing one the comment above names, and the smaller
    // ones still have to end normally.
    for (const char* size : {"1e9", "1e6", "200000"}) {
        SCOPED_TRACE(size);
        XpsBuilder b;
        b.AddPage(b.AddDocument(),
            std::string("<Glyphs FontUri=\"") + name + "\" FontRenderingEmSize=\"" + size +
                "\" OriginX=\"10\" OriginY=\"500\" UnicodeString=\"Huge\" Fill=\"#000000\" />"
                "<Glyphs FontUri=\"" +
                name +
                "\" FontRenderingEmSize=\"40\" OriginX=\"100\" OriginY=\"200\" UnicodeString=\"Fine\""
                " Fill=\"#000000\" />");
        // The font part is stored under the same name the FontUri attributes point to, so both
        // runs find their font.
        b.AddRawPart(name, std::string(font.begin(), font.end()));
        TempDir dir;
        b.writeTo(dir / "in.xps");
        for (const char* kind : {"pdf", "utf8"}) {
            CommandResult r = RunCommand({kTool, "--kind", kind, (dir / "in.xps").string(), (dir / "out").string()});
            EXPECT_EQ(r.status, 0) << kind << "\n" << r.err;
        }
        // Without --kind the output is then read as a PDF by qpdf and pdftotext.
        CommandResult r = RunCommand({kTool, (dir / "in.xps").string(), (dir / "out.pdf").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(QpdfCheck(dir / "out.pdf"));
        const std::string text = RunCommand({"pdftotext", (dir / "out.pdf").string(), "-"}).out;
        EXPECT_NE(text.find("Fine"), std::string::npos) << text;
        // Finding "Fine" but not "Huge" shows that the oversized run alone was skipped and the
        // other was still drawn.
        EXPECT_EQ(text.find("Huge"), std::string::npos) << text;
    }
}
