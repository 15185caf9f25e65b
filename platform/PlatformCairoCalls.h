#pragma once

#include <cairo-pdf.h>
#include <cairo.h>

// The cairo functions of the PDF surfaces (PlatformPdfSurface.h) and of the image PDF writer
// (imageio/ImageMemoryEncoders.h), found in libcairo by its soname the first time they are needed: a program that
// links cairo gets the library it already has, and one that makes no PDF page (a PDF image extraction to PNG)
// never maps cairo, its font libraries or pixman. The library stays loaded for the life of the process.
struct PlatformCairoCalls {
    decltype(&cairo_version_string) versionString;
    decltype(&cairo_pdf_surface_create_for_stream) pdfSurfaceCreateForStream;
    decltype(&cairo_pdf_surface_set_size) pdfSurfaceSetSize;
    decltype(&cairo_image_surface_create) imageSurfaceCreate;
    decltype(&cairo_image_surface_get_data) imageSurfaceGetData;
    decltype(&cairo_image_surface_get_stride) imageSurfaceGetStride;
    decltype(&cairo_surface_status) surfaceStatus;
    decltype(&cairo_surface_flush) surfaceFlush;
    decltype(&cairo_surface_mark_dirty) surfaceMarkDirty;
    decltype(&cairo_surface_finish) surfaceFinish;
    decltype(&cairo_surface_destroy) surfaceDestroy;
    decltype(&cairo_create) create;
    decltype(&cairo_scale) scale;
    decltype(&cairo_set_source_surface) setSourceSurface;
    decltype(&cairo_get_source) getSource;
    decltype(&cairo_pattern_set_filter) patternSetFilter;
    decltype(&cairo_paint) paint;
    decltype(&cairo_show_page) showPage;
    decltype(&cairo_status) status;
    decltype(&cairo_destroy) destroy;
};

// The functions, or null (one line on standard error, once) when libcairo or one of them cannot be found.
const PlatformCairoCalls* PlatformCairo();
