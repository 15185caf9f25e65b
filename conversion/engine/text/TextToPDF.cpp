#include "engine/text/TextToPDF.h"

#include "engine/EngineReport.h"
#include "engine/images/ImageConversion.h"
#include "engine/pdf/PdfPages.h"
#include "engine/text/OfficeDocuments.h"
#include "engine/text/RtfReader.h"
#include "engine/text/TextDecoding.h"
#include "engine/topdf/PdfOutput.h"

#include "HtmlTextReading.h"
#include "KVLUtil.h"
#include "PlatformOutputFile.h"
#include "filetypes/TypeIdentifierOfFile.h"
#include "pdfrender/PdfRenderDocument.h"
#include "textprint/TextPrinter.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <unistd.h>

namespace {

void Report(const std::filesystem::path& file, const std::string& message)
{
    EngineReport(file, message);
}

void ApplyAttributes(StyledText* text, const TextAttributes& attributes)
{
    for (StyledParagraph& paragraph : text->paragraphs)
        for (StyledRun& run : paragraph.runs) {
            TextStyle& style = run.style;
            style.family = attributes.family;
            style.size = attributes.size;
            style.bold = attributes.bold;
            style.italic = attributes.italic;
            style.red = attributes.red;
            style.green = attributes.green;
            style.blue = attributes.blue;
            style.alpha = attributes.alpha;
        }
}

TextStyle StyleOf(const TextAttributes& attributes)
{
    StyledText one;
    one.paragraphs.resize(1);
    one.paragraphs[0].runs.resize(1);
    ApplyAttributes(&one, attributes);
    return one.paragraphs[0].runs[0].style;
}

TextPrintLayout LayoutOf(const XTextToPDFConverter& converter)
{
    TextPrintLayout layout;
    layout.paperWidth = converter.pageWidth;
    layout.paperHeight = converter.pageHeight;
    layout.leftMargin = converter.leftMargin;
    layout.rightMargin = converter.rightMargin;
    layout.topMargin = converter.topMargin;
    layout.bottomMargin = converter.bottomMargin;
    layout.landscape = converter.orientation == 1;
    return layout;
}

void SendStatus(const ProgressCallbackInfo& progress, long code)
{
    if (progress.onPage)
        progress.onPage(code);
}

bool Cancelled(const ProgressCallbackInfo& progress)
{
    return progress.isConversionCancelled && progress.isConversionCancelled();
}

} // namespace

XTextToPDFConverter::XTextToPDFConverter(const TextToPDFConversionOptions& options)
    : items(options.sourceURLs),
      destination(options.destinationURL),
      progress(options.progress),
      pageWidth(options.pageWidth),
      pageHeight(options.pageHeight),
      leftMargin(options.leftMargin),
      rightMargin(options.rightMargin),
      topMargin(options.topMargin),
      bottomMargin(options.bottomMargin),
      orientation(options.orientation),
      writeOptions(options.documentAttributes),
      textAttributes(options.textAttributes),
      attributesForRichText(options.attributesForRichText != 0)
{}

