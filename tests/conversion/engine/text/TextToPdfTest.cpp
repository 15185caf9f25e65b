/*
 * Tests ConvertTextToPDF end to end. Each test builds TextToPDFConversionOptions from source files
 * and a destination, runs the conversion with stderr captured, and inspects the written PDFs with
 * pdftotext, pdffonts, pdfinfo and qpdf. The cases cover text attributes, orientation and margins,
 * RTF and encoding detection, refused kinds and the size limit, per-file and merged jobs with
 * their progress codes and cancellation, destinations left intact after failed writes, and
 * password encryption that leaves no scratch files and no password in messages.
 */
#include "engine/text/TextToPDF.h"
#include "TestStrings.h"

#include "HtmlTextReading.h"
#include "PdfReaders.h"
#include "PlatformOutputFile.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "XLimits.h"
#include "filetypes/TypeIdentifierOfFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

std::string TextOf(const std::filesystem::path& pdf)
{
    return Normalised(RunCommand({"pdftotext", pdf.string(), "-"}).out);
}

int PageCount(const std::filesystem::path& pdf)
{
    const std::string pages = PdfInfo(pdf)["Pages"];
    // pdfinfo yields no Pages field for a missing or unreadable file; -1 avoids std::stoi throwing
    // on an empty string.
    return pages.empty() ? -1 : std::stoi(pages);
}

// The base font names `pdffonts` lists, without their "ABCDEF+" subset tags.
std::vector<std::string> Fonts(const std::filesystem::path& pdf)
{
    std::istringstream in(RunCommand({"pdffonts", pdf.string()}).out);
    std::string line;
    std::vector<std::string> fonts;
    // The first two lines of pdffonts output are its header and rule; each later line starts with
    // the font name.
    for (int n = 0; std::getline(in, line); ++n) {
        if (n < 2)
            continue;
        // The name ends at the first space, and anything up to and including "+" is the subset tag
        // to drop.
        std::string name = line.substr(0, line.find(' '));
        const size_t plus = name.find('+');
        fonts.push_back(plus == std::string::npos ? name : name.substr(plus + 1));
    }
    return fonts;
}

bool HasFont(const std::filesystem::path& pdf, const std::string& font)
{
    const auto fonts = Fonts(pdf);
    // The match is exact, so "DejaVuSerif" does not match "DejaVuSerif-Bold".
    return std::find(fonts.begin(), fonts.end(), font) != fonts.end();
}

struct JobRun {
    bool result = false;
    std::string err;
    std::vector<std::filesystem::path> outputs; // the PDFs in the output folder, by name
};

// The destination is a folder for per-file jobs and a PDF path for merged ones.
TextToPDFConversionOptions Options(const std::vector<std::filesystem::path>& files, const std::filesystem::path& out)
{
    TextToPDFConversionOptions options;
    for (const auto& file : files)
        options.sourceURLs.push_back(TextToPDFItem{file});
    options.destinationURL = out;
    return options;
}

JobRun Convert(TextToPDFConversionOptions options)
{
    JobRun run;
    // stderr is captured so tests can count message lines and check that no password leaks.
    testing::internal::CaptureStderr();
    run.result = ConvertTextToPDF(&options);
    run.err = testing::internal::GetCapturedStderr();
    // Outputs are listed only when the destination is a folder; for a merged PDF path the list
    // stays empty.
    if (std::filesystem::is_directory(options.destinationURL))
        for (const auto& entry : std::filesystem::directory_iterator(options.destinationURL))
            run.outputs.push_back(entry.path());
    // Sorting by path orders outputs by name; "a 1.pdf" sorts before "a.pdf" because a space sorts
    // below a dot.
    std::sort(run.outputs.begin(), run.outputs.end());
    return run;
}

// One file through the per-file job into a fresh folder: its PDF, or an empty path when none was written.
struct TableCase {
    const char* name;
    std::string fileName;
    std::string bytes;
    // setup may be null and is then skipped; check is called for every case.
    std::function<void(TextToPDFConversionOptions&)> setup;
    std::function<void(const std::filesystem::path& pdf)> check;
};

