#pragma once

// Styled text printed into a PDF by Pango on a cairo PDF surface, the stand-in for printing a text view.
// Pages are the paper (width and height swapped for landscape); the text fills the area within the margins,
// one paragraph after another. Sizes are points: one Pango context at 72 dpi serves every paragraph. A line
// that would pass the bottom of the text area starts a new page (a line taller than the whole area gets a page
// of its own). An empty text prints one blank page.
//
// Only valid UTF-8 reaches Pango: ill-formed bytes and NUL in a run become U+FFFD in the printer. A paragraph longer
// than kTextPrintPieceBytes is laid out in pieces of at most that size. Font sizes are clamped to 1..1638 points, indents to
// the text area.
//
// The sessions (TextPrinter.cpp, part of platform) hold no Pango: they check the paper and hand the work to the
// printer installed in the program (PangoTextPrinter.cpp), which a program gets by linking the object library
// vellumax_textprint, or by loading a module that holds it for the jobs that print text (see
// InstallTextPrinter). In a program without it, Finish fails with "text cannot be printed by this program".

#include "textprint/StyledText.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct TextPrintLayout {
    double paperWidth = 612; // points, portrait
    double paperHeight = 792;
    double leftMargin = 72, rightMargin = 72, topMargin = 72, bottomMargin = 72;
    bool landscape = false;
    // The family of runs that name none.
    std::string defaultFamily = "Sans";
};

struct TextPrintResult {
    bool ok = false;
    int pages = 0;
    std::string error; // why it failed, for a message
    size_t largestPiece = 0; // bytes of the longest text handed to one Pango layout (at most kTextPrintPieceBytes)
    // By page number - 1, every page laid out (omitted ones too): true where no line of text was laid out, only
    // empty lines; such a page has nothing drawn on it.
    std::vector<bool> textlessPages;
};

class TextPrintJob;

// One PDF printed from one or more texts, each starting on a new page, written to `fd` from its current
// position (the caller owns the descriptor: it is neither closed nor synced). Pages listed in `omittedPages`
// (by page number - 1, counting every page the texts lay out) are laid out but neither drawn nor written: the
// same text printed again without its blank pages. Finish fails for a paper or margins that leave no text area
// (or a side beyond 14400 points), a failed write or a cairo error; `pages` counts the pages written.
class TextPrintSession {
public:
    TextPrintSession(const TextPrintLayout& layout, int fd, std::vector<bool> omittedPages = {});
    ~TextPrintSession();
    TextPrintSession(const TextPrintSession&) = delete;
    TextPrintSession& operator=(const TextPrintSession&) = delete;

    void Add(const StyledText& text);
    void AddPlainText(std::string_view text, const TextStyle& style);
    TextPrintResult Finish();

private:
    std::unique_ptr<TextPrintJob> m_Job; // null when the page is unusable, no printer is installed, or after Finish
    std::string m_Error;
};

// One text printed by a session of its own.
TextPrintResult PrintStyledTextToPdf(
    const StyledText& text, const TextPrintLayout& layout, int fd, std::vector<bool> omittedPages = {});

// Paragraph text is laid out in pieces of at most this many bytes. Pango's work on a line without a break
// opportunity grows with the square of the text it is given: the bound keeps a piece's work small, and every
// piece carries its last line on to the next, so the lines come out as one layout of the paragraph would make
// them. A paragraph no longer than this is one layout.
inline constexpr size_t kTextPrintPieceBytes = 4 * 1024;

// The page of a session, checked before the printer sees it: the paper's width and height in points (landscape
// already turned) and the text area within the margins (at least 1 x 1).
struct TextPrintPage {
    double width = 0, height = 0;
    double areaWidth = 0, areaHeight = 0;
};

// One session's printout inside the installed printer: texts added in order, then finished once.
class TextPrintJob {
public:
    virtual ~TextPrintJob() = default;
    // Each text after the first starts on a new page.
    virtual void Add(const StyledText& text) = 0;
    virtual void AddPlainText(std::string_view text, const TextStyle& style) = 0;
    virtual TextPrintResult Finish() = 0;
};

// Opens the printout of a session (see TextPrintSession for the arguments).
using TextPrinterOpen = std::unique_ptr<TextPrintJob> (*)(
    const TextPrintLayout& layout, const TextPrintPage& page, int fd, std::vector<bool> omittedPages);

// Installs the printer (null removes it); called once, before any session, by the printer's own start-up code.
void InstallTextPrinter(TextPrinterOpen open);
// Whether a printer is installed.
bool HasTextPrinter();
