#include "xps/XPSToPDFCoreGraphicsDriver.h"

#include "xps/VellumaxConversionSettings.h"
#include "xps/XPSConversionRun.h"

#include "PlatformKeptMemory.h"
#include "PlatformOutputFile.h"
#include "cairo/PdfDocumentStructure.h"
#include "cg/CGContext.h"
#include "cg/XCGDrawingContext.h"

#include "XError.h"
#include "XFont.h"
#include "XMLNode.h"
#include "XPSDecodedImageCache.h"
#include "XPSDocument.h"
#include "XPSPage.h"

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_set>
#include <utility>

using namespace cg;

namespace {

// This road converts every page: the settings' page range is neither used nor written back.
class EveryPage {
public:
    explicit EveryPage(VellumaxConversionSettings* settings) : m_Settings(settings)
    {
        if (!m_Settings)
            return;
        m_Kind = m_Settings->pageRangeKind;
        m_Start = m_Settings->startPage;
        m_End = m_Settings->endPage;
        m_Settings->pageRangeKind = PageRangeAll;
    }
    ~EveryPage()
    {
        if (!m_Settings)
            return;
        m_Settings->pageRangeKind = m_Kind;
        m_Settings->startPage = m_Start;
        m_Settings->endPage = m_End;
    }
    EveryPage(const EveryPage&) = delete;
    EveryPage& operator=(const EveryPage&) = delete;

private:
    VellumaxConversionSettings* m_Settings;
    decltype(VellumaxConversionSettings::pageRangeKind) m_Kind{};
    decltype(VellumaxConversionSettings::startPage) m_Start{};
    decltype(VellumaxConversionSettings::endPage) m_End{};
};

// The CoreGraphics road's part of a conversion run: one PDF context made with the first page that has a size,
// every page begun with its own box and ended (a failed one as far as it was drawn, one that failed to load
// blank in the size the page list gives it), then the context closed.
class CGSteps final : public XPSConversionSteps {
public:
    explicit CGSteps(std::filesystem::path destination) : m_Destination(std::move(destination)) {}
    ~CGSteps() override
    {
        m_Device.reset();
        m_PDF.reset();
    }

    bool Begin(XPSConversionRun& run) override;
    bool DrawPage(XPSConversionRun& run, XPSPage* page, int64_t index) override;
    void KeepFailedPage(XPSConversionRun& run, XPSPage* page, int64_t index) override;
    bool End(XPSConversionRun& run) override;
    // The renderer stops drawing at a cancel; the remaining pages are ended empty.
    bool StopsOnCancel() const override { return false; }

private:
    // The page's box in points, when the page has a usable size.
    bool PageBox(const XPSPage* page, CGRect* box) const;
    bool MakeContext(XPSConversionRun& run, const CGRect& box);
    void BeginPage(const CGRect& box);
    void EndPage(XPSPage* page, int64_t index);