TEST(TextToPdf, Table)
{
    TempDir dir;
    const std::string rtfBoldMono = "{\\rtf1\\ansi{\\fonttbl{\\f0\\fmodern DejaVu Sans Mono;}}\\f0\\b Mono bold\\par}";
    const TableCase cases[] = {
        {"text attributes", "serif.txt", "Serif words here",
            [](auto& o) {
                o.textAttributes.family = "DejaVu Serif";
                o.textAttributes.size = 14;
            },
            [](const auto& pdf) {
                EXPECT_TRUE(HasFont(pdf, "DejaVuSerif"));
                EXPECT_EQ(TextOf(pdf), "Serif words here");
            }},
        {"default attributes are Sans 12", "sans.txt", "Sans", nullptr,
            [](const auto& pdf) { EXPECT_TRUE(HasFont(pdf, "DejaVuSans")); }},
        {"landscape", "wide.txt", "wide", [](auto& o) { o.orientation = 1; },
            [](const auto& pdf) {
                const auto sizes = PdfPageSizes(pdf);
                ASSERT_EQ(sizes.size(), 1u);
                // Orientation 1 turns the 612 by 792 page into 792 by 612.
                EXPECT_NEAR(sizes[0].first, 792, 0.5);
                EXPECT_NEAR(sizes[0].second, 612, 0.5);
            }},
        {"RTF keeps its own font", "mono.rtf", rtfBoldMono, [](auto& o) { o.textAttributes.family = "DejaVu Serif"; },
            [](const auto& pdf) {
                EXPECT_TRUE(HasFont(pdf, "DejaVuSansMono-Bold"));
                EXPECT_EQ(TextOf(pdf), "Mono bold");
            }},
        {"RTF takes the attributes when asked", "mono2.rtf", rtfBoldMono,
            [](auto& o) {
                o.textAttributes.family = "DejaVu Serif";
                o.attributesForRichText = 1;
            },
            [](const auto& pdf) { EXPECT_EQ(Fonts(pdf), std::vector<std::string>{"DejaVuSerif"}); }},
        {"RTF by content whatever the name", "rtf-inside.txt", "{\\rtf1 {\\b rich}}", nullptr,
            [](const auto& pdf) {
                EXPECT_TRUE(HasFont(pdf, "DejaVuSans-Bold"));
                EXPECT_EQ(TextOf(pdf), "rich");
            }},
        {"UTF-8", "utf8.txt", "caf\xC3\xA9", nullptr, [](const auto& pdf) { EXPECT_EQ(TextOf(pdf), "caf\xC3\xA9"); }},
        {"UTF-8 with BOM", "bom.txt",
            "\xEF\xBB\xBF"
            "caf\xC3\xA9",
            nullptr, [](const auto& pdf) { EXPECT_EQ(TextOf(pdf), "caf\xC3\xA9"); }},
        {"UTF-16LE", "le.txt",
            std::string("\xFF\xFE"
                        "c\0a\0f\0\xE9\0",
                10),
            nullptr, [](const auto& pdf) { EXPECT_EQ(TextOf(pdf), "caf\xC3\xA9"); }},
        {"UTF-16BE", "be.txt", std::string("\xFE\xFF\0c\0a\0f\0\xE9", 10), nullptr,
            [](const auto& pdf) { EXPECT_EQ(TextOf(pdf), "caf\xC3\xA9"); }},
        {"Windows-1252", "cp1252.txt", "caf\xE9", nullptr,
            [](const auto& pdf) { EXPECT_EQ(TextOf(pdf), "caf\xC3\xA9"); }},
        {"a file of no known kind is plain text", "notes.xyz", "odd kind", nullptr,
            [](const auto& pdf) { EXPECT_EQ(TextOf(pdf), "odd kind"); }},
        {"empty file: one page", "empty.txt", "", nullptr,
            [](const auto& pdf) {
                EXPECT_EQ(PageCount(pdf), 1);
                EXPECT_TRUE(QpdfCheck(pdf));
            }},
        {"trailing blank page dropped", "trailing.txt", "words" + std::string(60, '\n'), nullptr,
            [](const auto& pdf) {
                EXPECT_EQ(PageCount(pdf), 1);
                EXPECT_EQ(TextOf(pdf), "words");
            }},
    };
    int n = 0;
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, out0, out1 and so on, so the name of the single expected
        // output never collides.
        const auto folder = dir / ("out" + std::to_string(n++));
        std::filesystem::create_directory(folder);
        const auto file = dir.WriteFile(c.fileName, c.bytes);
        TextToPDFConversionOptions options = Options({file}, folder);
        // Unusual margins on all four sides show the options reach the printer; they are checked
        // on every word below.
        options.topMargin = 50, options.leftMargin = 60, options.rightMargin = 40, options.bottomMargin = 70;
        if (c.setup)
            c.setup(options);
        const JobRun run = Convert(options);
        EXPECT_TRUE(run.result) << run.err;
        ASSERT_EQ(run.outputs.size(), 1u);
        const std::string stem = std::filesystem::path(c.fileName).stem().string();
        // The PDF takes the source's stem, for example "rtf-inside.txt" becomes "rtf-inside.pdf".
        EXPECT_EQ(run.outputs[0].filename(), stem + ".pdf");
        EXPECT_TRUE(QpdfCheck(run.outputs[0]));
        c.check(run.outputs[0]);
        // Every word inside the margins.
        const std::string boxes = RunCommand({"pdftotext", "-bbox", run.outputs[0].string(), "-"}).out;
        const auto sizes = PdfPageSizes(run.outputs[0]);
        ASSERT_FALSE(sizes.empty());
        std::istringstream in(boxes);
        std::string line;
        while (std::getline(in, line)) {
            double x0, y0, x1, y1;
            if (std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">", &x0, &y0, &x1,
                    &y1) != 4)
                continue;
            // Bounds use the first page's size with half a point of tolerance.
            EXPECT_GE(x0, options.leftMargin - 0.5);
            EXPECT_GE(y0, options.topMargin - 0.5);
            EXPECT_LE(x1, sizes[0].first - options.rightMargin + 0.5);
            EXPECT_LE(y1, sizes[0].second - options.bottomMargin + 0.5);
        }
    }
}

