#include "engine/topdf/FilesToPDF.h"
#include "TestStrings.h"
#include "engine/pdf/PdfLimits.h"
#include "engine/text/TextToPDF.h"

#include "ImageWriters.h"
#include "PdfBuilder.h"
#include "PdfReaders.h"
#include "PlatformOutputFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A 2-page PDF (300 x 400, each page naming itself in Helvetica; the first with /Rotate `rotate`) whose outline
// has one item through a named destination (page 1) and one through a GoTo action (page 2).
std::string OutlinedPdf(int rotate)
{
    PdfBuilder pdf;
    const std::string resources =
        "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    const int first = pdf.AddPage(resources + (rotate ? " /Rotate " + std::to_string(rotate) : std::string()),
        "BT /F1 20 Tf 20 300 Td (DOCPAGEONE) Tj ET", "[0 0 300 400]");
    const int second = pdf.AddPage(resources, "BT /F1 20 Tf 20 300 Td (DOCPAGETWO) Tj ET", "[0 0 300 400]");
    const int outlines = pdf.Reserve();
    const int named = pdf.Reserve();
    const int action = pdf.Reserve();
    const auto ref = [](int id) { return std::to_string(id) + " 0 R"; };
    pdf.Set(outlines, "<< /Type /Outlines /First " + ref(named) + " /Last " + ref(action) + " /Count 2 >>");
    pdf.Set(named, "<< /Title (Named) /Parent " + ref(outlines) + " /Next " + ref(action) + " /Dest (chapter) >>");
    pdf.Set(action,
        "<< /Title (Action) /Parent " + ref(outlines) + " /Prev " + ref(named) + " /A << /S /GoTo /D [" + ref(second) +
            " /XYZ 0 400 null] >> >>");
    pdf.SetCatalogEntries("/Outlines " + ref(outlines) + " /Names << /Dests << /Names [(chapter) [" + ref(first) +
        " /XYZ 0 400 null]] >> >>");
    return pdf.Bytes();
}

std::string SmallJpeg()
{
    JpegSpec spec;
    spec.width = 40;
    spec.height = 20;
    spec.densityUnit = 1;
    spec.xDensity = spec.yDensity = 72;
    return WriteJpeg(spec, std::vector<uint8_t>(40u * 20 * 3, 90));
}

