#pragma once

// Test PDFs written object by object: each object is given in PDF syntax (and a stream its data as it is,
// with /Length added), the catalog is object 1 and the page tree object 2. The file has a correct
// cross-reference table; encrypted copies come from qpdf's writer. Holds no qpdf type. Below the builder,
// pages described by their shapes (page boxes, /Rotate, filled rectangles in named colours, a text run in
// Helvetica) written through it, and realistic pages drawn through cairo.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

class PdfBuilder {
public:
    PdfBuilder();

    // The next free object number, left empty until it is set.
    int Reserve();
    void Set(int id, const std::string& syntax);
    int Add(const std::string& syntax);
    // A stream: `entries` are the dictionary's entries without "<<" and ">>"; `data` is stored as it is.
    void SetStream(int id, const std::string& entries, const std::string& data);
    int AddStream(const std::string& entries, const std::string& data);
    // A page under the page tree: `entries` such as "/Resources << ... >>" and its content stream.
    int AddPage(const std::string& entries, const std::string& content, const std::string& mediaBox = "[0 0 200 200]");
    // Entries of the page tree node itself (inherited attributes such as /Resources).
    void SetPagesEntries(const std::string& entries) { m_PagesEntries = entries; }
    // Further entries of the catalog (such as "/Outlines 9 0 R /Names << ... >>").
    void SetCatalogEntries(const std::string& entries) { m_CatalogEntries = entries; }

    std::string Bytes() const;
    // The document through qpdf's writer, encrypted with revision 6 (AES-256), 4 (AES-128) or 3 (RC4);
    // "" when qpdf failed.
    std::string Encrypted(int revision, const std::string& userPassword, const std::string& ownerPassword) const;

private:
    std::map<int, std::string> m_Objects;
    std::vector<int> m_Pages;
    std::string m_PagesEntries;
    std::string m_CatalogEntries;
    int m_Next = 3;
};

// `pdf` through qpdf's writer, encrypted with revision 6 (AES-256) as `qpdf --encrypt USER OWNER 256` does; an
// empty user password makes an owner-only file. "" when qpdf failed.
std::string EncryptPdf(const std::string& pdf, const std::string& userPassword, const std::string& ownerPassword);

// `count` zero bytes deflated (zlib format, level 9): a Flate bomb of about count / 1000 bytes.
std::string DeflatedZeros(uint64_t count);

// qpdf's getStreamData of object `id` of the file (all filters decoded); empty when qpdf failed.
std::vector<uint8_t> QpdfStreamBytes(const std::filesystem::path& file, int id);

// Image XObjects the page walk reaches, counted by qpdf itself over every page: each page's /Resources
// (inherited) /XObject entries, an image counting once per entry, a form's own /XObject entries counted at
// its place (a form already on the path is not entered again). -1 when qpdf cannot read the file.
int64_t QpdfReachableImageCount(const std::filesystem::path& file);

// A page described by its shapes, in PDF user space (points, origin bottom left).
struct PdfTestRect {
    double x = 0, y = 0, width = 0, height = 0;
    std::string colour = "black"; // black, white, red, green, blue, yellow, cyan, magenta, gray
};

struct PdfTestText {
    double x = 0, y = 0, size = 12;
    std::string text; // ASCII; (, ) and \ are escaped
    std::string colour = "black";
};

struct PdfTestPage {
    std::array<double, 4> mediaBox{0, 0, 612, 792};
    std::optional<std::array<double, 4>> cropBox;
    int rotate = 0; // written as /Rotate when not 0
    std::vector<PdfTestRect> rects;
    std::vector<PdfTestText> texts;
};

// The PDF bytes of the pages, in order, written by `PdfBuilder`.
std::string ShapesPdf(const std::vector<PdfTestPage>& pages);

// A page of w x h points: red lower-left quadrant, blue upper-right quadrant, the rest white.
PdfTestPage QuadrantPage(double width = 612, double height = 792);

// `pages` pages drawn through cairo's PDF surface (w x h points each): a gray frame, shapes in colours
// that change with the page, and a line of DejaVu Sans text naming the page number.
std::string CairoPdf(int pages, double width = 612, double height = 792);