TEST(TextToPdf, KindsAndRefusals)
{
    TempDir dir;
    // An .rtfd folder prints its TXT.rtf.
    std::filesystem::create_directory(dir / "doc.rtfd");
    dir.WriteFile("doc.rtfd/TXT.rtf", "{\\rtf1 inside the package}");
    // The folder is identified by its .rtfd name, while x.bin is identified as RTF from its
    // content.
    EXPECT_EQ(TypeIdentifierOfFile(dir / "doc.rtfd"), "com.apple.rtfd");
    EXPECT_EQ(TypeIdentifierOfFile(dir.WriteFile("x.bin", "{\\rtf1 x}")), "public.rtf");
    std::filesystem::create_directory(dir / "out");
    JobRun run = Convert(Options({dir / "doc.rtfd"}, dir / "out"));
    EXPECT_TRUE(run.result) << run.err;
    ASSERT_EQ(run.outputs.size(), 1u);
    EXPECT_EQ(TextOf(run.outputs[0]), "inside the package");

    // Office files that hold something else (HTML here), a kind no reader here reads, and HTML (also inside a
    // web archive) in a program without the HTML reader: no page, one line, false.
    ASSERT_FALSE(HasHtmlTextReader());
    const char* refused[] = {"a.docx", "b.odt", "c.doc", "d.webarchive", "e.html", "f.pptx"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        const auto folder = dir / (std::string("refused-") + name);
        std::filesystem::create_directory(folder);
        // Every refused file holds the same HTML, whatever its extension.
        run = Convert(Options({dir.WriteFile(name, "<html><body>x</body></html>")}, folder));
        EXPECT_FALSE(run.result);
        EXPECT_TRUE(run.outputs.empty());
        // Exactly one line of stderr per refusal, and it names the file.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(name), std::string::npos);
    }
    // These files are converted again into their existing folders to check that the message
    // differs by kind.
    EXPECT_NE(
        Convert(Options({dir / "c.doc"}, dir / "refused-c.doc")).err.find("not a Word document"), std::string::npos);
    EXPECT_NE(Convert(Options({dir / "f.pptx"}, dir / "refused-f.pptx")).err.find("unsupported document type"),
        std::string::npos);

    // Too large: fails with a message before anything is read.
    const auto big = dir / "big.txt";
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate makes a sparse file one byte over kMaxTextFileBytes without writing any data.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(XLimits::kMaxTextFileBytes) + 1), 0);
        ::close(fd);
    }
    std::filesystem::create_directory(dir / "big");
    run = Convert(Options({big}, dir / "big"));
    EXPECT_FALSE(run.result);
    EXPECT_TRUE(run.outputs.empty());
    // The message gives the limit as 64 MiB.
    EXPECT_NE(run.err.find("larger than 64 MiB"), std::string::npos);
    // A missing file, a missing output folder.
    run = Convert(Options({dir / "missing.txt"}, dir / "out"));
    EXPECT_FALSE(run.result);
    // A missing output folder fails even with a readable source.
    EXPECT_FALSE(Convert(Options({dir.WriteFile("ok.txt", "x")}, dir / "no-folder")).result);
}

