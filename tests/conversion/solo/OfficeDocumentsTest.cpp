// Word, OpenDocument, Word 2003 XML and web-archive documents through the text jobs to PDF, judged by poppler's
// pdftotext and pdffonts; Word (.doc) and OpenOffice.org text through LibreOffice, and PDF to text's Word kind
// read back by LibreOffice. This program runs the real soffice (installed by scripts/setup): the suite fails,
// never skips, without it. The .doc is made once from the .odt sample, in the one test that needs it; the whole
// program starts soffice six times. It links the HTML reader, for the web archive.

#include "../engine/text/OfficeFixtures.h"

#include "engine/text/PDFToText.h"
#include "engine/text/TextToPDF.h"
#include "engine/topdf/FilesToPDF.h"

#include "HtmlTextReading.h"
#include "PdfReaders.h"
#include "PlatformOffice.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TextPdfs.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace office_fixtures;
namespace fs = std::filesystem;

namespace {

// The processes still running whose command line names a folder under `folder` (the test's own temporary
// folder, where the helper makes its private folders: tests that run beside it have their own).
std::vector<std::string> LeftOfficeProcesses(const fs::path& folder)
{
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string cmdline = ReadWholeFile(entry.path() / "cmdline");
        if (cmdline.find(folder.string() + "/vellumax-office-") != std::string::npos)
            left.push_back(entry.path().filename().string());
    }
    return left;
}

// Every word list in order in the text.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& words)
{
    size_t at = 0;
    for (const std::string& word : words) {
        const size_t found = text.find(word, at);
        EXPECT_NE(found, std::string::npos) << "\"" << word << "\" missing or out of order in:\n" << text;
        if (found != std::string::npos)
            at = found + word.size();
    }
}

std::string PdfText(const fs::path& pdf)
{
    const CommandResult r = RunCommand({"pdftotext", "-raw", "-enc", "UTF-8", pdf.string(), "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The font names pdffonts lists.
std::vector<std::string> PdfFontNames(const fs::path& pdf)
{
    const CommandResult r = RunCommand({"pdffonts", pdf.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n)
        if (n >= 2) {
            std::istringstream fields(line);
            std::string name;
            fields >> name;
            names.push_back(name);
        }
    return names;
}

bool AnyFontHas(const std::vector<std::string>& names, std::initializer_list<const char*> parts)
{
    for (const std::string& name : names)
        for (const char* part : parts)
            if (name.find(part) != std::string::npos)
                return true;
    return false;
}

class OfficeDocuments : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(HasHtmlTextReader());
        ASSERT_FALSE(PlatformOfficeProgram().empty()) << "soffice is missing: scripts/setup installs LibreOffice";
        env.Set("TMPDIR", tmp.path().string());
    }
    void TearDown() override
    {
        // Nothing of the conversions is left: no temporary file or folder, no LibreOffice process.
        EXPECT_TRUE(fs::is_empty(tmp.path()));
        EXPECT_TRUE(LeftOfficeProcesses(tmp.path()).empty());
    }

    // The per-file text job on one file: the PDF it wrote, or empty.
    fs::path ToPdf(const fs::path& file)
    {
        TextToPDFConversionOptions options;
        options.sourceURLs = {TextToPDFItem{file}};
        options.destinationURL = out.path();
        if (!ConvertTextToPDF(&options))
            return fs::path();
        return out / (file.stem().string() + ".pdf");
    }

    TempDir out;
    TempDir tmp;
    ScopedEnv env;
};

// One test for both jobs, so that the .doc is made once (by LibreOffice, from the .odt sample).
TEST_F(OfficeDocuments, EachKindAloneAndAllInAMixedJob)
{
    TempDir dir;
    const fs::path docx = dir.WriteFile("word.docx", SampleDocx());
    const fs::path odt = dir.WriteFile("open.odt", SampleOdt());
    const fs::path word2003 = dir.WriteFile("word2003.xml", SampleWord2003Xml());
    const fs::path webArchive = dir.WriteFile("archive.webarchive", SampleWebArchive());
    std::string docBytes, error;
    ASSERT_EQ(PlatformOfficeConvert(odt, "doc:MS Word 97", "doc", &docBytes, &error), PlatformOfficeStatus::kDone)
        << error;
    const fs::path doc = dir.WriteFile("legacy.doc", docBytes);
    const fs::path files[] = {docx, odt, word2003, webArchive, doc};

    // Each file alone: every paragraph in order, and bold and italic (or oblique) faces.
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const fs::path pdf = ToPdf(file);
        ASSERT_FALSE(pdf.empty());
        std::vector<std::string> words = SampleParagraphs();
        words.insert(words.begin() + 2, {"bold", "and", "italic", "red"});
        ExpectInOrder(PdfText(pdf), words);
        const std::vector<std::string> fonts = PdfFontNames(pdf);
        EXPECT_TRUE(AnyFontHas(fonts, {"Bold"})) << testing::PrintToString(fonts);
        EXPECT_TRUE(AnyFontHas(fonts, {"Italic", "Oblique"})) << testing::PrintToString(fonts);
    }

    // All of them merged: one outline entry per file, each file's text after the one before.
    FilesToPDFConversionOptions options;
    for (const fs::path& file : files) {
        PDFSourceItem item;
        item.filePath = file;
        item.fileType = 2;
        options.sourceItems.push_back(item);
    }
    options.destinationURL = out / "merged.pdf";
    options.saveAsSinglePDF = 1;
    options.addOutline = 1;
    ASSERT_TRUE(ConvertFilesToPDF(&options));
    std::vector<std::string> titles;
    for (const PdfOutlineEntry& entry : PdfOutline(out / "merged.pdf"))
        titles.push_back(entry.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"word", "open", "word2003", "archive", "legacy"}));
    const std::string text = PdfText(out / "merged.pdf");
    size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        const size_t found = text.find("Kilo link", at);
        ASSERT_NE(found, std::string::npos) << i << "\n" << text;
        at = found + 1;
    }
}