namespace {

// A file's text as it is printed: rich text as styled text; plain text as its decoded characters and the one
// style they take, split into paragraphs only while printing (a file of newlines would otherwise hold a record
// per line).
struct PrintableText {
    StyledText styled;
    bool plain = false;
    std::string plainText;
    TextStyle plainStyle;
};

bool ReadPrintableText(
    const XTextToPDFConverter& converter, const std::filesystem::path& file, PrintableText* printable)
{
    StyledText* text = &printable->styled;
    const int32_t kind = DocumentKindFromUTI(TypeIdentifierOfFile(file));
    std::filesystem::path source = file;
    switch (kind) {
    case DocumentKindRTFD: source = file / "TXT.rtf"; break;
    case DocumentKindRTF:
    case DocumentKindHTML:
    case DocumentKindText:
    case DocumentKindPlainText:
    case DocumentKindMacPlainText:
    case DocumentKindNone: break;
    default: {
        std::string why = "unsupported document type";
        if (!IsOfficeDocumentKind(kind) || !ReadOfficeDocument(kind, file, text, &why)) {
            Report(file, why);
            return false;
        }
        if (converter.attributesForRichText)
            ApplyAttributes(text, converter.textAttributes);
        return true;
    }
    }
    std::string bytes, why;
    if (!ReadWholeTextFile(source, &bytes, &why)) {
        Report(source, why);
        return false;
    }
    bool rich = false;
    if ((kind == DocumentKindRTF || kind == DocumentKindRTFD) && LooksLikeRtf(bytes)) {
        if (!ReadRtf(bytes, text, &why)) {
            Report(source, why);
            return false;
        }
        rich = true;
    } else if (kind == DocumentKindHTML) {
        if (!ReadHtmlText(bytes, text, &why)) {
            Report(source, why);
            return false;
        }
        rich = true;
    } else {
        // Plain text, and an .rtf file that holds none.
        printable->plain = true;
        printable->plainText = DecodePlainText(bytes);
        printable->plainStyle = StyleOf(converter.textAttributes);
    }
    if (rich && converter.attributesForRichText)
        ApplyAttributes(text, converter.textAttributes);
    return true;
}

// Prints the text into the session.
void AddToSession(TextPrintSession* session, const PrintableText& text)
{
    if (text.plain)
        session->AddPlainText(text.plainText, text.plainStyle);
    else
        session->Add(text.styled);
}

TextPrintResult PrintText(
    const PrintableText& text, const TextPrintLayout& layout, int fd, std::vector<bool> omitted = {})
{
    TextPrintSession session(layout, fd, std::move(omitted));
    AddToSession(&session, text);
    return session.Finish();
}

} // namespace

bool ReadTextFileForPrinting(const XTextToPDFConverter& converter, const std::filesystem::path& file, StyledText* text)
{
    PrintableText printable;
    if (!ReadPrintableText(converter, file, &printable))
        return false;
    *text =
        printable.plain ? PlainTextParagraphs(printable.plainText, printable.plainStyle) : std::move(printable.styled);
    return true;
}

namespace {

// A private (0600) scratch file in the temporary folder for one printout, removed when this goes. The pages an
// assembler copies from it stay readable after the removal: the source keeps the file open.
class ScratchPdf {
public:
    ScratchPdf() { m_Fd = CreatePrivateTemporaryFile(".pdf", &m_Path); }
    ~ScratchPdf()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
        Remove();
    }
    ScratchPdf(const ScratchPdf&) = delete;
    ScratchPdf& operator=(const ScratchPdf&) = delete;

    bool IsOpen() const { return m_Fd >= 0; }
    int Fd() const { return m_Fd; }
    const std::filesystem::path& Path() const { return m_Path; }
    void Remove()
    {
        if (!m_Path.empty())
            ::unlink(m_Path.c_str());
        m_Path.clear();
    }

private:
    std::filesystem::path m_Path;
    int m_Fd = -1;
};

// The pages of a printed PDF that are blank (IsBlankPDFPage), by page number - 1; when every page is blank the
// first is left out of the list, as a PDF needs a page. A page the printer laid no text on (`textless`, from the
// same printout) has nothing drawn: it is blank without being read back, and a printout of such pages alone is
// not read back at all (`open` is not called). None when the PDF cannot be read back.
std::optional<std::vector<bool>> BlankPagesOf(
    const std::function<std::unique_ptr<PdfRenderDocument>()>& open, const std::vector<bool>& textless)
{
    std::vector<bool> blank = textless;
    size_t blanks = static_cast<size_t>(std::count(blank.begin(), blank.end(), true));
    if (blank.empty() || blanks != blank.size()) {
        std::unique_ptr<PdfRenderDocument> document = open();
        if (!document)
            return std::nullopt;
        const int count = document->PageCount();
        if (static_cast<size_t>(std::max(count, 0)) != blank.size()) {
            blank.assign(static_cast<size_t>(std::max(count, 0)), false);
            blanks = 0;
        }
        for (int n = 1; n <= count; ++n)
            if (!blank[static_cast<size_t>(n - 1)] && IsBlankPDFPage(*document, n))
                blank[static_cast<size_t>(n - 1)] = true, ++blanks;
    }
    if (blanks == blank.size() && !blank.empty())
        blank[0] = false;
    return blank;
}

