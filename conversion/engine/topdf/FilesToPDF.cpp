#include "engine/topdf/FilesToPDF.h"

#include "engine/EngineReport.h"

#include "KVLUtil.h"
#include "PlatformOutputFile.h"
#include "engine/pdf/PdfLimits.h"
#include "engine/pdf/PdfPages.h"
#include "engine/topdf/HTMLToPDF.h"
#include "engine/topdf/ImagesToPDF.h"
#include "engine/topdf/PdfOutput.h"
#include "pdfrender/PdfRenderDocument.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

enum FileType : int32_t { kImageFile = 1, kTextFile = 2, kPdfFile = 3, kHtmlFile = 4 };

bool IsKnownFileType(const PDFSourceItem& item)
{
    return item.fileType && *item.fileType >= kImageFile && *item.fileType <= kHtmlFile;
}

void SendStatus(const ProgressCallbackInfo& progress, long status)
{
    if (progress.onPage)
        progress.onPage(status);
}

bool Cancelled(const ProgressCallbackInfo& progress)
{
    return progress.isConversionCancelled && progress.isConversionCancelled();
}

// The page rotation `rotation` turned by the item's "Angle": only a non-zero multiple of 90 of at most 270 in
// magnitude turns it (any other angle would make a /Rotate that is no multiple of 90, which PDF forbids).
int64_t TurnedRotation(int64_t rotation, const std::optional<double>& angle)
{
    if (!angle || !std::isfinite(*angle) || *angle == 0 || std::fabs(*angle) > 270 || std::fmod(*angle, 90) != 0)
        return rotation;
    int64_t turned = rotation + static_cast<int64_t>(*angle);
    if (turned > 359)
        turned -= 360;
    else if (turned < -359)
        turned += 360;
    return (turned % 360 + 360) % 360;
}

void TurnPages(PdfAssembler* document, int64_t first, int64_t count, const std::optional<double>& angle)
{
    for (int64_t page = first; page < first + count; ++page) {
        const int64_t rotation = document->Rotation(page);
        if (rotation >= 0)
            document->SetRotation(page, TurnedRotation(rotation, angle));
    }
}

