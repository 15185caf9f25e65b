#pragma once

#include <cairo.h>

// A write function for cairo_pdf_surface_create_for_stream: appends the bytes to the std::string that
// `closure` points to.
cairo_status_t AppendCairoBytes(void* closure, const unsigned char* data, unsigned int length);