TEST(TextToPdf, Jobs)
{
    TempDir dir;
    const auto a = dir.WriteFile("a.txt", "first file");
    const auto b = dir.WriteFile("b.rtf", "{\\rtf1 second file}");
    const auto trailing = dir.WriteFile("t.txt", "third" + std::string(60, '\n'));
    std::filesystem::create_directory(dir / "out");
    // An existing a.pdf forces the first output to claim the next free name, "a 1.pdf", without
    // touching the old file.
    dir.WriteFile("out/a.pdf", "old");

    // Per file: names claimed beside what is there, progress 3 per file.
    std::vector<long> codes;
    TextToPDFConversionOptions options = Options({a, b}, dir / "out");
    options.progress.onPage = [&](long code) { codes.push_back(code); };
    JobRun run = Convert(options);
    EXPECT_TRUE(run.result) << run.err;
    // The per-file job reports one progress call per file, each with code 3.
    EXPECT_EQ(codes, (std::vector<long>{3, 3}));
    // Three entries: "a 1.pdf", the untouched a.pdf, and b.pdf.
    ASSERT_EQ(run.outputs.size(), 3u);
    EXPECT_EQ(run.outputs[0].filename(), "a 1.pdf");
    EXPECT_EQ(ReadWholeFile(dir / "out/a.pdf"), "old");
    EXPECT_EQ(TextOf(dir / "out/a 1.pdf"), "first file");
    EXPECT_EQ(TextOf(dir / "out/b.pdf"), "second file");
    // An empty list: true, nothing written.
    EXPECT_TRUE(Convert(Options({}, dir / "out")).result);

    // Merged: every file's pages in order, blank ones kept; progress 3, 3, 3, 6, 7.
    codes.clear();
    options = Options({a, b, trailing}, dir / "merged.pdf");
    options.saveAsSinglePDF = 1;
    options.progress.onPage = [&](long code) { codes.push_back(code); };
    run = Convert(options);
    EXPECT_TRUE(run.result) << run.err;
    // The merged job reports its own sequence of codes, checked here as a whole.
    EXPECT_EQ(codes, (std::vector<long>{3, 3, 3, 6, 7}));
    // 1 page from a, 1 from b, and 2 from the trailing file make 4 pages.
    EXPECT_EQ(PageCount(dir / "merged.pdf"), 4); // the third file's blank second page stays
    EXPECT_TRUE(QpdfCheck(dir / "merged.pdf"));
    EXPECT_EQ(TextOf(dir / "merged.pdf"), "first file second file third");

    // Cancelled after the first file: merged writes nothing, per file keeps the first PDF only; false both ways.
    for (int merged : {1, 0}) {
        SCOPED_TRACE(merged);
        const auto out = dir / (merged ? "cancelled.pdf" : "cancelled");
        if (!merged)
            std::filesystem::create_directory(out);
        options = Options({a, b}, out);
        options.saveAsSinglePDF = static_cast<int8_t>(merged);
        // Cancellation reports true from the start, yet the per-file job still leaves a.pdf, so
        // the check comes after a file is written.
        options.progress.isConversionCancelled = [] { return true; };
        run = Convert(options);
        EXPECT_FALSE(run.result);
        if (merged)
            EXPECT_FALSE(std::filesystem::exists(out));
        else
            EXPECT_EQ(run.outputs, std::vector<std::filesystem::path>{out / "a.pdf"});
    }

    // Merged with nothing printable: false, nothing written.
    options = Options({dir.WriteFile("x.docx", "PK")}, dir / "none.pdf");
    options.saveAsSinglePDF = 1;
    EXPECT_FALSE(Convert(options).result);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.pdf"));
}