// `pdf` encrypted by qpdf's own program: no user password, printing not allowed.
fs::path NoPrintingCopy(const fs::path& pdf, const fs::path& out)
{
    const CommandResult r =
        RunCommand({"qpdf", "--encrypt", "", "owner", "256", "--print=none", "--", pdf.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
}

PDFSourceItem Item(const fs::path& file, int32_t type, std::optional<double> angle = std::nullopt,
    std::optional<std::string> password = std::nullopt)
{
    PDFSourceItem item;
    item.filePath = file;
    item.fileType = type;
    item.angle = angle;
    item.password = std::move(password);
    return item;
}

FilesToPDFConversionOptions Options(const fs::path& destination, std::vector<PDFSourceItem> items, bool merged)
{
    FilesToPDFConversionOptions options;
    options.sourceItems = std::move(items);
    options.destinationURL = destination;
    options.saveAsSinglePDF = merged ? 1 : 0;
    options.imageFormat = 4;
    options.imageQuality = 0.9;
    return options;
}

struct JobRun {
    bool result = false;
    std::string err;
};

JobRun Convert(FilesToPDFConversionOptions options)
{
    JobRun run;
    testing::internal::CaptureStderr();
    run.result = ConvertFilesToPDF(&options);
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

std::string TextOf(const fs::path& pdf, const std::string& password = "")
{
    std::vector<std::string> argv{"pdftotext"};
    if (!password.empty())
        argv.insert(argv.end(), {"-upw", password});
    argv.insert(argv.end(), {pdf.string(), "-"});
    return Normalised(RunCommand(argv).out);
}

// Each page's rotation as pdfinfo reports it.
std::vector<int> Rotations(const fs::path& pdf)
{
    const std::string info = RunCommand({"pdfinfo", "-f", "1", "-l", "1000", pdf.string()}).out;
    static const std::regex rot(R"(Page +\d+ rot: +(\d+))");
    std::vector<int> rotations;
    for (auto it = std::sregex_iterator(info.begin(), info.end(), rot); it != std::sregex_iterator(); ++it)
        rotations.push_back(std::stoi((*it)[1]));
    return rotations;
}

std::vector<std::string> FolderNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

size_t Lines(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

// The merged job: a 2-page PDF with its own outline (one item through a named destination, one through a GoTo
// action), an image and an RTF file with addOutline give three top-level entries named after the files, the
// PDF's own items below the first, each on its page; "Angle" 90 turns the PDF's first page from /Rotate 270 to
// 0 and its second to 90. A locked PDF, one that forbids printing and an item of "FileType" 7 add nothing; a
// text file ending in a blank page adds one page fewer than it prints; progress 3 per item, 6 and 7 around the
// write.
TEST(FilesToPdf, Merged)
{
    TempDir dir;
    const fs::path doc = dir.WriteFile("doc.pdf", OutlinedPdf(270));
    const fs::path picture = dir.WriteFile("picture.jpg", SmallJpeg());
    const fs::path note =
        dir.WriteFile("note.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 DejaVu Sans;}}\\f0 RTFWORDS here\\par}");
    const fs::path out = dir / "merged.pdf";

    FilesToPDFConversionOptions options = Options(out, {Item(doc, 3, 90), Item(picture, 1), Item(note, 2)}, true);
    options.addOutline = 1;
    std::vector<long> codes;
    options.progress.onPage = [&codes](long code) { codes.push_back(code); };
    const JobRun run = Convert(options);
    ASSERT_TRUE(run.result) << run.err;
    EXPECT_EQ(codes, (std::vector<long>{3, 3, 3, 6, 7}));
    EXPECT_TRUE(QpdfCheck(out));
    EXPECT_EQ(Rotations(out), (std::vector<int>{0, 90, 0, 0}));
    const std::string text = TextOf(out);
    EXPECT_LT(text.find("DOCPAGEONE"), text.find("DOCPAGETWO"));
    EXPECT_LT(text.find("DOCPAGETWO"), text.find("RTFWORDS"));
    const std::vector<PdfOutlineEntry> outline = PdfOutline(out);
    ASSERT_EQ(outline.size(), 5u);
    const struct {
        const char* title;
        int page;
        int depth;
    } expected[] = {{"doc", 1, 0}, {"Named", 1, 1}, {"Action", 2, 1}, {"picture", 3, 0}, {"note", 4, 0}};
    for (size_t i = 0; i < outline.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outline[i].title, expected[i].title);
        EXPECT_EQ(outline[i].page, expected[i].page);
        EXPECT_EQ(outline[i].depth, expected[i].depth);
    }

    // The text file prints two pages, its second blank: the merged text job keeps it, this job drops it.
    const fs::path trailing = dir.WriteFile("trailing.txt", "TRAILINGWORDS" + std::string(60, '\n'));
    TextToPDFConversionOptions textOnly;
    textOnly.sourceURLs.push_back(TextToPDFItem{trailing});
    textOnly.destinationURL = dir / "text-only.pdf";
    textOnly.saveAsSinglePDF = 1;
    ASSERT_TRUE(ConvertTextToPDF(&textOnly));
    ASSERT_EQ(PdfPageSizes(textOnly.destinationURL).size(), 2u);

    const fs::path locked = dir.WriteFile("locked.pdf", EncryptPdf(OutlinedPdf(0), "user", "owner"));
    const fs::path noPrinting = NoPrintingCopy(doc, dir / "no-printing.pdf");
    const fs::path skipped = dir / "skipped.pdf";
    const JobRun others = Convert(Options(
        skipped, {Item(locked, 3), Item(noPrinting, 3), Item(picture, 7), Item(trailing, 2), Item(picture, 1)}, true));
    // The locked and the unprintable PDF are refused, each with its line: the job fails, the file holds the rest.
    EXPECT_FALSE(others.result) << others.err;
    EXPECT_EQ(Lines(others.err), 2u) << others.err;
    EXPECT_EQ(PdfPageSizes(skipped).size(), 2u);
    EXPECT_EQ(TextOf(skipped), "TRAILINGWORDS");
    EXPECT_TRUE(PdfOutline(skipped).empty());
    EXPECT_TRUE(QpdfCheck(skipped));

    // Nothing collected, or cancelled after the first item: false, nothing written.
    EXPECT_FALSE(Convert(Options(dir / "none.pdf", {Item(locked, 3), Item(picture, 7)}, true)).result);
    EXPECT_FALSE(fs::exists(dir / "none.pdf"));
    FilesToPDFConversionOptions cancelled = Options(dir / "cancelled.pdf", {Item(picture, 1), Item(doc, 3)}, true);
    cancelled.progress.isConversionCancelled = [] { return true; };
    EXPECT_FALSE(Convert(cancelled).result);
    EXPECT_FALSE(fs::exists(dir / "cancelled.pdf"));

    // A destination that is a folder holding a file, or a file whose replacing rename fails: false, both
    // intact.
    fs::create_directory(dir / "taken.pdf");
    dir.WriteFile("taken.pdf/inside.txt", "kept");
    EXPECT_FALSE(Convert(Options(dir / "taken.pdf", {Item(picture, 1)}, true)).result);
    EXPECT_EQ(ReadWholeFile(dir / "taken.pdf" / "inside.txt"), "kept");
    const fs::path older = dir.WriteFile("older.pdf", "older bytes");
    SetOutputCommitFailureForTesting("older.pdf");
    const bool replaced = Convert(Options(older, {Item(picture, 1)}, true)).result;
    SetOutputCommitFailureForTesting("");
    EXPECT_FALSE(replaced);
    EXPECT_EQ(ReadWholeFile(older), "older bytes");
    for (const std::string& name : FolderNames(dir.path()))
        EXPECT_NE(name.rfind(".older.pdf", 0), 0u) << name; // no temporary file left behind
    EXPECT_FALSE(ConvertFilesToPDF(nullptr));
}

// An outline of more items than the page work budget is not imported: the file's own entry stays, one line on
// standard error says so.
TEST(FilesToPdf, MergedOutlineOverTheBudget)
{
    TempDir dir;
    const fs::path doc = dir.WriteFile("doc.pdf", OutlinedPdf(0));
    FilesToPDFConversionOptions options = Options(dir / "merged.pdf", {Item(doc, 3)}, true);
    options.addOutline = 1;
    SetPdfLimitsForTesting(0, 0, 1);
    const JobRun run = Convert(options);
    SetPdfLimitsForTesting(0, 0, 0);
    ASSERT_TRUE(run.result) << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("doc.pdf\": the outline has more than 1 items and was not imported"), std::string::npos);
    const std::vector<PdfOutlineEntry> outline = PdfOutline(dir / "merged.pdf");
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_EQ(outline[0].title, "doc");

    // Within the budget: both items, and nothing on standard error.
    const JobRun within = Convert(options);
    ASSERT_TRUE(within.result);
    EXPECT_EQ(within.err, "");
    EXPECT_EQ(PdfOutline(dir / "merged.pdf").size(), 3u);
}

// One PDF per item: the PDF's pages turned by "Angle" (a multiple of 90 up to 270 in magnitude; 45 and 450
// change nothing) with its outline kept; a locked PDF and one forbidding printing copied byte for byte; a
// name already taken gets "NAME 1.pdf"; a missing PDF and "FileType" 7 leave nothing and keep the result; a
// text file with write options comes out encrypted, its trailing blank page dropped; without an HTML printer
// the HTML item fails and leaves no file.
TEST(FilesToPdf, PerFile)
{
    TempDir dir;
    const fs::path doc = dir.WriteFile("doc.pdf", OutlinedPdf(270));
    const struct {
        std::optional<double> angle;
        std::vector<int> rotations; // pages 1 (270 before) and 2 (0 before)
    } turns[] = {
        {90, {0, 90}}, {-90, {180, 270}}, {180, {90, 180}}, {45, {270, 0}}, {450, {270, 0}}, {std::nullopt, {270, 0}}};
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.angle.value_or(-1));
        const fs::path folder = dir / "turn";
        fs::remove_all(folder);
        fs::create_directory(folder);
        const JobRun run = Convert(Options(folder, {Item(doc, 3, turn.angle)}, false));
        ASSERT_TRUE(run.result) << run.err;
        EXPECT_EQ(Rotations(folder / "doc.pdf"), turn.rotations);
        EXPECT_TRUE(QpdfCheck(folder / "doc.pdf"));
    }
    const std::vector<PdfOutlineEntry> kept = PdfOutline(dir / "turn" / "doc.pdf");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].title, "Named");
    EXPECT_EQ(kept[1].page, 2);

    const fs::path locked = dir.WriteFile("locked.pdf", EncryptPdf(OutlinedPdf(0), "user", "owner"));
    const fs::path noPrinting = NoPrintingCopy(doc, dir / "no-printing.pdf");
    const fs::path trailing = dir.WriteFile("trailing.txt", "TRAILINGWORDS" + std::string(60, '\n'));
    const fs::path folder = dir / "out";
    fs::create_directory(folder);
    dir.WriteFile("out/doc.pdf", "older");
    FilesToPDFConversionOptions options = Options(folder,
        {Item(doc, 3), Item(locked, 3), Item(noPrinting, 3), Item(dir / "missing.pdf", 3), Item(trailing, 2),
            Item(doc, 7)},
        false);
    options.pdfWriteOptions.userPassword = "secret";
    std::vector<long> codes;
    options.progress.onPage = [&codes](long code) { codes.push_back(code); };
    const JobRun run = Convert(options);
    // The missing file is refused with its line and fails the job; the other items are converted.
    EXPECT_FALSE(run.result) << run.err;
    EXPECT_NE(run.err.find("missing.pdf\": the file does not exist"), std::string::npos) << run.err;
    EXPECT_EQ(codes, std::vector<long>(6, 3));
    EXPECT_EQ(FolderNames(folder),
        (std::vector<std::string>{"doc 1.pdf", "doc.pdf", "locked.pdf", "no-printing.pdf", "trailing.pdf"}));
    EXPECT_EQ(ReadWholeFile(folder / "doc.pdf"), "older");
    EXPECT_EQ(ReadWholeFile(folder / "locked.pdf"), ReadWholeFile(locked));
    EXPECT_EQ(ReadWholeFile(folder / "no-printing.pdf"), ReadWholeFile(noPrinting));
    EXPECT_EQ(RunCommand({"qpdf", "--requires-password", (folder / "trailing.pdf").string()}).status, 0);
    EXPECT_EQ(PdfInfo(folder / "trailing.pdf", {"-upw", "secret"})["Pages"], "1");
    EXPECT_EQ(TextOf(folder / "trailing.pdf", "secret"), "TRAILINGWORDS");
    EXPECT_EQ(TextOf(folder / "doc 1.pdf", "secret"), "DOCPAGEONE DOCPAGETWO");

    // Any refused item fails the job, wherever it stands; "FileType" 7 changes nothing. No printer here: the
    // HTML item fails, its claim removed, and the items after it are still written.
    const fs::path html = dir.WriteFile("page.html", "<p>words</p>");
    const fs::path again = dir / "again";
    fs::create_directory(again);
    EXPECT_FALSE(
        Convert(Options(again, {Item(doc, 3), Item(html, 4), Item(doc, 7), Item(dir / "gone.pdf", 3)}, false)).result);
    EXPECT_EQ(FolderNames(again), std::vector<std::string>{"doc.pdf"});
    EXPECT_FALSE(Convert(Options(again, {Item(html, 4), Item(doc, 3), Item(doc, 7)}, false)).result);
    EXPECT_EQ(FolderNames(again), (std::vector<std::string>{"doc 1.pdf", "doc.pdf"}));
    EXPECT_TRUE(Convert(Options(again, {Item(doc, 3), Item(doc, 7)}, false)).result);
    EXPECT_TRUE(Convert(Options(again, {}, false)).result);
}