std::optional<std::vector<bool>> BlankPages(const std::filesystem::path& pdf, const std::vector<bool>& textless)
{
    return BlankPagesOf([&] { return PdfRenderDocument::Open(pdf); }, textless);
}

// The same for the file open at `fd` (an output file that may have no name yet).
std::optional<std::vector<bool>> BlankPages(int fd, const std::vector<bool>& textless)
{
    return BlankPagesOf([&] { return PdfRenderDocument::OpenFd(fd); }, textless);
}

// Prints `text` into `output` (a file made for it, committed Replace). Without the merge flag the printout is
// looked at page by page and printed once more without its blank pages when it has some.
bool PrintStyledTextFile(const XTextToPDFConverter& converter, const PrintableText& text,
    const std::filesystem::path& file, const std::filesystem::path& output)
{
    const std::optional<mode_t> permissions = converter.merging ? std::optional<mode_t>(0600) : std::nullopt;
    PlatformOutputFile out(output, permissions);
    if (!out.IsOpen()) {
        Report(output, out.ErrorText());
        return false;
    }
    const TextPrintLayout layout = LayoutOf(converter);
    TextPrintResult printed = PrintText(text, layout, out.Fd());
    if (!printed.ok) {
        Report(file, printed.error);
        return false;
    }
    if (!converter.merging) {
        std::optional<std::vector<bool>> blank = BlankPages(out.Fd(), printed.textlessPages);
        if (!blank) {
            Report(file, "the printed PDF cannot be read back");
            return false;
        }
        if (std::find(blank->begin(), blank->end(), true) != blank->end()) {
            // The same layout again, its blank pages left out.
            if (::ftruncate(out.Fd(), 0) != 0 || ::lseek(out.Fd(), 0, SEEK_SET) != 0) {
                Report(output, "the PDF could not be written");
                return false;
            }
            printed = PrintText(text, layout, out.Fd(), std::move(*blank));
            if (!printed.ok) {
                Report(file, printed.error);
                return false;
            }
        }
    }
    if (!out.Commit(PlatformOutputFile::Replace)) {
        Report(output, out.ErrorText());
        return false;
    }
    return true;
}

// Prints `text` into a scratch file, its pages opened as a source for the assembler. Null (with a message)
// when it cannot be printed or read back.
std::shared_ptr<PdfSource> PrintToSource(const XTextToPDFConverter& converter, const PrintableText& text,
    const std::filesystem::path& file, ScratchPdf* scratch, TextPrintResult* result = nullptr)
{
    if (!scratch->IsOpen()) {
        Report(file, "no temporary file can be made for the printout");
        return nullptr;
    }
    const TextPrintResult printed = PrintText(text, LayoutOf(converter), scratch->Fd());
    if (!printed.ok) {
        Report(file, printed.error);
        return nullptr;
    }
    if (result)
        *result = printed;
    std::shared_ptr<PdfSource> source = OpenSource(scratch->Path(), std::string());
    if (!source)
        Report(file, "the printed PDF cannot be read back");
    return source;
}

// The per-file PDF with write options that encrypt: the printout's pages that are not blank, assembled and
// written with the options.
bool PrintEncryptedTextFile(const XTextToPDFConverter& converter, const PrintableText& text,
    const std::filesystem::path& file, const std::filesystem::path& output)
{
    ScratchPdf scratch;
    TextPrintResult printed;
    const std::shared_ptr<PdfSource> source = PrintToSource(converter, text, file, &scratch, &printed);
    if (!source)
        return false;
    const std::optional<std::vector<bool>> blank = BlankPages(scratch.Path(), printed.textlessPages);
    scratch.Remove();
    if (!blank || static_cast<int64_t>(blank->size()) != source->PageCount()) {
        Report(file, "the printed PDF cannot be read back");
        return false;
    }
    std::vector<int64_t> pages;
    for (size_t n = 0; n < blank->size(); ++n)
        if (!(*blank)[n])
            pages.push_back(static_cast<int64_t>(n));
    PdfAssembler document;
    if (!document.IsValid() || !document.InsertPages(*source, pages, -1)) {
        Report(file, "the printed pages cannot be assembled");
        return false;
    }
    return WritePDFDocument(&document, output, converter.writeOptions);
}