TEST(TextToPdf, FailedWritesLeaveTheDestination)
{
    TempDir dir;
    const auto a = dir.WriteFile("a.txt", "new text");
    // A merged destination that is a folder holding a file: false, both intact.
    std::filesystem::create_directory(dir / "taken.pdf");
    dir.WriteFile("taken.pdf/inside", "keep");
    TextToPDFConversionOptions options = Options({a}, dir / "taken.pdf");
    options.saveAsSinglePDF = 1;
    EXPECT_FALSE(Convert(options).result);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.pdf"));
    EXPECT_EQ(ReadWholeFile(dir / "taken.pdf/inside"), "keep");
    EXPECT_EQ(ReadWholeFile(a), "new text");

    // A rename that fails: the old file unchanged, no file left beside it.
    const auto old = dir.WriteFile("merged.pdf", "old bytes");
    // The commit of a file with this name is made to fail; it is reset right after so later
    // conversions are unaffected.
    SetOutputCommitFailureForTesting("merged.pdf");
    options.destinationURL = old;
    const JobRun run = Convert(options);
    SetOutputCommitFailureForTesting("");
    EXPECT_FALSE(run.result);
    EXPECT_EQ(ReadWholeFile(old), "old bytes");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // Three entries means no scratch or partial output was left beside merged.pdf.
    EXPECT_EQ(entries, 3u); // a.txt, taken.pdf, merged.pdf

    // Per file, a failed commit leaves no claimed name behind.
    std::filesystem::create_directory(dir / "out");
    // The per-file commit of a.pdf fails, and the folder must end up empty.
    SetOutputCommitFailureForTesting("a.pdf");
    const JobRun perFile = Convert(Options({a}, dir / "out"));
    SetOutputCommitFailureForTesting("");
    EXPECT_FALSE(perFile.result);
    EXPECT_TRUE(perFile.outputs.empty());
}

