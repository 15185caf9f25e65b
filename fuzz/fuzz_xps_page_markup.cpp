// One FixedPage part of a fixed package (holding a remote resource dictionary the page may name) is loaded and
// rendered on the recording device. Whatever the markup: no crash, hang or unbounded memory; a render that
// returns normally leaves every bracket balanced and passes only finite arguments (else abort). A thrown
// XError (missing part, -111, -191, ...) is an accepted end of the page.
#include "FuzzPageMarkupTemplate.h"
#include "RecordingDrawingContext.h"
#include "TestFonts.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XFont.h"
#include "XMemoryStream.h"
#include "XPSDocument.h"
#include "XPSGlyphs.h"
#include "XPSPage.h"
#include "XZipArchive.h"
#include "XpsBuilder.h"

#include <algorithm>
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
    RecordingDrawingContext recorder;
    recorder.colourComponents = [](XColorSpace* space) { return space ? space->m_Components : -1; };
    try {
        XPSPage* page = GetPageByIndex(&document, 0);
        // The holder's reference on the font library is dropped after the page, also on a throw.
        struct LibrarySlot {
            XFontLibrary* library = nullptr;
            ~LibrarySlot()
            {
                if (library)
                    XFontLibrary::Release(library);
            }
        } slot;
        XPSLinkTarget* cursor = document.linkTargets.get();
        page->Render(&recorder, &document.fontCache, nullptr, &slot.library, &document, &cursor);
    } catch (const XError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!recorder.Finish()) {
        std::fprintf(stderr, "%s", recorder.ViolationText().c_str());
        std::abort();
    }
    return 0;
}