    std::filesystem::path m_Destination;
    XPSDocument* m_Document = nullptr;
    double m_Resolution = 96;
    CGHandle<CGContext> m_PDF;
    std::unique_ptr<XCGDrawingContext> m_Device;
    bool m_PageOpen = false; // a page is begun on the context and not yet ended
    int64_t m_EndedIndex = -1; // the document index of the page ended last
};

bool CGSteps::Begin(XPSConversionRun& run)
{
    m_Document = run.Document();
    m_Resolution = m_Document->resolution;
    if (!std::isfinite(m_Resolution) || m_Resolution <= 0) {
        run.Message("resolution " + std::to_string(m_Resolution) + " is not usable; nothing is written");
        return false;
    }
    // Colour images are decoded in the layer's byte order (blue first): the same samples as device RGB, so
    // that an image drawn at alpha 1 is made over the decoded pixels instead of over a copy of them.
    m_Document->imagesBlueFirst = true;
    return run.OpenOutputFile(m_Destination) != nullptr;
}

bool CGSteps::PageBox(const XPSPage* page, CGRect* box) const
{
    if (!page)
        return false;
    const double width = page->width * m_Resolution / 96;
    const double height = page->height * m_Resolution / 96;
    if (!(std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0))
        return false;
    *box = CGRect{{0, 0}, {width, height}};
    return true;
}

bool CGSteps::MakeContext(XPSConversionRun& run, const CGRect& box)
{
    if (m_Device)
        return true;
    PlatformOutputFile* output = run.OutputFile();
    const int fd = output ? ::dup(output->Fd()) : -1;
    if (fd < 0) {
        run.AbandonOutput("cannot write the PDF file");
        return false;
    }
    m_PDF.reset(CGPDFContextCreateWithURL(fd, &box, nullptr));
    if (!m_PDF) {
        run.AbandonOutput("cannot make the PDF context");
        return false;
    }
    m_Device = std::make_unique<XCGDrawingContext>(m_PDF.get());
    m_Device->SetImageOptions(PDFImageCompressionNone, m_Device->imageQuality);
    return true;
}

void CGSteps::BeginPage(const CGRect& box)
{
    CGPDFContextBeginPage(m_PDF.get(), &box);
    m_Device->SetPageSize(box.size.width, box.size.height);
    m_PageOpen = true;
}

void CGSteps::EndPage(XPSPage* page, int64_t index)
{
    // Images of the page before that this one did not draw need not be in memory while it is written.
    m_Device->DropImagesNotDrawn();
    CGPDFContextEndPage(m_PDF.get());
    m_PageOpen = false;
    m_EndedIndex = index;
    // The page is in the file now: its parsed markup need not stay in memory.
    if (page)
        page->tree.reset();
}

bool CGSteps::DrawPage(XPSConversionRun& run, XPSPage* page, int64_t index)
{
    CGRect box{};
    if (!PageBox(page, &box)) {
        run.ReportPageFailure(index, "it has no usable size and is left out");
        return false;
    }
    if (!MakeContext(run, box))
        return false;
    // Images kept from the page before that this page cannot draw go before it decodes its own, and so does
    // the memory kept for reuse (freed pixel buffers above all): the page decodes its images afresh, and a kept
    // buffer it cannot use would only add to the memory that writing the page takes.
    std::unordered_set<std::string> keys;
    try {
        if (page->ImageNameKeys(&keys))
            m_Device->DropImagesExcept(
                [&keys](std::string_view name) { return keys.count(XPSPage::ImageNameKey(name)) != 0; });
    } catch (const std::bad_alloc&) {
        // Kept, as when the page's images are not known.
    }
    PlatformReleaseKeptMemory();
    BeginPage(box);
    XPSPageImageScope images(m_Document->imageCache.get());
    // Each element's markup goes as soon as it is drawn, as on the cairo road.
    page->RenderOnce(m_Device.get(), &m_Document->fontCache, run.FontLibrarySlot(), m_Document, run.LinkTargetCursor());
    EndPage(page, index);
    return true;
}

void CGSteps::KeepFailedPage(XPSConversionRun& run, XPSPage* page, int64_t index)
{
    if (m_EndedIndex == index || run.OutputAbandoned())
        return; // it failed after it was ended whole, or nothing more is written
    if (!m_PageOpen) {
        // A page that failed before it was begun: blank, in the size the page list gives it; left out without one.
        CGRect box{};
        if (!PageBox(page, &box) || !MakeContext(run, box))
            return;
        BeginPage(box);
    }
    m_Device->AbortPage();
    EndPage(page, index);
}

bool CGSteps::End(XPSConversionRun& run)
{
    m_Device.reset();
    if (!m_PDF) {
        run.DiscardOutput();
        if (!run.OutputAbandoned())
            run.Message("no page has a usable size; nothing is written");
        return false;
    }
    const bool ok = CGPDFContextClose(m_PDF.get());
    m_PDF.reset();
    // Every font handle of the conversion is released by now.
    reset_font_caches();
    if (!ok)
        run.AbandonOutput("the PDF could not be written completely");
    return ok;
}

} // namespace

bool ConvertToPDFWithCoreGraphics(XPSDocument* document, const std::filesystem::path& destination)
{
    if (!document)
        return false;
    EveryPage everyPage(document->settings);
    XPSConversionRun run(document, "PDF conversion");
    CGSteps steps(destination);
    return run.Run(steps);
}