bool ConvertEachFile(XTextToPDFConverter* converter)
{
    bool result = true;
    for (const TextToPDFItem& item : converter->items) {
        bool ok = false;
        const std::string stem = item.filePath.stem().string();
        KVLUniqueFile claim = CreateUniqueFile(converter->destination, stem.empty() ? "untitled" : stem, "pdf");
        SendStatus(converter->progress, TextToPDFStatusFile);
        if (claim.isOpen()) {
            claim.Close();
            ok = PrintTextFileToPDF(converter, item.filePath, claim.path());
            if (!ok) {
                std::error_code ignored;
                std::filesystem::remove(claim.path(), ignored); // the name this run claimed, still empty
            }
        } else {
            Report(converter->destination, "no output file can be made there");
        }
        // Any refused file fails the job; the others are still converted.
        result = result && ok;
        if (Cancelled(converter->progress))
            return false;
    }
    return result;
}

// The merged job: every file printed on its own, its pages (blank ones too) appended to one document, which is
// written onto the destination with the write options.
bool ConvertIntoOneFile(XTextToPDFConverter* converter)
{
    converter->merging = true;
    PdfAssembler document;
    if (!document.IsValid()) {
        Report(converter->destination, "no PDF document can be made");
        return false;
    }
    bool refused = false;
    for (const TextToPDFItem& item : converter->items) {
        SendStatus(converter->progress, TextToPDFStatusFile);
        PrintableText text;
        bool added = false;
        if (ReadPrintableText(*converter, item.filePath, &text)) {
            ScratchPdf scratch;
            const std::shared_ptr<PdfSource> source = PrintToSource(*converter, text, item.filePath, &scratch);
            added = source && document.AppendPages(*source);
            if (source && !added)
                Report(item.filePath, "the printed pages cannot be assembled");
        }
        refused = refused || !added;
        if (Cancelled(converter->progress))
            return false;
    }
    if (document.PageCount() == 0)
        return false;
    SendStatus(converter->progress, TextToPDFStatusWriting);
    if (!WritePDFDocument(&document, converter->destination, converter->writeOptions))
        return false;
    SendStatus(converter->progress, TextToPDFStatusWritten);
    // The merged file holds the files that could be read; a refused one still fails the job.
    return !refused;
}

} // namespace

bool PrintTextFileToPDF(
    XTextToPDFConverter* converter, const std::filesystem::path& file, const std::filesystem::path& output)
{
    if (converter == nullptr || output.empty())
        return false;
    try {
        PrintableText text;
        if (!ReadPrintableText(*converter, file, &text))
            return false;
        if (!converter->merging && converter->writeOptions.Encrypts())
            return PrintEncryptedTextFile(*converter, text, file, output);
        return PrintStyledTextFile(*converter, text, file, output);
    } catch (const std::bad_alloc&) {
        Report(file, "not enough memory to print the text");
        return false;
    }
}

bool ConvertTextToPDF(TextToPDFConversionOptions* options)
{
    if (options == nullptr || options->destinationURL.empty())
        return false;
    EngineReportScope report(&options->messages);
    std::vector<std::filesystem::path> inputs;
    for (const TextToPDFItem& item : options->sourceURLs)
        inputs.push_back(item.filePath);
    PlatformInputFiles guard(std::move(inputs));
    try {
        XTextToPDFConverter converter(*options);
        return options->saveAsSinglePDF ? ConvertIntoOneFile(&converter) : ConvertEachFile(&converter);
    } catch (const std::bad_alloc&) {
        Report({}, "not enough memory to print the text");
        return false;
    }
}
