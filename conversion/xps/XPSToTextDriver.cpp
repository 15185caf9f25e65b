/*
 * Writes the document's text to the destination file as the text step set of an XPSConversionRun.
 * Begin opens the run's output, wraps a duplicate of its descriptor in a stream and writes the
 * byte-order mark. DrawPage extracts each page into an XTextPage through a text extraction context
 * and appends its text at once, and KeepFailedPage appends whatever a failed page had collected.
 * One style list serves every page, and any failed write abandons the output through the run.
 */
#include "xps/XPSToTextDriver.h"

#include "xps/VellumaxConversionSettings.h"
#include "xps/XPSConversionRun.h"

#include "text/XTextExtractionContext.h"
#include "text/XTextPage.h"

#include "PlatformOutputFile.h"
#include "XBuffer.h"
#include "XError.h"
#include "XFont.h"
#include "XOutputStream.h"
#include "XPSDecodedImageCache.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XProgressInfo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// The text road's part of a conversion run: the byte-order mark, then each page's text laid out and appended
// (a failed page with what was collected before the failure), every write checked.
class TextSteps final : public XPSConversionSteps {
public:
    bool Begin(XPSConversionRun& run) override
    {
        VellumaxConversionSettings* settings = run.Settings();
        m_Utf16 = settings->outputKind == ConversionOutputTextUTF16;
        m_Path = settings->destinationURL.string();
        PlatformOutputFile* output = run.OpenOutputFile(settings->destinationURL, XErrorCodes::kCannotOpenOutput);
        if (!output)
            return false;
        // The stream writes a copy of the output's descriptor and closes it; the run commits the file.
        const int fd = ::dup(output->Fd());
        // A failed dup leaves nothing to close. A failed fdopen leaves the duplicate open, so it
        // is closed before the throw.
        FILE* file = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
        if (!file) {
            if (fd >= 0)
                ::close(fd);
            throw XError(XErrorCodes::kCannotOpenOutput);
        }
        m_Stream = std::make_unique<XOutputFileStream>(file);
        static const uint8_t kUTF8Mark[] = {0xEF, 0xBB, 0xBF};
        static const uint8_t kUTF16Mark[] = {0xFF, 0xFE};
        // The mark is the first write, and a failure here abandons the output just as any later
        // write would.
        if (m_Utf16)
            Put(run, kUTF16Mark, 2);
        else
            Put(run, kUTF8Mark, 3);
        return true;
    }

    bool DrawPage(XPSConversionRun& run, XPSPage* page, int64_t index) override
    {
        XPSDocument* document = run.Document();
        // Each document page gets a fresh text page sized to that page's bounds; the index is
        // narrowed to int32_t for the lookup.
        m_TextPage = std::make_unique<XTextPage>(document->GetPageBoundsByIndex(static_cast<int32_t>(index)));
        {
            // The braces end the image scope and the extraction context before the collected text
            // is laid out and written.
            XPSPageImageScope images(document->imageCache.get());
            XTextExtractionContext context(&m_Styles, m_TextPage.get(), nullptr);
            page->RenderOnce(&context, &document->fontCache, run.FontLibrarySlot(), document, run.LinkTargetCursor());
        }
        WriteText(run);
        return true;
    }

    void KeepFailedPage(XPSConversionRun& run, XPSPage*, int64_t) override
    {
        // What was collected before the failure.
        if (m_TextPage)
            WriteText(run);
    }

    bool End(XPSConversionRun& run) override
    {
        m_TextPage.reset();
        // Close returns 0 on success. A failure is reported only when nothing has already
        // abandoned the output, so the first message stands.
        const bool closed = m_Stream->Close() == 0;
        m_Stream.reset();
        if (!closed && !run.OutputAbandoned())
            run.AbandonOutput("writing " + m_Path + " failed: " + std::strerror(errno));
        return closed;
    }

#ifdef VELLUMAX_TEST_HOOKS
    void BreakOutputForTesting() override
    {
        m_Broken = true;
    }
#endif

private:
    // Every write goes through here. A short write, or the broken flag set by the test hook,
    // abandons the output; errno's text is added only for a real write failure.
    void Put(XPSConversionRun& run, const void* bytes, int64_t length)
    {
        if (m_Broken || m_Stream->Write(bytes, length) != length)
            run.AbandonOutput("writing " + m_Path + " failed" +
                (m_Broken ? std::string() : ": " + std::string(std::strerror(errno))));
    }

    void WriteText(XPSConversionRun& run)
    {
        // The page is moved out of m_TextPage, so a failure inside PostProcess or CopyText leaves
        // nothing for KeepFailedPage and no page is written twice.
        std::unique_ptr<XTextPage> textPage = std::move(m_TextPage);
        textPage->PostProcess();
        XBuffer* buffer = textPage->CopyText(m_Utf16);
        // A null buffer writes nothing for the page; a buffer that was written is then released.
        if (buffer != nullptr) {
            Put(run, buffer->data, static_cast<int64_t>(buffer->length));
            buffer->Release();
        }
    }

    bool m_Utf16 = false;
    bool m_Broken = false;
    std::string m_Path;
    std::unique_ptr<XOutputFileStream> m_Stream;
    XTextStyleList m_Styles; // one for the whole document, shared by its pages
    std::unique_ptr<XTextPage> m_TextPage; // the page being converted
};

} // namespace

// A missing document or missing settings returns false before any run or output exists.
bool ConvertDocumentToText(XPSDocument* document)
{
    if (document == nullptr || document->settings == nullptr)
        return false;
    XPSConversionRun run(document, "text conversion");
    TextSteps steps;
    return run.Run(steps);
}
