/*
 * Carries out one conversion of a page range the same way for every XPS driver, which supplies
 * only its steps. Run resets the settings' results, resolves the range, refuses an output that is
 * the input, then calls Begin, walks the pages and calls End. Each step runs inside handlers that
 * turn XError and std::bad_alloc into messages. The outcome is then decided in a fixed order:
 * cancel, a failed end or abandoned output, no page converted, and a failed commit. Only past all
 * four is the output committed and failedPageCount set. Message keeps the last line so Fail can
 * fall back on it, and test hooks guarded by a mutex inject failures.
 */
#include "xps/XPSConversionRun.h"

#include "PlatformOutputFile.h"
#include "TestHooks.h"
#include "XError.h"
#include "XFont.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XProgressInfo.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <optional>

namespace {

#ifdef VELLUMAX_TEST_HOOKS
std::mutex g_HooksLock;
XPSConversionTestHooks g_Hooks;

// A copy is returned, so each page of a walk reads one consistent set of hooks even if a test
// changes them meanwhile.
XPSConversionTestHooks Hooks()
{
    std::lock_guard<std::mutex> lock(g_HooksLock);
    return g_Hooks;
}
#endif

} // namespace

std::string XPSConversionReason(int32_t code)
{
    const char* words = nullptr;
    switch (code) {
    case XErrorCodes::kZipPartMissing: words = "a part the page needs is missing"; break;
    case XErrorCodes::kZipPieceMissing: words = "a part lacks some of its pieces"; break;
    case XErrorCodes::kCannotOpen: words = "cannot open input"; break;
    case XErrorCodes::kZipInflateInit:
    case XErrorCodes::kZipInflate: words = "a part cannot be inflated"; break;
    case XErrorCodes::kZipMethod: words = "a part uses an unknown compression method"; break;
    case XErrorCodes::kZipLocalSignature: words = "a part's local header is damaged"; break;
    case XErrorCodes::kNotFixedPage: words = "Expected FixedPage element"; break;
    case XErrorCodes::kFixedPageNoWidth: words = "FixedPage missing required attribute: Width"; break;
    case XErrorCodes::kFixedPageNoHeight: words = "FixedPage missing required attribute: Height"; break;
    case XErrorCodes::kPageIndex: words = "no such page"; break;
    case XErrorCodes::kCannotOpenOutput: words = "cannot open the output file"; break;
    case XErrorCodes::kZipEndSignature: words = "not a ZIP package"; break;
    case XErrorCodes::kZip64LocatorMissing:
    case XErrorCodes::kZipDamaged:
    case XErrorCodes::kZip64EndSignature: words = "the ZIP directory is damaged"; break;
    case XErrorCodes::kNoDocumentSequence: words = "cannot find fixed document sequence start part"; break;
    case XErrorCodes::kNoMemory: words = "out of memory"; break;
    default: break;
    }
    // A code with no words of its own still gets its number, as "error (code n)".
    return std::string(words ? words : "error") + " (code " + std::to_string(code) + ")";
}

XPSConversionRun::XPSConversionRun(XPSDocument* document, std::string what)
    : m_Document(document), m_What(std::move(what))
{
    // Dropping the cache here and in the destructor keeps fonts cached by other runs out of this
    // one, and this run's fonts out of later ones.
    m_Document->DropFontCache();
    // The cursor starts at the head of the document's link targets, and drivers advance it through
    // LinkTargetCursor.
    m_Cursor = m_Document->linkTargets.get();
}

XPSConversionRun::~XPSConversionRun()
{
    m_Document->DropFontCache();
    // A driver fills the slot through FontLibrarySlot, so it is released only when it was set.
    if (m_FontLibrary)
        XFontLibrary::Release(m_FontLibrary);
}

VellumaxConversionSettings* XPSConversionRun::Settings() const
{
    return m_Document->settings;
}

bool XPSConversionRun::Cancelled() const
{
    return m_Cancelled || XProgressCancelled(m_Document->progress);
}

