#pragma once

#include <cairo.h>

// The structure layer's PDF surface writing to `path`, created or truncated here (the converters hand it the
// descriptor of their output file instead). Null when the file cannot be opened or the surface not made.
cairo_surface_t* CreatePdfSurfaceAtPath(const char* path, double widthPoints, double heightPoints);