// A damaged PDF (a header and nothing readable after it, or a file cut short) fails with one line naming it
// and leaves no file, per file and merged; the other items of a merged job still make their PDF.
TEST(FilesToPdf, DamagedPdfsFailCleanly)
{
    TempDir dir;
    const fs::path picture = dir.WriteFile("picture.jpg", SmallJpeg());
    const fs::path doc = dir.WriteFile("doc.pdf", OutlinedPdf(0));
    const std::string whole = ReadWholeFile(doc);
    const fs::path damaged[] = {
        dir.WriteFile("garbage.pdf", "%PDF-1.4\n" + std::string(64, '\x01')),
        dir.WriteFile("cut.pdf", whole.substr(0, whole.size() / 3)),
    };
    for (const fs::path& bad : damaged) {
        SCOPED_TRACE(bad.filename().string());
        const fs::path folder = dir / ("per-file-" + bad.stem().string());
        fs::create_directory(folder);
        const JobRun single = Convert(Options(folder, {Item(bad, 3)}, false));
        EXPECT_FALSE(single.result);
        EXPECT_TRUE(FolderNames(folder).empty());
        EXPECT_NE(single.err.find(bad.filename().string()), std::string::npos) << single.err;

        const fs::path merged = dir / ("merged-" + bad.stem().string() + ".pdf");
        EXPECT_FALSE(Convert(Options(merged, {Item(bad, 3)}, true)).result);
        EXPECT_FALSE(fs::exists(merged));
        // The damaged PDF fails the job; the merged file holds the picture.
        EXPECT_FALSE(Convert(Options(merged, {Item(bad, 3), Item(picture, 1)}, true)).result);
        EXPECT_EQ(PdfInfo(merged)["Pages"], "1");
        EXPECT_TRUE(QpdfCheck(merged)) << merged;
    }
}
