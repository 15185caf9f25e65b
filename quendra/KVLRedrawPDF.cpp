#include "KVLUtil.h"

// RedrawPDFDocument on its own: it draws through cairo, which the other utilities never need.

#include "pdfrender/PdfRenderDocument.h"

#include <new>
#include <string>

std::optional<std::vector<uint8_t>> RedrawPDFDocument(const PdfRenderDocument& document)
{
    try {
        const std::string pdf = document.RedrawIntoPdf();
        if (pdf.empty())
            return std::nullopt;
        return std::vector<uint8_t>(pdf.begin(), pdf.end());
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}
