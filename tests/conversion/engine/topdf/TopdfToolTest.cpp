#include "ImageWriters.h"
#include "PdfBuilder.h"
#include "PdfReaders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

CommandResult RunTopdf(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{std::string(VELLUMAX_TOOLS_DIR) + "/topdf"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv);
}

std::string PdfText(const fs::path& pdf)
{
    return RunCommand({"pdftotext", pdf.string(), "-"}).out;
}

} // namespace

// The tool runs the images job beside the HTML printer: a JPEG merged onto a 300 x 200 pt landscape page (exit
// 0), a file that is no image (exit 1, nothing written), and arguments it cannot use (exit 2).
TEST(TopdfTool, ImagesAndExitStatus)
{
    TempDir dir;
    JpegSpec spec;
    spec.width = 60;
    spec.height = 30;
    const fs::path jpeg = dir.WriteFile("photo.jpg", WriteJpeg(spec, std::vector<uint8_t>(60u * 30 * 3, 200)));
    const fs::path out = dir / "photo.pdf";
    const CommandResult made =
        RunTopdf({"--images", jpeg.string(), out.string(), "--merge", "--page", "200", "300", "--landscape"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(QpdfCheck(out));
    const auto sizes = PdfPageSizes(out);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_NEAR(sizes[0].first, 300, 0.01);
    EXPECT_NEAR(sizes[0].second, 200, 0.01);
    const std::vector<PdfImageRow> images = PdfImages(out);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].enc, "jpeg");

    const fs::path junk = dir.WriteFile("junk.jpg", "not an image");
    EXPECT_EQ(RunTopdf({"--images", junk.string(), (dir / "junk.pdf").string(), "--merge"}).status, 1);
    EXPECT_FALSE(fs::exists(dir / "junk.pdf"));

    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{},
             {"--pictures", jpeg.string(), out.string()}, {"--images", out.string()},
             {"--images", jpeg.string(), out.string(), "--page", "0", "10"}, {"--text", "--bogus", "a", "b"}}) {
        EXPECT_EQ(RunTopdf(bad).status, 2) << testing::PrintToString(bad);
    }
}

// The Qt libraries load only with the jobs that read or print HTML, Pango only with the jobs that print text, and
// the drawing libraries (cairo, FreeType, fontconfig, libpng) only with the jobs that draw: a merge of PDF files,
// or their pages rewritten one file each, starts and ends without any of them, a merge with an image without Qt
// and Pango (the loader's trace, LD_DEBUG, tells which libraries the process opened); the text job still reads
// an HTML file as styled text through the reader it loads, and text items still print, alone or merged with a PDF.
TEST(TopdfTool, QtPangoAndCairoOnlyForTheJobsThatUseThem)
{
    TempDir dir;
    PdfBuilder one;
    one.AddPage("/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
        "BT /F1 12 Tf 20 40 Td (FIRSTFILE) Tj ET");
    PdfBuilder two;
    two.AddPage("/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
        "BT /F1 12 Tf 20 40 Td (SECONDFILE) Tj ET");
    const fs::path a = dir.WriteFile("a.pdf", one.Bytes());
    const fs::path b = dir.WriteFile("b.pdf", two.Bytes());
    const fs::path page = dir.WriteFile("page.html", "<html><body><p>HTMLWORDS <b>here</b></p></body></html>");
    const fs::path note = dir.WriteFile("note.txt", "NOTEWORDS in plain text\n");
    JpegSpec spec;
    spec.width = 40;
    spec.height = 20;
    const fs::path jpeg = dir.WriteFile("photo.jpg", WriteJpeg(spec, std::vector<uint8_t>(40u * 20 * 3, 90)));
    fs::create_directory(dir / "texts");
    struct Case {
        std::vector<std::string> arguments;
        fs::path output;
        bool loadsQt;
        bool loadsPango;
        bool draws;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases{
        {{"--files", a.string(), b.string(), (dir / "merged.pdf").string(), "--merge", "--outline"}, dir / "merged.pdf",
            false, false, false, {"FIRSTFILE", "SECONDFILE"}},
        {{"--files", a.string(), (dir / "texts").string()}, dir / "texts" / "a.pdf", false, false, false,
            {"FIRSTFILE"}},
        {{"--files", jpeg.string(), b.string(), (dir / "photo-pdf.pdf").string(), "--merge"}, dir / "photo-pdf.pdf",
            false, false, true, {"SECONDFILE"}},
        {{"--text", page.string(), (dir / "texts").string()}, dir / "texts" / "page.pdf", true, true, true,
            {"HTMLWORDS"}},
        {{"--text", note.string(), (dir / "texts").string()}, dir / "texts" / "note.pdf", true, true, true,
            {"NOTEWORDS"}},
        {{"--files", a.string(), note.string(), (dir / "pdf-text.pdf").string(), "--merge"}, dir / "pdf-text.pdf", true,
            true, true, {"FIRSTFILE", "NOTEWORDS"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{"env", "LD_DEBUG=files", std::string(VELLUMAX_TOOLS_DIR) + "/topdf"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const CommandResult run = RunCommand(argv);
        const std::string what = testing::PrintToString(c.arguments);
        ASSERT_EQ(run.status, 0) << what << run.err;
        EXPECT_EQ(run.err.find("libQt6Gui.so") != std::string::npos, c.loadsQt) << what;
        EXPECT_EQ(run.err.find("libpango-1.0.so") != std::string::npos, c.loadsPango) << what;
        for (const char* library : {"libcairo.so", "libfreetype.so", "libfontconfig.so", "libpng16.so"}) {
            EXPECT_EQ(run.err.find(library) != std::string::npos, c.draws) << what << " " << library;
        }
        EXPECT_EQ(run.err.find("cannot be loaded"), std::string::npos) << what << run.err;
        const std::string text = PdfText(c.output);
        for (const std::string& word : c.words)
            EXPECT_NE(text.find(word), std::string::npos) << what << " " << word;
    }
}
