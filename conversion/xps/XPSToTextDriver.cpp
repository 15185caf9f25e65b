#include "xps/XPSToTextDriver.h"

#include "xps/VellumaxConversionSettings.h"

#include "text/XTextExtractionContext.h"
#include "text/XTextPage.h"

#include "XBuffer.h"
#include "XError.h"
#include "XFont.h"
#include "XOutputStream.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XProgressInfo.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace {

void DropDocumentFontCache(XPSDocument* document)
{
    delete document->fontCache;
    document->fontCache = nullptr;
}

} // namespace

bool ConvertDocumentToText(XPSDocument* document)
{
    if (document == nullptr || document->settings == nullptr)
        return false;
    VellumaxConversionSettings* settings = document->settings;
    const std::string path = settings->destinationURL.string();
    DropDocumentFontCache(document);
    const XPSPageRange range = ResolvePageRange(settings, document->pageCount);
    const bool utf16 = settings->outputKind == ConversionOutputTextUTF16;

    FILE* file = std::fopen(path.c_str(), "w+b");
    if (file == nullptr)
        throw XError(XErrorCodes::kCannotOpenOutput);
    auto stream = std::make_unique<XOutputFileStream>(file);
    bool writeFailed = false;
    static const uint8_t kUTF8Mark[] = {0xEF, 0xBB, 0xBF};
    static const uint8_t kUTF16Mark[] = {0xFF, 0xFE};
    if (utf16)
        writeFailed = stream->Write(kUTF16Mark, 2) != 2;
    else
        writeFailed = stream->Write(kUTF8Mark, 3) != 3;

    XTextStyleList styles;
    XFontLibrary* fontLibrary = nullptr;
    XPSLinkTarget* cursor = document->linkTargets.get();
    try {
        for (int64_t i = 0; i < document->pageCount && i < range.last && !writeFailed; ++i) {
            if (document->progress != nullptr && document->progress->IsCancelled())
                break;
            if (i < range.first - 1) {
                ReportPageProgress(document, i);
                continue;
            }
            XPSPage* page = GetPageByIndex(document, static_cast<int32_t>(i));
            page->Load();
            XTextPage textPage(document->GetPageBoundsByIndex(static_cast<int32_t>(i)));
            {
                XTextExtractionContext context(&styles, &textPage, nullptr);
                document->currentPage = page;
                page->Render(&context, &document->fontCache, nullptr, &fontLibrary, document, &cursor);
            }
            textPage.PostProcess();
            XBuffer* buffer = textPage.CopyText(utf16);
            if (buffer != nullptr) {
                const int64_t expected = static_cast<int64_t>(buffer->length);
                writeFailed = stream->WriteBuffer(buffer) != expected;
                buffer->Release();
            }
            ReportPageProgress(document, i);
        }
    } catch (const XError& e) {
        std::fprintf(stderr, "Text conversion stopped: Error Code : %d\n", e.code);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Text conversion stopped: out of memory\n");
    }
    if (stream->Close() != 0)
        writeFailed = true;
    stream.reset();
    DropDocumentFontCache(document);
    if (fontLibrary != nullptr)
        XFontLibrary::Release(fontLibrary);
    if (writeFailed)
        std::fprintf(stderr, "Writing %s failed; the text file is incomplete\n", path.c_str());
    return !writeFailed;
}
