#pragma once

// The PDF image extraction job: for each page of the chosen range, every image its resources list as an image
// XObject (forms walked depth first, in byte order of the names, each at the place it is listed), then the
// inline images of the page's own content, decoded and written into the output folder as
// "<base>_<Page><p>_<n>.<extension>". Images that do not decode take no number. Output goes only through the
// image saver: with `overwrite` 0 a name is claimed as a new file (" 1", " 2" appended when taken), with 1 an
// existing file of that name is replaced (never a folder).

#include "engine/images/ImageConversion.h"
#include "engine/images/XImageConverter.h"
#include "engine/pdf/PdfImageDecoder.h"
#include "pdfobjects/PdfObjects.h"

#include "XGeometry.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class XPDFImageExtractor : public XImageConverter {
public:
    XPDFImageExtractor() = default;

    // Stores the page-range kind, start page and end page.
    void SetExtractionPageRange(int64_t start, int64_t end, int32_t kind);

    std::string filePrefix; // "<base>_<Page><p>_" of the current page
    int64_t imageIndex = 0; // number of the next image of the current page
    int64_t currentPage = 0; // the page whose images are extracted
    int64_t imagesSaved = 0; // images written by this run
    PdfObject pageColorSpaces; // the current page's /ColorSpace resources, or none
    std::unique_ptr<PdfPageSequence> pdf; // the document's pages (the converter's pdfDocument stays empty)
    std::filesystem::path outputFolder;
    bool saveFailed = false; // a decoded image could not be saved
};

// Opens `url` without a password into the extractor (pdf, sourceURL). True when the document opened.
bool OpenPDFWithoutPassword(XPDFImageExtractor* extractor, const std::filesystem::path& url);

// Runs the job over the extractor's document. False when a decoded image could not be saved (the others are
// still written) or the base name is no file name; true otherwise, also when cancelled.
bool ExtractImagesFromPDF(XPDFImageExtractor* extractor);

// Decodes one image and writes it under the next number; an image that does not decode takes none.
void SavePDFImage(XPDFImageExtractor* extractor, const PdfImageContext& context, const PdfObject& stream);

// The uniform type identifier of a format tag: "public.tiff" for 10, 13 and 23, "public.jpeg" for 0, 4 and
// every tag not listed.
std::string UTIForImageFormat(int32_t tag);

// The watermark position for an image of `width` x `height` pixels: scale = larger side / 550 (single
// precision) handed back through `scale`, and the engine's placement rule for the four values.
XPoint ExtractorWatermarkPosition(const XImageConverter* converter, double width, double height, double x0, double y0,
    double x1, double y1, double* scale);

// The entry point: opens `sourceURL` (without a password first, with the record's one only when needed),
// copies the record's settings and runs the job. False for a missing source or destination, a document that
// cannot be opened or unlocked, or a failed job.
bool ExtractPDFImages(ImageConversion* conversion);
