#pragma once

// The mixed-files job's handlers of the kinds other than PDF. The job itself (FilesToPDF.cpp) copies PDF pages
// with qpdf and calls these for images, text and HTML; the handlers live in their own unit
// (FilesToPDFKinds.cpp), so that a program that merges PDF files only (ConvertPDFFilesToPDF) links none of the
// drawing, printing and image code behind them.

#include "engine/topdf/FilesToPDF.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

enum FilesToPDFFileType : int32_t { kImageFile = 1, kTextFile = 2, kPdfFile = 3, kHtmlFile = 4 };

// A text or HTML item printed into a private temporary file (removed again; the source keeps it open), and the
// pages of it that are not blank.
struct PrintedFile {
    std::shared_ptr<PdfSource> source;
    std::vector<int64_t> pages; // 0-based
};

// A null handler refuses its items with one line each.
struct FilesToPDFKindHandlers {
    // Per file: an image, text or HTML item written as the PDF `output`; false when refused (one line said why).
    bool (*toFile)(const FilesToPDFConversionOptions& options, const PDFSourceItem& item,
        const std::filesystem::path& output) = nullptr;
    // Merged: an image item's page inserted into `document` at *index, which it advances.
    bool (*addImage)(const FilesToPDFConversionOptions& options, const PDFSourceItem& item, PdfAssembler* document,
        int64_t* index) = nullptr;
    // Merged: a text or HTML item printed; nothing when refused.
    std::optional<PrintedFile> (*print)(
        const FilesToPDFConversionOptions& options, const PDFSourceItem& item) = nullptr;
};

// The job as ConvertFilesToPDF describes it, with `handlers` for the kinds other than PDF.
bool ConvertFilesToPDFWith(FilesToPDFConversionOptions* options, const FilesToPDFKindHandlers& handlers);
