/*
 * Resolves the cairo functions listed in PlatformCairoCalls from libcairo, opened by the soname
 * the build supplies. PlatformCairo caches Load's result in a function-local static. The lookup
 * and any failure message therefore happen once per process, and later calls from any thread get
 * the same pointer or the same null.
 */
#include "PlatformCairoCalls.h"

#include "PlatformLibrary.h"

namespace {

const PlatformCairoCalls* Load()
{
    // Filled in place and handed out by address, so the table outlives Load and every caller
    // shares it.
    static PlatformCairoCalls cairo;
    PlatformFunctionFinder finder(PlatformOpenLibrary(VELLUMAX_CAIRO_SONAME));
    finder.Find("cairo_version_string", cairo.versionString);
    finder.Find("cairo_pdf_surface_create_for_stream", cairo.pdfSurfaceCreateForStream);
    finder.Find("cairo_pdf_surface_set_size", cairo.pdfSurfaceSetSize);
    finder.Find("cairo_image_surface_create", cairo.imageSurfaceCreate);
    finder.Find("cairo_image_surface_get_data", cairo.imageSurfaceGetData);
    finder.Find("cairo_image_surface_get_stride", cairo.imageSurfaceGetStride);
    finder.Find("cairo_surface_status", cairo.surfaceStatus);
    finder.Find("cairo_surface_flush", cairo.surfaceFlush);
    finder.Find("cairo_surface_mark_dirty", cairo.surfaceMarkDirty);
    finder.Find("cairo_surface_finish", cairo.surfaceFinish);
    finder.Find("cairo_surface_destroy", cairo.surfaceDestroy);
    finder.Find("cairo_create", cairo.create);
    finder.Find("cairo_scale", cairo.scale);
    finder.Find("cairo_set_source_surface", cairo.setSourceSurface);
    finder.Find("cairo_get_source", cairo.getSource);
    finder.Find("cairo_pattern_set_filter", cairo.patternSetFilter);
    finder.Find("cairo_paint", cairo.paint);
    finder.Find("cairo_show_page", cairo.showPage);
    finder.Find("cairo_status", cairo.status);
    finder.Find("cairo_destroy", cairo.destroy);
    // When the finder reports failure, null is returned and cached by PlatformCairo; the load is
    // never retried.
    if (!finder.Loaded(
            "PDF pages cannot be made: libcairo not found\n", "PDF pages cannot be made: libcairo lacks a function\n"))
        return nullptr;
    return &cairo; // the library stays loaded for the life of the process
}

} // namespace

const PlatformCairoCalls* PlatformCairo()
{
    static const PlatformCairoCalls* const loaded = Load();
    return loaded;
}