void RemoveFile(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

XImagesToPDFConverter ImageConverter(const FilesToPDFConversionOptions& options)
{
    ImagesToPDFConversionOptions images;
    images.fixedWidth = options.fixedWidth;
    images.fixedHeight = options.fixedHeight;
    images.imageQuality = options.imageQuality;
    images.imageFormat = options.imageFormat;
    images.colourMode = options.colourMode;
    images.pageSizeMode = options.pageSizeMode;
    images.maxResolution = options.maxResolution;
    images.pageWidth = options.pageWidth;
    images.pageHeight = options.pageHeight;
    images.leftMargin = options.leftMargin;
    images.rightMargin = options.rightMargin;
    images.topMargin = options.topMargin;
    images.bottomMargin = options.bottomMargin;
    images.orientation = static_cast<int64_t>(options.orientation);
    images.scalePercent = options.scalePercent;
    images.progress = options.progress;
    images.pdfWriteOptions = options.pdfWriteOptions;
    return XImagesToPDFConverter(images);
}

XTextToPDFConverter TextConverter(const FilesToPDFConversionOptions& options, bool merging)
{
    TextToPDFConversionOptions text;
    text.attributesForRichText = static_cast<int8_t>(options.attributesForRichText);
    text.pageWidth = options.pageWidth;
    text.pageHeight = options.pageHeight;
    text.leftMargin = options.leftMargin;
    text.rightMargin = options.rightMargin;
    text.topMargin = options.topMargin;
    text.bottomMargin = options.bottomMargin;
    text.orientation = options.orientation;
    text.textAttributes = options.textAttributes;
    text.documentAttributes = options.pdfWriteOptions; // a merged printout stays plain: the merged file is written
    XTextToPDFConverter converter(text);
    converter.progress = options.progress;
    converter.merging = merging;
    return converter;
}

std::unique_ptr<HTMLToPDF> HtmlPrinter(
    const FilesToPDFConversionOptions& options, const std::optional<PdfWriteOptions>& attributes)
{
    auto html = std::make_unique<HTMLToPDF>();
    html->Init(options.pageWidth, options.pageHeight, options.leftMargin, options.rightMargin, options.topMargin,
        options.bottomMargin, options.orientation, attributes);
    html->SetProgressCallbackInfo(options.progress);
    return html;
}

// The y of an outline entry on `page`: the top of its crop box.
double OutlineTop(const PdfAssembler& document, int64_t page)
{
    const std::optional<PdfRect> box = document.CropBox(page);
    return box ? box->y1 : 0;
}

// The source's own outline below `parent`; an outline too large to walk, or unreadable, is left out with one
// line on standard error.
void ImportSourceOutline(PdfAssembler* document, const PdfSource& source, int parent, const fs::path& file)
{
    switch (document->ImportOutline(source, parent, PdfPageWorkLimit())) {
    case PdfAssembler::OutlineImport::TooLarge:
        EngineReport(
            file, "the outline has more than " + std::to_string(PdfPageWorkLimit()) + " items and was not imported");
        break;
    case PdfAssembler::OutlineImport::Failed:
        EngineReport(file, "the outline could not be read and was not imported");
        break;
    default: break;
    }
}

// A PDF item opened for its pages: null when it does not open, stays locked, forbids printing or has no
// pages. `unreadable` is set when qpdf cannot read it at all.
std::shared_ptr<PdfSource> OpenPrintablePDF(const PDFSourceItem& item, bool* unreadable)
{
    PdfOpenStatus status = PdfOpenStatus::Failed;
    std::string why;
    std::shared_ptr<PdfSource> source = OpenSource(item.filePath, item.password.value_or(std::string()), &status, &why);
    *unreadable = status == PdfOpenStatus::Failed;
    if (*unreadable)
        EngineReport(item.filePath, "not a PDF file that can be read: " + why);
    if (!source || !source->AllowsPrinting() || source->PageCount() <= 0)
        return nullptr;
    return source;
}

// A text or HTML item printed into a private temporary file (removed again; the source keeps it open), and
// the pages of it that are not blank.
struct PrintedFile {
    std::shared_ptr<PdfSource> source;
    std::vector<int64_t> pages; // 0-based
};

std::optional<PrintedFile> PrintItem(const FilesToPDFConversionOptions& options, const PDFSourceItem& item)
{
    const fs::path temporary = NewPrivateTemporaryPDF();
    if (temporary.empty()) {
        EngineReport(item.filePath, "no temporary file could be made for printing");
        return std::nullopt;
    }
    bool printed = false;
    if (*item.fileType == kHtmlFile) {
        std::unique_ptr<HTMLToPDF> html = HtmlPrinter(options, std::nullopt);
        html->SetTempDestinationURL(temporary);
        printed = html->SaveAsPDF(item.filePath);
    } else {
        XTextToPDFConverter converter = TextConverter(options, true);
        printed = PrintTextFileToPDF(&converter, item.filePath, temporary);
    }
    std::optional<PrintedFile> result;
    std::error_code error;
    if (printed && fs::is_regular_file(temporary, error)) {
        PrintedFile file;
        file.source = OpenSource(temporary, std::string());
        PdfOpenStatus status{};
        const std::unique_ptr<PdfRenderDocument> rendered = PdfRenderDocument::Open(temporary.string(), &status);
        if (file.source && rendered && file.source->PageCount() == rendered->PageCount()) {
            const int64_t count = file.source->PageCount();
            for (int64_t page = 0; page < count; ++page)
                if (!IsBlankPDFPage(*rendered, static_cast<int>(page + 1)))
                    file.pages.push_back(page);
            result = std::move(file);
        } else {
            EngineReport(item.filePath, "the printed PDF cannot be read back");
        }
    }
    RemoveFile(temporary);
    return result;
}

// Per file ---------------------------------------------------------------------------------------------------

// Skipped: the item produced nothing and leaves the job's result as it was.
enum class ItemOutcome { Written, Failed, Skipped };

ItemOutcome Outcome(bool written)
{
    return written ? ItemOutcome::Written : ItemOutcome::Failed;
}

ItemOutcome ConvertPdfToFile(
    const FilesToPDFConversionOptions& options, const PDFSourceItem& item, const fs::path& output)
{
    std::error_code error;
    if (!fs::exists(item.filePath, error)) {
        EngineReport(item.filePath, "the file does not exist");
        return ItemOutcome::Failed;
    }
    bool unreadable = false;
    const std::shared_ptr<PdfSource> source = OpenPrintablePDF(item, &unreadable);
    if (unreadable)
        return ItemOutcome::Failed;
    if (source) {
        PdfAssembler document;
        if (document.AppendPages(*source)) {
            ImportSourceOutline(&document, *source, PdfAssembler::kOutlineRoot, item.filePath);
            TurnPages(&document, 0, document.PageCount(), item.angle);
            if (WritePDFDocument(&document, output, options.pdfWriteOptions))
                return ItemOutcome::Written;
        }
    }
    // Locked, forbidding printing, without pages, or not written: the file itself, unchanged.
    return Outcome(CopyFileToOutput(item.filePath, output));
}

ItemOutcome ConvertTextToFile(
    const FilesToPDFConversionOptions& options, const PDFSourceItem& item, const fs::path& output)
{
    XTextToPDFConverter converter = TextConverter(options, false);
    return Outcome(PrintTextFileToPDF(&converter, item.filePath, output));
}

ItemOutcome ConvertItemToFile(
    const FilesToPDFConversionOptions& options, const PDFSourceItem& item, const fs::path& output)
{
    switch (*item.fileType) {
    case kImageFile: {
        XImagesToPDFConverter converter = ImageConverter(options);
        PdfAssembler document;
        int64_t index = 0;
        return Outcome(AddImageFileToPDF(&converter, item.filePath, &document, &index, item.angle) &&
            WritePDFDocument(&document, output, options.pdfWriteOptions));
    }
    case kTextFile: return ConvertTextToFile(options, item, output);
    case kPdfFile: return ConvertPdfToFile(options, item, output);
    case kHtmlFile: {
        std::unique_ptr<HTMLToPDF> html = HtmlPrinter(options, options.pdfWriteOptions);
        html->SetTempDestinationURL(output);
        return Outcome(html->SaveAsPDF(item.filePath));
    }
    default: return ItemOutcome::Skipped;
    }
}

bool ConvertEachFile(const FilesToPDFConversionOptions& options)
{
    bool result = true;
    for (const PDFSourceItem& item : options.sourceItems) {
        SendStatus(options.progress, 3);
        if (IsKnownFileType(item)) {
            const fs::path output = ClaimPDFOutput(options.destinationURL, item.filePath);
            if (output.empty()) {
                result = false;
            } else {
                const ItemOutcome outcome = ConvertItemToFile(options, item, output);
                if (outcome != ItemOutcome::Written)
                    ReleasePDFOutput(output);
                // Any refused item fails the job; the others are still converted.
                if (outcome == ItemOutcome::Failed)
                    result = false;
            }
        }
        if (Cancelled(options.progress))
            return false;
    }
    return result;
}

// Merged -----------------------------------------------------------------------------------------------------

// The merged document, its running index, and every source kept open until the write.
struct MergedDocument {
    PdfAssembler document;
    int64_t index = 0;
    std::vector<std::shared_ptr<PdfSource>> sources;
};

// The item's top-level entry on page `first`: its file name without the extension. The id, or -1.
int AddFileEntry(
    MergedDocument* merged, const FilesToPDFConversionOptions& options, const fs::path& file, int64_t first)
{
    if (!options.addOutline)
        return -1;
    return merged->document.AddOutlineItem(
        PdfAssembler::kOutlineRoot, file.stem().string(), first, OutlineTop(merged->document, first));
}

// Each Merge* is false when the item was refused (one line said why).
bool MergeImage(MergedDocument* merged, const FilesToPDFConversionOptions& options, const PDFSourceItem& item)
{
    XImagesToPDFConverter converter = ImageConverter(options);
    const int64_t first = merged->index;
    if (!AddImageFileToPDF(&converter, item.filePath, &merged->document, &merged->index, item.angle))
        return false;
    AddFileEntry(merged, options, item.filePath, first);
    return true;
}

bool MergePdf(MergedDocument* merged, const FilesToPDFConversionOptions& options, const PDFSourceItem& item)
{
    std::error_code error;
    if (!fs::exists(item.filePath, error)) {
        EngineReport(item.filePath, "the file does not exist");
        return false;
    }
    bool unreadable = false;
    std::shared_ptr<PdfSource> source = OpenPrintablePDF(item, &unreadable);
    if (!source) {
        if (!unreadable)
            EngineReport(item.filePath, "locked, or printing it is not allowed: skipped");
        return false;
    }
    const int64_t first = merged->index;
    if (!merged->document.InsertPages(*source, {}, first)) {
        EngineReport(item.filePath, "its pages cannot be copied");
        return false;
    }
    const int64_t count = source->PageCount();
    merged->index += count;
    const int entry = AddFileEntry(merged, options, item.filePath, first);
    if (entry >= 0)
        ImportSourceOutline(&merged->document, *source, entry, item.filePath);
    TurnPages(&merged->document, first, count, item.angle);
    merged->sources.push_back(std::move(source));
    return true;
}

// Text and HTML: printed on the way; the pages that are not blank are appended.
bool MergePrinted(MergedDocument* merged, const FilesToPDFConversionOptions& options, const PDFSourceItem& item)
{
    // The printers say why a file was refused.
    std::optional<PrintedFile> printed = PrintItem(options, item);
    if (!printed)
        return false;
    if (printed->pages.empty())
        return true; // only blank pages: nothing to add
    const int64_t first = merged->index;
    if (!merged->document.InsertPages(*printed->source, printed->pages, first)) {
        EngineReport(item.filePath, "the printed pages cannot be assembled");
        return false;
    }
    merged->index += static_cast<int64_t>(printed->pages.size());
    AddFileEntry(merged, options, item.filePath, first);
    merged->sources.push_back(std::move(printed->source));
    return true;
}

bool ConvertIntoOneFile(const FilesToPDFConversionOptions& options)
{
    MergedDocument merged;
    bool refused = false;
    for (const PDFSourceItem& item : options.sourceItems) {
        SendStatus(options.progress, 3);
        if (IsKnownFileType(item)) {
            bool added = false;
            switch (*item.fileType) {
            case kImageFile: added = MergeImage(&merged, options, item); break;
            case kPdfFile: added = MergePdf(&merged, options, item); break;
            default: added = MergePrinted(&merged, options, item); break;
            }
            refused = refused || !added;
        }
        if (Cancelled(options.progress))
            return false;
    }
    if (merged.document.PageCount() == 0)
        return false;
    SendStatus(options.progress, 6);
    // The merged file is written as qpdf assembles one by default: its objects on their own, not packed into
    // object streams, which would write each of them twice and compress them once more.
    PdfWriteOptions write = options.pdfWriteOptions;
    write.objectStreams = false;
    const bool written = WritePDFDocument(&merged.document, options.destinationURL, write);
    SendStatus(options.progress, 7);
    // The merged file holds the items that could be read; a refused one still fails the job.
    return written && !refused;
}

} // namespace

bool ConvertFilesToPDF(FilesToPDFConversionOptions* options)
{
    if (options == nullptr || options->destinationURL.empty())
        return false;
    EngineReportScope report(&options->messages);
    std::vector<fs::path> inputs;
    for (const PDFSourceItem& item : options->sourceItems)
        inputs.push_back(item.filePath);
    PlatformInputFiles guard(std::move(inputs));
    try {
        return options->saveAsSinglePDF ? ConvertIntoOneFile(*options) : ConvertEachFile(*options);
    } catch (const std::bad_alloc&) {
        EngineReport({}, "not enough memory to convert the files");
        return false;
    }
}