// A document whose on-load macro would write a file: LibreOffice converts it with macros off, and no file
// appears. (Named .sxw: OpenOffice.org text goes through LibreOffice, which reads it by its content.)
TEST_F(OfficeDocuments, AnOnLoadMacroNeverRuns)
{
    TempDir dir;
    const fs::path marker = dir / "macro-ran.txt";
    const std::string scripts =
        "<office:scripts><office:event-listeners><script:event-listener script:language=\"ooo:script\" "
        "script:event-name=\"dom:load\" xlink:href=\"vnd.sun.star.script:Standard.Module1.Main?language=Basic&amp;"
        "location=document\" xlink:type=\"simple\"/></office:event-listeners></office:scripts>";
    const std::string module =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><script:module xmlns:script=\"http://openoffice.org/2000/script\" "
        "script:name=\"Module1\" script:language=\"StarBasic\" script:moduleType=\"normal\">Sub Main\nDim n As "
        "Integer\nn = FreeFile\nOpen &quot;" +
        marker.string() + "&quot; For Output As #n\nPrint #n, &quot;ran&quot;\nClose #n\nEnd Sub\n</script:module>";
    const std::string odt = MakeOdt("<text:p>Macro carrier words</text:p>", "application/vnd.oasis.opendocument.text",
        scripts,
        {{"Basic/script-lc.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><library:libraries "
             "xmlns:library=\"http://openoffice.org/2000/library\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
             "<library:library library:name=\"Standard\" library:link=\"false\"/></library:libraries>"},
            {"Basic/Standard/script-lb.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><library:library "
                "xmlns:library=\"http://openoffice.org/2000/library\" library:name=\"Standard\" "
                "library:readonly=\"false\" library:passwordprotected=\"false\"><library:element "
                "library:name=\"Module1\"/></library:library>"},
            {"Basic/Standard/Module1.xml", module}},
        "<manifest:file-entry manifest:full-path=\"Basic/script-lc.xml\" manifest:media-type=\"text/xml\"/>"
        "<manifest:file-entry manifest:full-path=\"Basic/Standard/script-lb.xml\" manifest:media-type=\"text/xml\"/>"
        "<manifest:file-entry manifest:full-path=\"Basic/Standard/Module1.xml\" manifest:media-type=\"text/xml\"/>");
    const fs::path pdf = ToPdf(dir.WriteFile("macro.sxw", odt));
    ASSERT_FALSE(pdf.empty());
    EXPECT_NE(PdfText(pdf).find("Macro carrier words"), std::string::npos); // LibreOffice did load it
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(OfficeDocuments, PdfToTextWritesAWordDocumentLibreOfficeReadsBack)
{
    TempDir dir;
    const fs::path pdf = dir / "page.pdf";
    ASSERT_TRUE(
        WriteTextPdf(pdf, {{{"Quick brown fox"}, {"jumps over", 12, true}, {"the lazy dog", 12, false, true}}}));
    PDFToTextConversionOptions options;
    options.sourceURL = pdf;
    options.destinationURL = out.path();
    options.extension = "doc";
    options.documentType = PDFToTextWord;
    ASSERT_TRUE(ConvertPDFToText(&options));
    const fs::path doc = out / "page.doc";
    ASSERT_TRUE(fs::exists(doc));
    EXPECT_TRUE(PlatformHasOle2Signature(doc));

    TempDir profile;
    const CommandResult r = RunCommand({"soffice", "--headless", "--norestore",
        "-env:UserInstallation=file://" + profile.path().string(), "--cat", doc.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.rfind("\xEF\xBB\xBF", 0), 0u) << r.out; // a byte order mark first
    ExpectInOrder(r.out, {"Quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog"});
}

} // namespace