void XPSConversionRun::Message(const std::string& text) const
{
    std::fprintf(stderr, "%s: %s\n", m_What.c_str(), text.c_str());
    // m_LastMessage is mutable so this const method can keep the latest line for Fail's fallback.
    m_LastMessage = text;
}

void XPSConversionRun::ReportPageFailure(int64_t index, const std::string& reason)
{
    const std::string line = "page " + std::to_string(index + 1) + " could not be converted: " + reason;
    // Only the first page failure is kept; it later becomes failureReason when the output is
    // committed or no page converted.
    if (m_FirstPageFailure.empty())
        m_FirstPageFailure = line;
    Message(line);
}

void XPSConversionRun::AbandonOutput(const std::string& why)
{
    // Only the first abandon prints and records its reason; later calls leave the flag set and say
    // nothing.
    if (!m_Abandoned) {
        Message(why + "; nothing is written");
        m_AbandonReason = why;
    }
    m_Abandoned = true;
}

bool XPSConversionRun::Fail(const std::string& reason)
{
    // Dropping the output file before committing leaves the destination as it was.
    DiscardOutput();
    if (VellumaxConversionSettings* settings = Settings()) {
        settings->failedPageCount = 0;
        // The reason is taken in order of preference: the one given, then the last message, then
        // "failed".
        settings->failureReason = !reason.empty() ? reason : (!m_LastMessage.empty() ? m_LastMessage : "failed");
    }
    return false;
}

PlatformOutputFile* XPSConversionRun::OpenOutputFile(const std::filesystem::path& destination, int32_t code)
{
    // A second call returns the file already open, whatever destination it names.
    if (m_Output)
        return m_Output.get();
    auto output = std::make_unique<PlatformOutputFile>(destination);
    if (!output->IsOpen()) {
        Message("cannot write " + destination.string() + ": " + output->ErrorText() +
            (code != 0 ? " (code " + std::to_string(code) + ")" : std::string()));
        return nullptr;
    }
    m_Output = std::move(output);
    return m_Output.get();
}

void XPSConversionRun::OptionalStep(const std::string& what, const std::function<void()>& step)
{
    // Only XError and std::bad_alloc are absorbed; any other exception leaves the step and reaches
    // the caller.
    try {
        step();
    } catch (const XError& e) {
        Message(what + " is left out: " + XPSConversionReason(e.code));
    } catch (const std::bad_alloc&) {
        Message(what + " is left out: out of memory");
    }
}

void XPSConversionRun::DiscardOutput()
{
    m_Output.reset();
}

void XPSConversionRun::FailPage(XPSConversionSteps& steps, XPSPage* page, int64_t index, const std::string& reason)
{
    // An empty reason means the driver already reported the page; it is still counted as failed.
    if (!reason.empty())
        ReportPageFailure(index, reason);
    ++m_Failed;
    try {
        // A page that cannot be kept leaves the output incomplete, so the whole output is
        // abandoned and the walk stops.
        steps.KeepFailedPage(*this, page, index);
    } catch (const XError& e) {
        AbandonOutput("page " + std::to_string(index + 1) + " could not be kept: " + XPSConversionReason(e.code));
    } catch (const std::bad_alloc&) {
        AbandonOutput("page " + std::to_string(index + 1) + " could not be kept: out of memory");
    }
}

