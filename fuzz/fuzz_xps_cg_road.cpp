// One FixedPage part of the page-markup template is loaded and rendered through the CoreGraphics back-end onto
// a PDF context of the CoreGraphics-shaped layer over memory. Whatever the markup: no crash, hang or unbounded
// memory; cairo stays in success (the layer lets nothing non-finite, singular or refused through), and a render
// that returns normally leaves the layer's save depth and the back-end's layer stack where they started (else
// abort). A thrown XError is an accepted end of the page.
#include "FuzzPageMarkupTemplate.h"

#include "cg/CGContext.h"
#include "cg/XCGDrawingContext.h"

#include "XError.h"
#include "XFont.h"
#include "XMemoryStream.h"
#include "XPSDocument.h"
#include "XPSPage.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxInput = 256 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    static XpsBuilder builder = PageMarkupTemplate::MakeBuilder();
    builder.Override(PageMarkupTemplate::kPageName, std::string(reinterpret_cast<const char*>(data), size));
    const std::string bytes = builder.bytes();

    XPSDocument document;
    if (!document.OpenStream(new XMemoryStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())))
        return 0;
    std::vector<uint8_t> pdf;
    bool threw = false;
    int32_t startDepth = 0;
    cg::CGHandle<cg::CGContext> context;
    {
        XFontLibrary* library = nullptr;
        try {
            XPSPage* page = GetPageByIndex(&document, 0);
            const double width = page->width > 0 ? page->width : 100;
            const double height = page->height > 0 ? page->height : 100;
            const cg::CGRect box{{0, 0}, {width, height}};
            context.reset(cg::CGPDFContextCreateInMemory(&box, &pdf));
            if (!context)
                return 0;
            cg::CGPDFContextBeginPage(context.get(), &box);
            startDepth = cg::CGContextGetSaveDepth(context.get());
            XCGDrawingContext device(context.get());
            device.SetPageSize(width, height);
            try {
                XPSLinkTarget* cursor = document.linkTargets.get();
                page->Render(&device, &document.fontCache, nullptr, &library, &document, &cursor);
            } catch (const XError&) {
                threw = true;
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            if (!threw && (cg::CGContextGetSaveDepth(context.get()) != startDepth || device.m_LayerTop != -1)) {
                std::fprintf(stderr, "unbalanced: save depth %d (started at %d), layer top %d\n",
                    cg::CGContextGetSaveDepth(context.get()), startDepth, device.m_LayerTop);
                std::abort();
            }
            device.AbortPage();
        } catch (const XError&) {
            threw = true;
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        if (library)
            XFontLibrary::Release(library);
    }
    if (!context)
        return 0;
    if (!cg::CGContextStatusIsSuccess(context.get())) {
        std::fprintf(stderr, "cairo left success while drawing\n");
        std::abort();
    }
    cg::CGPDFContextEndPage(context.get());
    if (!cg::CGPDFContextClose(context.get())) {
        std::fprintf(stderr, "the PDF could not be finished\n");
        std::abort();
    }
    return 0;
}
