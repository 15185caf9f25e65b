/*
 * Supplies the image, text and HTML handlers that ConvertFilesToPDFWith calls for items that are
 * not PDF, and binds them into ConvertFilesToPDF. Each handler builds a fresh converter from the
 * job's options: images go through the image road, text through the text road, and HTML through an
 * HTMLToPDF printer. Per file, ItemToFile writes the item straight to the output path it is given.
 * Merged, AddImage inserts into the shared assembler, and PrintItem prints text or HTML to a
 * private temporary PDF, reads it back and keeps only the indices of its non-blank pages.
 */
#include "engine/topdf/FilesToPDFKinds.h"

#include "engine/EngineReport.h"

#include "engine/pdf/PdfPages.h"
#include "engine/topdf/HTMLToPDF.h"
#include "engine/topdf/ImagesToPDF.h"
#include "engine/topdf/PdfOutput.h"
#include "pdfrender/PdfRenderDocument.h"

#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Errors are swallowed, so a temporary that is already gone or cannot be removed never turns into
// a failure of the item.
void RemoveFile(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Copies the job's image settings into a fresh image-road record; the orientation changes here
// from unsigned to signed.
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

// PrintItem passes merging true, because its printout is only an intermediate file; ItemToFile
// passes false, because its printout is the finished per-file output.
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

// A null `attributes` leaves the printer with no write options, so it writes with the defaults;
// the merge flag is never set here.
std::unique_ptr<HTMLToPDF> HtmlPrinter(
    const FilesToPDFConversionOptions& options, const std::optional<PdfWriteOptions>& attributes)
{
    auto html = std::make_unique<HTMLToPDF>();
    html->Init(options.pageWidth, options.pageHeight, options.leftMargin, options.rightMargin, options.topMargin,
        options.bottomMargin, options.orientation, attributes);
    html->SetProgressCallbackInfo(options.progress);
    return html;
}

// The printout goes to a private temporary file, which is removed before returning on every path;
// the PdfSource opened on it is what the merged job keeps. Nothing is returned if the temporary
// cannot be made, printing fails, or the file cannot be read back.
std::optional<PrintedFile> PrintItem(const FilesToPDFConversionOptions& options, const PDFSourceItem& item)
{
    const fs::path temporary = NewPrivateTemporaryPDF();
    if (temporary.empty()) {
        EngineReport(item.filePath, "no temporary file could be made for printing");
        return std::nullopt;
    }
    bool printed = false;
    // Only text and HTML items are routed here, so any type other than HTML goes through the text
    // road.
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
        // This second open of the same file is used only to detect blank pages. Its page count
        // must match the source's, so that the indices kept refer to the same pages.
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
    // The file is removed even on success, because PrintedFile relies on the open source rather
    // than on the path.
    RemoveFile(temporary);
    return result;
}

bool ItemToFile(const FilesToPDFConversionOptions& options, const PDFSourceItem& item, const fs::path& output)
{
    // PDF items never reach this switch; any other unknown type returns false.
    switch (*item.fileType) {
    case kImageFile: {
        XImagesToPDFConverter converter = ImageConverter(options);
        PdfAssembler document;
        // A fresh assembler receives the single image at index 0 and is then written to `output`
        // with the job's write options.
        int64_t index = 0;
        return AddImageFileToPDF(&converter, item.filePath, &document, &index, item.angle) &&
            WritePDFDocument(&document, output, options.pdfWriteOptions);
    }
    case kTextFile: {
        XTextToPDFConverter converter = TextConverter(options, false);
        return PrintTextFileToPDF(&converter, item.filePath, output);
    }
    case kHtmlFile: {
        // Passing the write options and leaving the merge flag clear makes the printer write the
        // claimed output with them.
        std::unique_ptr<HTMLToPDF> html = HtmlPrinter(options, options.pdfWriteOptions);
        html->SetTempDestinationURL(output);
        return html->SaveAsPDF(item.filePath);
    }
    default: return false;
    }
}

// The merged image road: the same converter settings, inserted into the shared document at *index,
// which AddImageFileToPDF advances.
bool AddImage(
    const FilesToPDFConversionOptions& options, const PDFSourceItem& item, PdfAssembler* document, int64_t* index)
{
    XImagesToPDFConverter converter = ImageConverter(options);
    return AddImageFileToPDF(&converter, item.filePath, document, index, item.angle);
}

} // namespace

// All three handlers are set, so no item of kind 1, 2 or 4 is refused for lack of a handler.
bool ConvertFilesToPDF(FilesToPDFConversionOptions* options)
{
    FilesToPDFKindHandlers handlers;
    handlers.toFile = ItemToFile;
    handlers.addImage = AddImage;
    handlers.print = PrintItem;
    return ConvertFilesToPDFWith(options, handlers);
}
