#pragma once

// A PDF document opened for rendering, over poppler-glib: the stand-in for CoreGraphics' PDF documents and
// pages (page count, boxes, rotation, passwords, drawing a page into a bitmap). Pages are numbered 1..count
// and checked before poppler is asked. One document is not for concurrent use: a worker thread takes its own
// through Reopen. Nothing here throws; failures are plain results.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PdfOpenStatus.h"
#include "textprint/StyledText.h"

struct PdfRenderPageBox {
    // The crop box (PDF user space, points) as poppler gives it.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The crop box's size with /Rotate applied (width and height swapped for an odd quarter turn): the size of
    // the page as it is rendered, in points.
    double width = 0, height = 0;
};

class PdfRenderDocument {
public:
    ~PdfRenderDocument();
    PdfRenderDocument(const PdfRenderDocument&) = delete;
    PdfRenderDocument& operator=(const PdfRenderDocument&) = delete;

    // Opens a regular file without a password (open with O_NONBLOCK, so a FIFO never blocks; anything but a
    // regular file fails). A document that needs a password comes back Locked: only Unlock works on it.
    // nullptr only with Failed, and then poppler's (or the system's) words in `reason` when given.
    static std::unique_ptr<PdfRenderDocument> Open(
        const std::string& path, PdfOpenStatus* status = nullptr, std::string* reason = nullptr);
    // The same for a document held in memory (copied into an anonymous file, so Reopen works as for a file).
    static std::unique_ptr<PdfRenderDocument> OpenData(
        const uint8_t* data, size_t length, PdfOpenStatus* status = nullptr, std::string* reason = nullptr);
    // The same for the file open at `fd` (read through a copy of the descriptor; `fd` stays the caller's).
    static std::unique_ptr<PdfRenderDocument> OpenFd(
        int fd, PdfOpenStatus* status = nullptr, std::string* reason = nullptr);

    bool IsLocked() const { return m_Document == nullptr; }
    // Opens the document again with `password` (UTF-8). True when it opened; a refused password leaves the
    // document as it was (locked or open).
    bool Unlock(const std::string& password);
    // Whether `password` opens the file (the document itself is left as it is).
    bool AcceptsPassword(const std::string& password) const;
    // Why `password` does not open the file, in poppler's words; empty when it does.
    std::string PasswordRefusal(const std::string& password) const;
    // The same file opened again, unlocked with the same password: one per worker thread. nullptr on failure.
    std::unique_ptr<PdfRenderDocument> Reopen() const;

    int PageCount() const; // 0 when locked
    // The boxes of page n (1..count); nullopt for a page outside the document or one poppler cannot give.
    std::optional<PdfRenderPageBox> PageBox(int n) const;
    // Length of page n's text in UTF-16 code units; -1 when there is no such page.
    long PageTextLength(int n) const;
    // Page n's text as poppler lays it out (UTF-8, lines joined by "\n", no final line break); nullopt when
    // there is no such page.
    std::optional<std::string> PageText(int n) const;
    // The same text with its styling: each line a paragraph, runs by poppler's text attributes (font name less
    // its "ABCDEF+" subset tag as the family, size, underline, colour; bold from "Bold", "Black" or "Heavy" in
    // the name, italic from "Italic" or "Oblique"). Characters no attribute covers keep the default style.
    // nullopt when there is no such page.
    std::optional<StyledText> PageStyledText(int n) const;
    // The two with `gap` put between two characters of a line that poppler's text joins although a wide gap
    // parts them on the page (a heading and its page number far to the right): more than twice the line's
    // median word gap (the gaps across its spaces) and at least half an em (the height of the character before
    // it). The character boxes are poppler's text layout, read with the text from the same page; a layout that
    // does not give one box per character adds nothing. A styled gap takes the style of the text before it.
    std::optional<std::string> PageTextWithGaps(int n, std::string_view gap) const;
    std::optional<StyledText> PageStyledTextWithGaps(int n, std::string_view gap) const;

    // Draws page n into `buffer`, cairo's ARGB32 (premultiplied, B G R A in memory on little-endian) of
    // width x height pixels and `stride` bytes per row, at `scale` pixels per point, its crop box with /Rotate
    // applied, origin top left. The caller fills the buffer (white) first: poppler paints no background.
    // False for a bad page number, a buffer cairo cannot wrap (stride, sizes) or a cairo error.
    bool RenderPage(int n, double scale, uint8_t* buffer, int width, int height, int stride) const;

    // Every page redrawn into a new PDF in memory, each page the size of its crop box with /Rotate applied,
    // clipped to it. Empty on failure or when the document is locked.
    std::string RedrawIntoPdf() const;

private:
    PdfRenderDocument(int fd, void* document, std::optional<std::string> password);
    // Takes `fd` (closed on failure): regular files only, opened without a password.
    static std::unique_ptr<PdfRenderDocument> OpenDescriptor(int fd, PdfOpenStatus* status, std::string* reason);
    void* GetPage(int n) const; // a new reference; nullptr outside 1..count

    int m_Fd = -1; // our own descriptor of the file; poppler gets a dup for each opening
    void* m_Document = nullptr; // PopplerDocument*; nullptr while locked
    std::optional<std::string> m_Password;
};

// A character's box on the page: left, top, right, bottom, in points.
struct PdfTextBox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// For each character of `text` (UTF-8, lines parted by "\n"), whether the gap of PageTextWithGaps goes before it,
// given one box per character; nothing is marked when the boxes do not match the characters.
std::vector<bool> PdfTextWideGaps(std::string_view text, const std::vector<PdfTextBox>& boxes);
