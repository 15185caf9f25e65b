// One FixedPage part of a fixed package (holding a remote resource dictionary the page may name) is loaded and
// rendered on the recording device. Whatever the markup: no crash, hang or unbounded memory; a render that
// returns normally leaves every bracket balanced and passes only finite arguments (else abort). A thrown
// XError (missing part, -111, -191, ...) is an accepted end of the page.
#include "RecordingDrawingContext.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XMemoryStream.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XpsBuilder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <new>
#include <string>

namespace {

constexpr size_t kMaxInput = 256 * 1024;
const char* const kPageName = "/Documents/1/Pages/1.fpage";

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
        XFontLibrary* fontLibrary = nullptr;
        XPSLinkTarget* cursor = document.linkTargets.get();
        page->Render(&recorder, &document.fontCache, nullptr, &fontLibrary, &document, &cursor);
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
