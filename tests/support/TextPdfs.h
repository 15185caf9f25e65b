#pragma once

// PDFs of plain text lines for the PDF-to-text tests and benchmark, drawn by cairo with DejaVu Sans through
// cairo's toy font interface (embedded as subsets, "ABCDEF+DejaVuSans-Bold").

#include <filesystem>
#include <string>
#include <vector>

struct TextPdfLine {
    std::string text; // UTF-8
    double size = 12; // points
    bool bold = false;
    bool italic = false; // DejaVu Sans Oblique
    double red = 0, green = 0, blue = 0; // 0..1
};
using TextPdfPage = std::vector<TextPdfLine>;

// Writes the pages (300 x 400 points; a page without lines stays empty) to `path`; false when cairo fails.
bool WriteTextPdf(const std::filesystem::path& path, const std::vector<TextPdfPage>& pages);

// Pages whose only line is "page N" (1-based).
std::vector<TextPdfPage> NumberedTextPages(int count);
