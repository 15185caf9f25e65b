#pragma once

// One conversion of an XPS document's page range, as every XPS driver makes it. A driver hands the run only
// its begin and end steps and its page body (XPSConversionSteps); the run does the rest the same way for all:
//
// - drops the document's font cache on entry and exit and owns the font-library slot and the LinkTarget cursor;
// - resolves the page range (written back into the settings), walks the pages with progress and, where the
//   driver asks, a cancel test before each page;
// - refuses, before anything is opened for writing, a destination that is the input file itself;
// - catches XError and std::bad_alloc: in Begin they fail the document as a whole; in a page they fail that
//   page only (one line on standard error naming the 1-based page and the reason), which the driver keeps as
//   far as it was drawn, and the walk goes on with the next page;
// - owns the output file (PlatformOutputFile) a driver opens through it, and commits it (Replace) only when the
//   output was written completely, at least one page of the range was converted without failure and the
//   conversion was not cancelled. Otherwise nothing is committed: the temporary file goes and an existing
//   destination stays as it was. A driver whose output is a set of files removes them itself after a cancel.
//
// The settings receive failedPageCount (the pages that failed when the output was committed, else 0) and
// failureReason (the line that said why the document or its first failed page failed; empty on success).

#include "xps/VellumaxConversionSettings.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class PlatformOutputFile;
class XPSDocument;
class XPSPage;
struct XFontLibrary;
struct XPSLinkTarget;
class XPSConversionRun;

// A driver's part of a run. Each step may throw XError or std::bad_alloc; the run catches them.
class XPSConversionSteps {
public:
    virtual ~XPSConversionSteps() = default;

    // Before the first page (the range is resolved): checks and the output. False, after its own message, fails
    // the document as a whole.
    virtual bool Begin(XPSConversionRun& run) = 0;
    // Draws the loaded page `page` (0-based document index `index`). False, after run.ReportPageFailure, when
    // the page could not be converted though nothing was thrown.
    virtual bool DrawPage(XPSConversionRun& run, XPSPage* page, int64_t index) = 0;
    // After the page `index` failed (while loading or drawing): keeps it as far as it was drawn. `page` is the
    // document's page, loaded or not.
    virtual void KeepFailedPage(XPSConversionRun& run, XPSPage* page, int64_t index) = 0;
    // After the walk (also after a cancel): the document-wide parts and the end of the output. False when the
    // output could not be written completely (after a message).
    virtual bool End(XPSConversionRun& run) = 0;
    // Whether the walk stops at a cancel before each page. A driver that returns false goes through every page
    // of the range (the renderer then draws nothing).
    virtual bool StopsOnCancel() const { return true; }
#ifdef VELLUMAX_TEST_HOOKS
    // Puts the driver's output into the error state a failing write would leave (the run's test hook).
    virtual void BreakOutputForTesting() {}
#endif
};

class XPSConversionRun {
public:
    // `what` names the conversion in messages ("PDF conversion", "text conversion", "image extraction").
    XPSConversionRun(XPSDocument* document, std::string what);
    ~XPSConversionRun();
    XPSConversionRun(const XPSConversionRun&) = delete;
    XPSConversionRun& operator=(const XPSConversionRun&) = delete;

    // Runs the steps over the range. True when the document was converted without any failure; false when it
    // failed as a whole or was cancelled (nothing committed) or when pages failed (failedPageCount > 0, output
    // committed).
    bool Run(XPSConversionSteps& steps);

    XPSDocument* Document() const { return m_Document; }
    VellumaxConversionSettings* Settings() const;
    const XPSPageRange& Range() const { return m_Range; }
    XFontLibrary** FontLibrarySlot() { return &m_FontLibrary; }
    XPSLinkTarget** LinkTargetCursor() { return &m_Cursor; }
    // Whether a cancel was seen (by the run or by the renderer).
    bool Cancelled() const;

    // Opens the output file for `destination` (one per run). Null, after a message, when it cannot be made; a
    // non-zero `code` is the driver's code for that failure, named in the message.
    PlatformOutputFile* OpenOutputFile(const std::filesystem::path& destination, int32_t code = 0);
    PlatformOutputFile* OutputFile() const { return m_Output.get(); }
    // Removes the output file: the run made nothing to commit (a range without pages).
    void DiscardOutput();

    // One line on standard error: "<what>: page <index + 1> could not be converted: <reason>".
    void ReportPageFailure(int64_t index, const std::string& reason);
    // One line on standard error: "<what>: <text>".
    void Message(const std::string& text) const;
    // Runs a document-wide step whose failure only leaves `what` out of the output (one line saying so).
    void OptionalStep(const std::string& what, const std::function<void()>& step);
    // The output cannot be completed (a write failed): the walk ends and nothing is committed.
    void AbandonOutput(const std::string& why);
    bool OutputAbandoned() const { return m_Abandoned; }

private:
    bool WalkPages(XPSConversionSteps& steps);
    // Ends a run that commits nothing: `reason` (or, when empty, the last message) goes to failureReason.
    bool Fail(const std::string& reason);
    void FailPage(XPSConversionSteps& steps, XPSPage* page, int64_t index, const std::string& reason);

    XPSDocument* m_Document;
    std::string m_What;
    XPSPageRange m_Range;
    XFontLibrary* m_FontLibrary = nullptr;
    XPSLinkTarget* m_Cursor = nullptr;
    std::unique_ptr<PlatformOutputFile> m_Output;
    bool m_Abandoned = false;
    std::string m_AbandonReason;
    mutable std::string m_LastMessage;
    std::string m_FirstPageFailure; // "page N could not be converted: reason"

    bool m_Cancelled = false;
    int64_t m_Asked = 0; // pages of the range the walk reached
    int64_t m_Converted = 0; // of them, converted without failure
    int64_t m_Failed = 0;
};

// The reason for a failure code, for messages: "<words> (code <n>)", or "error (code <n>)" for a code without
// words of its own.
std::string XPSConversionReason(int32_t code);

#ifdef VELLUMAX_TEST_HOOKS
// Test hooks of every run (pageIndex -1: off).
struct XPSConversionTestHooks {
    int64_t failPage = -1; // 0-based document page that throws XError(failCode) ...
    int32_t failCode = -999;
    bool failWhileDrawing = false; // ... after the driver drew it (else when it is loaded)
    int64_t breakOutputAfterPage = -1; // after this page is drawn the driver's output breaks
};
void SetXPSConversionTestHooks(const XPSConversionTestHooks& hooks);
#endif