bool XPSConversionRun::WalkPages(XPSConversionSteps& steps)
{
    const int64_t count = m_Document->pageCount;
    // The walk starts at index 0, not the range's first page, so earlier pages still report
    // progress. With range 3..5, indices 0 and 1 only report, and indices 2 to 4 are drawn.
    for (int64_t i = 0; i < count && i < m_Range.last && !m_Abandoned; ++i) {
        if (steps.StopsOnCancel() && XProgressCancelled(m_Document->progress)) {
            m_Cancelled = true;
            break;
        }
        if (i < m_Range.first - 1) {
            ReportPageProgress(m_Document, i);
            continue;
        }
        ++m_Asked;
        XPSPage* page = nullptr;
        std::optional<std::string> failure;
        try {
            // page stays null when PageAt throws, and KeepFailedPage then receives null.
            page = m_Document->PageAt(static_cast<int32_t>(i));
#ifdef VELLUMAX_TEST_HOOKS
            const XPSConversionTestHooks hooks = Hooks();
            if (hooks.failPage == i && !hooks.failWhileDrawing)
                throw XError(hooks.failCode);
#endif
            page->Load();
            m_Document->currentPage = page;
            bool drawn = steps.DrawPage(*this, page, i);
#ifdef VELLUMAX_TEST_HOOKS
            if (hooks.breakOutputAfterPage == i)
                steps.BreakOutputForTesting();
            if (hooks.failPage == i && hooks.failWhileDrawing)
                throw XError(hooks.failCode);
#endif
            if (drawn)
                ++m_Converted;
            else
                failure = std::string(); // the driver said why
        } catch (const XError& e) {
            failure = XPSConversionReason(e.code);
        } catch (const std::bad_alloc&) {
            failure = "out of memory";
        }
        if (failure)
            FailPage(steps, page, i, *failure);
        // Progress is reported for failed pages as well as converted ones.
        ReportPageProgress(m_Document, i);
    }
    return !m_Abandoned;
}

bool XPSConversionRun::Run(XPSConversionSteps& steps)
{
    VellumaxConversionSettings* settings = Settings();
    if (settings) {
        settings->failedPageCount = 0;
        settings->failureReason.clear();
    }
    // Pages are counted only after the range is fixed and written back, so later steps see the
    // range used.
    m_Range = ResolvePageRange(settings, m_Document->pageCount);

    // The input is never the output: refused before anything is opened for writing.
    if (settings && !settings->destinationURL.empty() &&
        PlatformSameFile(
            m_Document->sourceURL.empty() ? settings->sourceURL : m_Document->sourceURL, settings->destinationURL)) {
        Message(
            "the output " + settings->destinationURL.string() + " is the input document itself; nothing is written");
        return Fail("the output is the input document itself");
    }

    bool begun = false;
    try {
        begun = steps.Begin(*this);
    } catch (const XError& e) {
        Message("cannot start: " + XPSConversionReason(e.code));
    } catch (const std::bad_alloc&) {
        Message("cannot start: out of memory");
    }
    if (!begun)
        return Fail(std::string());

    WalkPages(steps);
    // A driver whose steps do not stop on cancel walks every page without setting m_Cancelled, so
    // the cancel is checked again here.
    if (XProgressCancelled(m_Document->progress))
        m_Cancelled = true;

    bool ended = false;
    try {
        // End runs even after a cancel or abandon, so the driver can close its document-wide
        // parts.
        ended = steps.End(*this);
    } catch (const XError& e) {
        Message("cannot finish: " + XPSConversionReason(e.code));
    } catch (const std::bad_alloc&) {
        Message("cannot finish: out of memory");
    }
    // A cancelled document commits nothing, whatever its pages did.
    if (m_Cancelled) {
        Message("cancelled; nothing is written");
        return Fail("the conversion was cancelled");
    }
    if (!ended || m_Abandoned)
        return Fail(m_AbandonReason);
    // An empty range (nothing asked) does not count as all pages failed and goes on to commit.
    if (m_Asked > 0 && m_Converted == 0) {
        Message("no page of the range could be converted; nothing is written");
        return Fail(m_FirstPageFailure);
    }
    // Only a driver that opened an output through the run has anything to commit here.
    if (m_Output && !m_Output->Commit(PlatformOutputFile::Replace)) {
        const std::string why = "cannot write " + m_Output->Destination().string() + ": " + m_Output->ErrorText();
        Message(why);
        return Fail(why);
    }
    if (settings) {
        settings->failedPageCount = m_Failed;
        if (m_Failed > 0)
            settings->failureReason = m_FirstPageFailure.empty() ? m_LastMessage : m_FirstPageFailure;
    }
    // Partial success commits the output yet still returns false, with failedPageCount above 0.
    return m_Failed == 0;
}

#ifdef VELLUMAX_TEST_HOOKS
void SetXPSConversionTestHooks(const XPSConversionTestHooks& hooks)
{
    std::lock_guard<std::mutex> lock(g_HooksLock);
    g_Hooks = hooks;
}
#endif
