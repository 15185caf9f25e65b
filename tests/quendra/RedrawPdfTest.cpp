// RedrawPDFDocument: every page drawn into a new PDF, at its crop size with the rotation applied.
#include "KVLUtil.h"
#include "PageCompare.h"
#include "PdfBuilder.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "pdfrender/PdfRenderDocument.h"

#include <gtest/gtest.h>

namespace {

// Renders one page of a PDF with pdftoppm at 36 dpi, clipped to its crop box, into prefix.png in
// dir, and returns the PNG bytes. A failing command returns an empty string, leaving the caller's
// comparison to report it.
std::string RenderedPage(const TempDir& dir, const std::filesystem::path& pdf, int page, const std::string& name)
{
    const auto prefix = dir / name;
    const CommandResult r = RunCommand({"pdftoppm", "-cropbox", "-r", "36", "-png", "-singlefile", "-f",
        std::to_string(page), "-l", std::to_string(page), pdf.string(), prefix.string()});
    if (r.status != 0)
        return {};
    return ReadWholeFile(prefix.string() + ".png");
}

} // namespace

TEST(RedrawPdf, PagesTakeTheirCropSizesUprightAndLookAlike)
{
    TempDir dir;
    PdfTestPage plain = QuadrantPage();
    plain.texts.push_back({72, 700, 24, "Redrawn text"});
    PdfTestPage rotated = QuadrantPage(400, 300);
    rotated.rotate = 90;
    PdfTestPage cropped = QuadrantPage();
    // The crop box runs from (100, 150) to (400, 650), giving the third page 300 by 500.
    cropped.cropBox = std::array<double, 4>{100, 150, 400, 650};
    const auto input = dir.WriteFile("in.pdf", ShapesPdf({plain, rotated, cropped}));

    PdfOpenStatus status;
    const auto document = PdfRenderDocument::Open(input.string(), &status);
    ASSERT_TRUE(document);
    const auto data = RedrawPDFDocument(*document);
    ASSERT_TRUE(data);
    const auto output = dir.WriteFile("out.pdf", std::string(data->begin(), data->end()));

    const auto sizes = PdfPageSizes(output);
    ASSERT_EQ(sizes.size(), 3u);
    // The 400 by 300 page rotated 90 degrees becomes 300 by 400 upright. The cropped page is 400 -
    // 100 = 300 wide and 650 - 150 = 500 high.
    const std::pair<double, double> expected[] = {{612, 792}, {300, 400}, {300, 500}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(sizes[i].first, expected[i].first, 0.01) << i;
        EXPECT_NEAR(sizes[i].second, expected[i].second, 0.01) << i;
    }
    const CommandResult info = RunCommand({"pdfinfo", "-f", "1", "-l", "3", output.string()});
    // No page keeps a rotation: every "rot:" line says 0.
    int rotLines = 0;
    // Each "rot:" line must end in " 0" just before its line break, and there must be one such
    // line per page, three in all.
    for (size_t at = info.out.find("rot:"); at != std::string::npos; at = info.out.find("rot:", at + 1)) {
        ++rotLines;
        const size_t end = info.out.find('\n', at);
        EXPECT_EQ(info.out.substr(end - 2, 2), " 0") << info.out;
    }
    EXPECT_EQ(rotLines, 3) << info.out;

    for (int page = 1; page <= 3; ++page) {
        std::string nameA = "a", nameB = "b"; // appended: g++ 12 warns falsely on "a" + to_string
        nameA += std::to_string(page);
        nameB += std::to_string(page);
        const std::string a = RenderedPage(dir, input, page, nameA);
        const std::string b = RenderedPage(dir, output, page, nameB);
        const PageComparison c = ComparePngPages(a, b);
        ASSERT_TRUE(c.ok) << page << ": " << c.error;
        // A PSNR of at least 30 between the renders of the input and the redrawn page is what
        // counts as looking alike.
        EXPECT_GE(c.psnr, 30) << page << ": " << FormatPageComparison(c);
    }
}

TEST(RedrawPdf, LockedDocumentGivesNothing)
{
    TempDir dir;
    // Encrypted with a user password, the document still opens but reports Locked.
    // RedrawPDFDocument gives nothing until Unlock with that password succeeds.
    const auto input = dir.WriteFile("in.pdf", EncryptPdf(ShapesPdf({QuadrantPage()}), "user", "owner"));
    PdfOpenStatus status;
    const auto document = PdfRenderDocument::Open(input.string(), &status);
    ASSERT_TRUE(document);
    ASSERT_EQ(status, PdfOpenStatus::Locked);
    EXPECT_FALSE(RedrawPDFDocument(*document));
    ASSERT_TRUE(document->Unlock("user"));
    EXPECT_TRUE(RedrawPDFDocument(*document));
}