// With a password every PDF handed out is AES-256 (revision 6) with the permissions asked, per file and merged;
// blank pages go per file and stay merged; no printout is left in the temporary folder; no password is printed.
TEST(TextToPdf, Passwords)
{
    TempDir dir;
    TempDir scratch;
    ScopedEnv env;
    // TMPDIR points at a folder of its own, so any printout left in the temporary folder shows up
    // as a non-empty scratch directory.
    env.Set("TMPDIR", scratch.path().string());
    const auto a = dir.WriteFile("a.txt", "first file");
    const auto trailing = dir.WriteFile("t.txt", "third" + std::string(60, '\n'));
    const auto empty = dir.WriteFile("e.txt", "");
    struct PasswordCase {
        const char* name;
        bool merged;
        std::string user, owner;
        bool printing, copying;
        std::vector<std::filesystem::path> files;
        std::vector<std::pair<int, std::string>> outputs; // pages and text of each PDF, by name
    };
    const PasswordCase cases[] = {
        {"per file, no printing", false, "open-sesame", "owner-only", false, true, {trailing, empty},
            {{1, ""}, {1, "third"}}},
        {"per file, user password only", false, "only-user", "", true, true, {a}, {{1, "first file"}}},
        {"merged, no copying", true, "merged-secret", "merged-owner", true, false, {a, trailing},
            {{3, "first file third"}}},
    };
    int n = 0;
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = dir / ("out" + std::to_string(n++));
        if (!c.merged)
            std::filesystem::create_directory(out);
        TextToPDFConversionOptions options =
            Options(c.files, c.merged ? std::filesystem::path(out.string() + ".pdf") : out);
        options.saveAsSinglePDF = c.merged ? 1 : 0;
        options.documentAttributes.userPassword = c.user;
        options.documentAttributes.ownerPassword = c.owner;
        options.documentAttributes.allowPrinting = c.printing;
        options.documentAttributes.allowCopying = c.copying;
        const JobRun run = Convert(options);
        EXPECT_TRUE(run.result);
        // Whatever the outcome, stderr must not contain the user password.
        EXPECT_EQ(run.err.find(c.user), std::string::npos);
        std::vector<std::filesystem::path> pdfs = run.outputs;
        if (c.merged)
            pdfs = {options.destinationURL};
        ASSERT_EQ(pdfs.size(), c.outputs.size());
        for (size_t i = 0; i < pdfs.size(); ++i) {
            const std::string pdf = pdfs[i].string();
            SCOPED_TRACE(pdfs[i].filename().string());
            const CommandResult shown = RunCommand({"qpdf", "--password=" + c.user, "--show-encryption", pdf});
            // Revision 6 with the AESv3 method is the AES-256 scheme the test asks for.
            EXPECT_NE(shown.out.find("R = 6"), std::string::npos);
            EXPECT_NE(shown.out.find("file encryption method: AESv3"), std::string::npos);
            const std::string print = c.printing ? "allowed" : "not allowed";
            const std::string copy = c.copying ? "allowed" : "not allowed";
            // The trailing newline keeps "allowed" from matching inside "not allowed".
            EXPECT_NE(shown.out.find("print high resolution: " + print + "\n"), std::string::npos);
            EXPECT_NE(shown.out.find("extract for any purpose: " + copy + "\n"), std::string::npos);
            const CommandResult check = RunCommand({"qpdf", "--password=" + c.user, "--check", pdf});
            EXPECT_EQ(check.status, 0);
            EXPECT_EQ(check.out.find("WARNING"), std::string::npos);
            // Opening fails without the password and succeeds with it, so a user password is in
            // force in every case, including the one with an empty owner password.
            EXPECT_NE(RunCommand({"pdfinfo", pdf}).status, 0);
            EXPECT_EQ(RunCommand({"pdfinfo", "-upw", c.user, pdf}).status, 0);
            EXPECT_EQ(PdfInfo(pdf, {"-upw", c.user})["Pages"], std::to_string(c.outputs[i].first));
            EXPECT_EQ(Normalised(RunCommand({"pdftotext", "-upw", c.user, pdf, "-"}).out), c.outputs[i].second);
        }
        EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
    }

    // A write that fails names the file, never the password; the scratch printouts are gone all the same.
    std::filesystem::create_directory(dir / "folder.pdf");
    TextToPDFConversionOptions options = Options({a}, dir / "folder.pdf");
    options.saveAsSinglePDF = 1;
    options.documentAttributes.userPassword = "hidden-word";
    const JobRun failed = Convert(options);
    EXPECT_FALSE(failed.result);
    EXPECT_NE(failed.err.find("folder.pdf"), std::string::npos);
    EXPECT_EQ(failed.err.find("hidden-word"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

} // namespace
