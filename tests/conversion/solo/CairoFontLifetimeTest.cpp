// Several documents drawn through the cairo back-end in one process, each freed before the next opens. cairo
// keeps font faces (and the scaled fonts made from them) in caches of its own after the drawing context that
// made them is gone, so the FreeType faces under them, and the font bytes those faces read, must stay alive
// for as long as cairo holds them: not just as long as the document. Run under AddressSanitizer, a face left
// reading a freed document's font bytes, or met again at a reused address, is reported here.

#include "CorpusFiles.h"
#include "XFont.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "cairo/XCairoDrawingContext.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kCorpus = VELLUMAX_CORPUS_DIR;

// Draws every page of `file` onto an image surface through XCairoDrawingContext (the PDF driver's back-end,
// with images in its byte order) and frees the document; the figure is the number of pages that drew ink.
int DrawAndFree(const std::filesystem::path& file)
{
    auto document = std::make_unique<XPSDocument>();
    if (!document->Open(file))
        return -1;
    document->SetResolution(96);
    document->imagesBlueFirst = true;
    XFontLibrary* library = nullptr;
    int inked = 0;
    for (int32_t i = 0; i < document->pageCount; ++i) {
        XPSPage* page = document->PageAt(i);
        page->Load();
        const int width = std::clamp(page->width, 1, 2000), height = std::clamp(page->height, 1, 2000);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(surface);
        {
            XCairoDrawingContext context(cr, surface);
            page->Render(&context, &document->fontCache, nullptr, &library, document.get(), nullptr);
        }
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const size_t bytes = size_t(cairo_image_surface_get_stride(surface)) * size_t(height);
        inked += std::any_of(data, data + bytes, [](unsigned char b) { return b != 0; }) ? 1 : 0;
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    document.reset();
    if (library)
        XFontLibrary::Release(library);
    return inked;
}

TEST(CairoFontLifetime, DocumentsFreedOneAfterAnother)
{
    const std::vector<std::filesystem::path> files = CorpusFiles::Documents(kCorpus);
    // The documents with embedded fonts, each freed before the next; the one that met a freed face first
    // comes last, after the others have filled cairo's caches.
    std::vector<std::filesystem::path> order;
    for (const auto& f : files)
        if (f.filename() != "asposepage-printtickets-input3.xps")
            order.push_back(f);
    order.push_back(kCorpus / "asposepage-printtickets-input3.xps");
    for (const auto& file : order) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_GT(DrawAndFree(file), 0);
    }
}

} // namespace
