// One FixedPage part of the page-markup template is loaded and rendered through the raster road of the page
// interpreter into pixels (RenderToPixmap at resolution 24, the software rasteriser). Whatever the markup: no
// crash, hang or unbounded memory; a thrown XError is an accepted end of the page. Pages whose map would be
// larger than a few million pixels are not drawn (their size is the pixel map's own limit, tested elsewhere).
#include "FuzzPageMarkupTemplate.h"

#include "xps/XPSPagesToJPEG.h"

#include "raster/XMDrawingContext.h"

#include "XError.h"
#include "XFont.h"
#include "XMemoryStream.h"
#include "XPSDocument.h"
#include "XPSPage.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace {

constexpr size_t kMaxInput = 256 * 1024;
constexpr double kResolution = 24;
constexpr double kMaxPixels = 4.0 * 1024 * 1024;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    XSetRasterLayerByteLimit(64u << 20);
    return 0;
}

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
    document.SetResolution(kResolution);
    XFontLibrary* library = nullptr;
    try {
        XPSPage* page = GetPageByIndex(&document, 0);
        const double scale = kResolution / 96;
        if (double(page->width) * scale * double(page->height) * scale <= kMaxPixels) {
            XPSLinkTarget* cursor = document.linkTargets.get();
            RenderToPixmap(page, &document.fontCache, nullptr, &library, &document, &cursor, 0, 0, 1, false);
        }
    } catch (const XError&) {
    } catch (const std::bad_alloc&) {}
    if (library)
        XFontLibrary::Release(library);
    return 0;
}
