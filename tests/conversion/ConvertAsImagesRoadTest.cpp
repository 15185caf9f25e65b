// The "Convert As Images" road through the tools: an XPS document to a PDF of the chosen range, then the
// application's image step over that PDF.
#include "PdfReaders.h"
#include "TempDir.h"
#include "XpsBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

// Checks that images from a page range keep their source page numbers.
TEST(ConvertAsImagesRoad, RangeThreeToFiveIsNumberedThreeToFive)
{
    TempDir dir;
    XpsBuilder builder;
    auto& document = builder.AddDocument();
    for (int i = 0; i < 10; ++i)
        builder.AddPage(document);
    const auto xps = dir / "doc.xps";
    builder.writeTo(xps);
    const auto pdf = dir / "doc.pdf";
    const std::string tools = VELLUMAX_TOOLS_DIR;
    const CommandResult first =
        RunCommand({tools + "/xpsconvert", "--first", "3", "--last", "5", xps.string(), pdf.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(PdfInfo(pdf)["Pages"], "3");
    const auto out = dir / "out";
    std::filesystem::create_directory(out);
    // The numbering starts at 3 so the image names follow the source pages, and --progress prints
    // one "page N" line per image to standard output.
    const CommandResult images = RunCommand({tools + "/pdf2img", "--format", "png", "--start-number", "3", "--base",
        "doc", "--progress", pdf.string(), out.string()});
    ASSERT_EQ(images.status, 0) << images.err;
    EXPECT_EQ(images.out, "page 3\npage 4\npage 5\n");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out))
        names.insert(entry.path().filename().string());
    // Each name is the base, a dash, the page number and the extension, with no other files in the
    // folder.
    EXPECT_EQ(names, (std::set<std::string>{"doc-3.png", "doc-4.png", "doc-5.png"}));
}
