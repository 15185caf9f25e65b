#include "engine/topdf/FilesToPDF.h"

#include "engine/EngineReport.h"

#include "KVLUtil.h"
#include "PlatformOutputFile.h"
#include "engine/pdf/PdfLimits.h"
#include "engine/topdf/FilesToPDFKinds.h"
#include "engine/topdf/PdfOutput.h"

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

// An item of a kind this program has no handler for: refused with one line.
void ReportUnhandled(const PDFSourceItem& item)
{
    EngineReport(item.filePath, "only PDF files are converted here");
}

ItemOutcome ConvertItemToFile(const FilesToPDFConversionOptions& options, const FilesToPDFKindHandlers& handlers,
    const PDFSourceItem& item, const fs::path& output)
{
    if (*item.fileType == kPdfFile)
        return ConvertPdfToFile(options, item, output);
    if (handlers.toFile == nullptr) {
        ReportUnhandled(item);
        return ItemOutcome::Failed;
    }
    return Outcome(handlers.toFile(options, item, output));
}

bool ConvertEachFile(const FilesToPDFConversionOptions& options, const FilesToPDFKindHandlers& handlers)
{
    bool result = true;
    for (const PDFSourceItem& item : options.sourceItems) {
        SendStatus(options.progress, 3);
        if (IsKnownFileType(item)) {
            const fs::path output = ClaimPDFOutput(options.destinationURL, item.filePath);
            if (output.empty()) {
                result = false;
            } else {
                const ItemOutcome outcome = ConvertItemToFile(options, handlers, item, output);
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
bool MergeImage(MergedDocument* merged, const FilesToPDFConversionOptions& options,
    const FilesToPDFKindHandlers& handlers, const PDFSourceItem& item)
{
    if (handlers.addImage == nullptr) {
        ReportUnhandled(item);
        return false;
    }
    const int64_t first = merged->index;
    if (!handlers.addImage(options, item, &merged->document, &merged->index))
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
bool MergePrinted(MergedDocument* merged, const FilesToPDFConversionOptions& options,
    const FilesToPDFKindHandlers& handlers, const PDFSourceItem& item)
{
    if (handlers.print == nullptr) {
        ReportUnhandled(item);
        return false;
    }
    // The printers say why a file was refused.
    std::optional<PrintedFile> printed = handlers.print(options, item);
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

bool ConvertIntoOneFile(const FilesToPDFConversionOptions& options, const FilesToPDFKindHandlers& handlers)
{
    MergedDocument merged;
    bool refused = false;
    for (const PDFSourceItem& item : options.sourceItems) {
        SendStatus(options.progress, 3);
        if (IsKnownFileType(item)) {
            bool added = false;
            switch (*item.fileType) {
            case kImageFile: added = MergeImage(&merged, options, handlers, item); break;
            case kPdfFile: added = MergePdf(&merged, options, item); break;
            default: added = MergePrinted(&merged, options, handlers, item); break;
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

bool ConvertFilesToPDFWith(FilesToPDFConversionOptions* options, const FilesToPDFKindHandlers& handlers)
{
    if (options == nullptr || options->destinationURL.empty())
        return false;
    EngineReportScope report(&options->messages);
    std::vector<fs::path> inputs;
    for (const PDFSourceItem& item : options->sourceItems)
        inputs.push_back(item.filePath);
    PlatformInputFiles guard(std::move(inputs));
    try {
        return options->saveAsSinglePDF ? ConvertIntoOneFile(*options, handlers) : ConvertEachFile(*options, handlers);
    } catch (const std::bad_alloc&) {
        EngineReport({}, "not enough memory to convert the files");
        return false;
    }
}

bool ConvertPDFFilesToPDF(FilesToPDFConversionOptions* options)
{
    return ConvertFilesToPDFWith(options, FilesToPDFKindHandlers{});
}
