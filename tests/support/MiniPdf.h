#pragma once

// Small PDFs for the tests of PDF reading and rendering: written by hand with a correct cross-reference
// table (page boxes, /Rotate, filled rectangles in named colours, a text run in Helvetica), realistic ones
// drawn through cairo, and encrypted variants made by `qpdf --encrypt`.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct MiniPdfRect {
    double x = 0, y = 0, width = 0, height = 0; // PDF user space (points, origin bottom left)
    std::string colour = "black"; // black, white, red, green, blue, yellow, cyan, magenta, gray
};

struct MiniPdfText {
    double x = 0, y = 0, size = 12;
    std::string text; // ASCII; (, ) and \ are escaped
    std::string colour = "black";
};

struct MiniPdfPage {
    std::array<double, 4> mediaBox{0, 0, 612, 792};
    std::optional<std::array<double, 4>> cropBox;
    int rotate = 0; // written as /Rotate when not 0
    std::vector<MiniPdfRect> rects;
    std::vector<MiniPdfText> texts;
};

// The PDF bytes of the pages, in order.
std::string MiniPdf(const std::vector<MiniPdfPage>& pages);

// A page of w x h points: red lower-left quadrant, blue upper-right quadrant, the rest white.
MiniPdfPage QuadrantPage(double width = 612, double height = 792);

// `pages` pages drawn through cairo's PDF surface (w x h points each): a gray frame, shapes in colours
// that change with the page, and a line of DejaVu Sans text naming the page number.
std::string CairoPdf(int pages, double width = 612, double height = 792);

// `qpdf --encrypt USER OWNER 256 -- in out`; an empty user password makes an owner-only file. Returns the
// encrypted bytes, or "" when qpdf failed.
std::string EncryptPdf(const std::string& pdf, const std::string& userPassword, const std::string& ownerPassword);
