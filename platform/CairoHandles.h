#pragma once

// Owning holders for cairo's reference-counted handles: each destroys its reference (the handle's own
// *_destroy) when it goes, on every road out of a scope.

#include <cairo.h>

#include <memory>

struct CairoDestroy {
    void operator()(cairo_t* p) const { cairo_destroy(p); }
    void operator()(cairo_surface_t* p) const { cairo_surface_destroy(p); }
    void operator()(cairo_scaled_font_t* p) const { cairo_scaled_font_destroy(p); }
    void operator()(cairo_font_face_t* p) const { cairo_font_face_destroy(p); }
    void operator()(cairo_font_options_t* p) const { cairo_font_options_destroy(p); }
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
    void operator()(cairo_path_t* p) const { cairo_path_destroy(p); }
};

using CairoContextHandle = std::unique_ptr<cairo_t, CairoDestroy>;
using CairoSurfaceHandle = std::unique_ptr<cairo_surface_t, CairoDestroy>;
using CairoScaledFontHandle = std::unique_ptr<cairo_scaled_font_t, CairoDestroy>;
using CairoFontFaceHandle = std::unique_ptr<cairo_font_face_t, CairoDestroy>;
using CairoFontOptionsHandle = std::unique_ptr<cairo_font_options_t, CairoDestroy>;
using CairoPatternHandle = std::unique_ptr<cairo_pattern_t, CairoDestroy>;
using CairoPathHandle = std::unique_ptr<cairo_path_t, CairoDestroy>;
