/*
 * Checks a session's paper and margins, then hands the printing to a printer installed at run time
 * through one atomic function pointer. A session turns the paper for landscape and derives the
 * text area. If a check fails, or no printer is installed, the session keeps an error message
 * instead of a job. Add and AddPlainText then do nothing, and Finish returns that message. Finish
 * moves the job out, so a second Finish reports that the text was printed already.
 */
#include "textprint/TextPrinter.h"

#include <atomic>
#include <cmath>
#include <utility>

namespace {

constexpr double kMaxPaperSide = 14400; // points: PDF's largest page side

// Atomic so that a session on any thread reads the whole pointer that InstallTextPrinter stored;
// null means no printer.
std::atomic<TextPrinterOpen> g_Open{nullptr};

} // namespace

void InstallTextPrinter(TextPrinterOpen open)
{
    g_Open.store(open);
}

bool HasTextPrinter()
{
    return g_Open.load() != nullptr;
}

TextPrintSession::TextPrintSession(const TextPrintLayout& layout, int fd, std::vector<bool> omittedPages)
{
    TextPrintPage page;
    page.width = layout.paperWidth;
    page.height = layout.paperHeight;
    if (layout.landscape)
        std::swap(page.width, page.height);
    // For example, 612 by 792 points of paper with 72-point margins leaves a 468 by 648 point
    // area, or 648 by 468 once landscape swaps the sides.
    page.areaWidth = page.width - layout.leftMargin - layout.rightMargin;
    page.areaHeight = page.height - layout.topMargin - layout.bottomMargin;
    const bool finite = std::isfinite(page.width) && std::isfinite(page.height) && std::isfinite(layout.leftMargin) &&
        std::isfinite(layout.rightMargin) && std::isfinite(layout.topMargin) && std::isfinite(layout.bottomMargin);
    if (!finite || page.width <= 0 || page.height <= 0 || page.width > kMaxPaperSide || page.height > kMaxPaperSide) {
        m_Error = "the paper size is not usable";
        return;
    }
    // The area must be at least one point each way. The left and top margins must also not be
    // negative, since they place the area's corner on the page.
    if (!(page.areaWidth >= 1) || !(page.areaHeight >= 1) || layout.leftMargin < 0 || layout.topMargin < 0) {
        m_Error = "the margins leave no room for text";
        return;
    }
    const TextPrinterOpen open = g_Open.load();
    if (open == nullptr) {
        m_Error = "text cannot be printed by this program";
        return;
    }
    m_Job = open(layout, page, fd, std::move(omittedPages));
}

TextPrintSession::~TextPrintSession() = default;

void TextPrintSession::Add(const StyledText& text)
{
    if (m_Job)
        m_Job->Add(text);
}

void TextPrintSession::AddPlainText(std::string_view text, const TextStyle& style)
{
    if (m_Job)
        m_Job->AddPlainText(text, style);
}

TextPrintResult TextPrintSession::Finish()
{
    if (!m_Job) {
        TextPrintResult result;
        result.error = m_Error.empty() ? "the text was printed already" : m_Error;
        return result;
    }
    // Moved into a local first, so m_Job is null whatever the job's Finish does, and the job is
    // destroyed when this returns.
    const std::unique_ptr<TextPrintJob> job = std::move(m_Job);
    return job->Finish();
}

TextPrintResult PrintStyledTextToPdf(
    const StyledText& text, const TextPrintLayout& layout, int fd, std::vector<bool> omittedPages)
{
    TextPrintSession session(layout, fd, std::move(omittedPages));
    session.Add(text);
    return session.Finish();
}
