/*
 * Tests the PDF output functions: writing an assembled document to a named destination, claiming
 * unique per-file names in a folder, and copying a file to an output path. Each test starts from a
 * small blank-page document built from a generated source PDF. Failures, including those forced
 * through SetOutputCommitFailureForTesting, must leave existing files and the folder listing
 * unchanged. The hook is armed before one call and cleared with an empty string right after, so
 * the later writes in the same test succeed.
 */
#include "engine/topdf/PdfOutput.h"

#include "PdfBuilder.h"
#include "PdfReaders.h"
#include "PlatformOutputFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A document of `pages` blank pages of 100 x 100 points.
std::unique_ptr<PdfAssembler> Document(const TempDir& dir, int pages)
{
    PdfBuilder pdf;
    for (int i = 0; i < pages; ++i)
        pdf.AddPage("/MediaBox [0 0 100 100]", "");
    // The builder's bytes go to source.pdf in the temporary folder, which is why that name appears
    // in the folder listing below.
    std::shared_ptr<PdfSource> source = OpenSource(dir.WriteFile("source.pdf", pdf.Bytes()), "");
    auto document = std::make_unique<PdfAssembler>();
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(source && document->AppendPages(*source));
    return document;
}

std::vector<std::string> Names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The order of directory_iterator is unspecified; sorting lets the listing be compared with a
    // fixed vector.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(PdfOutput, MergedDestinationReplacedOnlyWhenTheWriteCompletes)
{
    TempDir dir;
    std::unique_ptr<PdfAssembler> document = Document(dir, 2);

    // A folder holding a file at the destination: false, both intact.
    std::filesystem::create_directory(dir / "out.pdf");
    dir.WriteFile("out.pdf/keep.txt", "kept");
    // A destination that is a folder is refused rather than replaced.
    EXPECT_FALSE(WritePDFDocument(document.get(), dir / "out.pdf", {}));
    EXPECT_EQ(ReadWholeFile(dir / "out.pdf" / "keep.txt"), "kept");

    // A failed move leaves the old file as it was, and nothing of ours beside it.
    const std::filesystem::path old = dir.WriteFile("old.pdf", "old bytes");
    SetOutputCommitFailureForTesting("old.pdf");
    EXPECT_FALSE(WritePDFDocument(document.get(), old, {}));
    SetOutputCommitFailureForTesting("");
    EXPECT_EQ(ReadWholeFile(old), "old bytes");
    // Exactly three names, so the failed commit left no temporary file beside old.pdf.
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"old.pdf", "out.pdf", "source.pdf"}));

    // A missing folder fails; a good write replaces the old file.
    EXPECT_FALSE(WritePDFDocument(document.get(), dir / "missing" / "x.pdf", {}));
    ASSERT_TRUE(WritePDFDocument(document.get(), old, {}));
    EXPECT_TRUE(QpdfCheck(old));
    // Two pages, matching Document(dir, 2).
    EXPECT_EQ(PdfPageSizes(old).size(), 2u);
}

TEST(PdfOutput, PerFileOutputsClaimUniqueNamesAndLeaveNoClaimOnFailure)
{
    TempDir dir;
    std::unique_ptr<PdfAssembler> document = Document(dir, 1);
    const std::filesystem::path folder = dir / "out";
    std::filesystem::create_directory(folder);
    std::filesystem::path written;
    ASSERT_TRUE(WriteUniquePDFDocument(document.get(), folder, "/in/a.png", {}, &written));
    EXPECT_EQ(written, folder / "a.pdf");
    const std::string first = ReadWholeFile(written);
    // Same stem "a" as the first write, so with a.pdf taken the next claim is "a 1.pdf"; the
    // source's extension plays no part in the name.
    ASSERT_TRUE(WriteUniquePDFDocument(document.get(), folder, "/in/a.tiff", {}, &written));
    EXPECT_EQ(written, folder / "a 1.pdf");
    EXPECT_EQ(ReadWholeFile(folder / "a.pdf"), first); // the old one intact
    EXPECT_TRUE(QpdfCheck(folder / "a 1.pdf"));

    SetOutputCommitFailureForTesting("b");
    EXPECT_FALSE(WriteUniquePDFDocument(document.get(), folder, "/in/b.jpg", {}, &written));
    SetOutputCommitFailureForTesting("");
    // The failed write for b.jpg leaves no b.pdf behind.
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"a 1.pdf", "a.pdf"}));
    // A claim in a folder that does not exist yields an empty path.
    EXPECT_TRUE(ClaimPDFOutput(dir / "missing", "/in/c.png").empty());

    // A claim that was written is never released.
    ReleasePDFOutput(folder / "a.pdf");
    EXPECT_TRUE(std::filesystem::exists(folder / "a.pdf"));
}

TEST(PdfOutput, CopyKeepsTheBytesAndFailsSafely)
{
    TempDir dir;
    std::string bytes(200000, '\0');
    // The bytes follow the pattern i * 7 truncated to char, so they include zero bytes and every
    // byte value.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    const std::filesystem::path source = dir.WriteFile("in.pdf", bytes);
    const std::filesystem::path old = dir.WriteFile("old.pdf", "old");
    ASSERT_TRUE(CopyFileToOutput(source, old));
    EXPECT_EQ(ReadWholeFile(old), bytes);
    EXPECT_FALSE(CopyFileToOutput(dir / "none.pdf", dir / "x.pdf"));
    // A folder as the source fails like a missing file, and neither attempt leaves x.pdf.
    EXPECT_FALSE(CopyFileToOutput(dir.path(), dir / "x.pdf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.pdf"));
}
