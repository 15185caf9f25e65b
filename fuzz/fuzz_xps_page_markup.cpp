// One FixedPage part of a fixed package (holding a remote resource dictionary the page may name) is loaded and
// rendered on the recording device. Whatever the markup: no crash, hang or unbounded memory; a render that
// returns normally leaves every bracket balanced and passes only finite arguments (else abort). A thrown
// XError (missing part, -111, -191, ...) is an accepted end of the page.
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
#include <cstdlib>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxInput = 256 * 1024;
const char* const kPageName = "/Documents/1/Pages/1.fpage";

// A small font (Cantarell, 100 KB: the package is rebuilt for every input) as a plain font part and as an
// obfuscated one (the XOR with the name's GUID is its own inverse).
void AddFontParts(XpsBuilder& builder)
{
    const std::vector<uint8_t> font = TestFonts::ReadFile(TestFonts::CantarellRegular());
    builder.AddRawPart("/Resources/Fonts/Cantarell-Regular.otf", std::string(font.begin(), font.end()));
    XPSPart part("/Resources/Fonts/0B6B7C55-2D10-4F5A-8C3B-6E2A1F0D9E44.odttf", int64_t(font.size()));
    std::copy(font.begin(), font.end(), part.data.get());
    DeobfuscateFont(&part);
    builder.AddRawPart(part.name, std::string(reinterpret_cast<const char*>(part.data.get()), font.size()));
}

XpsBuilder MakeBuilder()
{
    XpsBuilder builder;
    builder.DefaultOptions().method = 0; // stored: the package is rebuilt for every input
    XpsBuilder::Document& document = builder.AddDocument();
    XpsBuilder::Page& page = builder.AddPage(document, "");
    page.linkTargets = {"target1", "target2"};
    builder.AddRawPart("/Resources/dict.xaml",
                       R"(<ResourceDictionary><SolidColorBrush x:Key="r" Color="#FF0000"/>
                          <PathGeometry x:Key="g" Figures="M0,0 L10,0 L10,10 Z"/>
                          <MatrixTransform x:Key="m" Matrix="2,0,0,2,1,1"/>
                          <ImageBrush x:Key="img" ImageSource="pic.png"/></ResourceDictionary>)");
    builder.AddRawPart("/Resources/cycle.xaml", R"(<ResourceDictionary Source="cycle.xaml"/>)");
    AddFontParts(builder);
    return builder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    static XpsBuilder builder = MakeBuilder();
    builder.Override(kPageName, std::string(reinterpret_cast<const char*>(data), size));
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
