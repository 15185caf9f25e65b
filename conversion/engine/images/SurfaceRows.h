#pragma once

// The rows of a rendered page (cairo's ARGB32: premultiplied, blue first in memory) in the colour model the page
// is saved in, made one at a time by the conversion a whole map takes (XPixelMap::ConvertPixelMap), so that a
// page saved in gray or CMYK needs a row of its colours rather than a second page-sized map: each row holds the
// same samples as that row of a converted map.

#include "XPixelMap.h"
#include "imageio/ImageBufferEncoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum class SurfaceRowModel {
    Gray, // gray and alpha (ImageIOLayout::GrayA8), premultiplied as the surface is
    CMYK, // C, M, Y, K (0 = no ink) and alpha (ImageIOLayout::CMYKA8), straight
    CMYKAsRGB, // the CMYK row made RGB and alpha (ImageIOLayout::RGBA8), straight: what formats without CMYK get
};

class SurfaceRows {
public:
    // Over `height` rows of `width` pixels, `stride` bytes apart, which stay the caller's and must outlive this.
    // Throws XError or std::bad_alloc when the row maps cannot be made.
    SurfaceRows(const uint8_t* pixels, int32_t width, int32_t height, size_t stride, SurfaceRowModel model);
    SurfaceRows(const SurfaceRows&) = delete;
    SurfaceRows& operator=(const SurfaceRows&) = delete;

    // Row y (0 <= y < height) in the model's layout, in memory of this object valid until the next call.
    const uint8_t* Row(int32_t y) const;
    // Row y with its colour samples alone (gray 1 byte a pixel, CMYK 4; the alpha dropped), likewise.
    const uint8_t* ColourRow(int32_t y) const;

    // An encoder's buffer whose rows are Row(y) (ImageIOBuffer::rowAt), opaque, no resolution set. Valid while
    // this object is.
    ImageIOBuffer Buffer() const;

    int32_t Width() const { return m_Width; }
    int32_t Height() const { return m_Height; }

private:
    const uint8_t* m_Pixels;
    int32_t m_Width;
    int32_t m_Height;
    size_t m_Stride;
    SurfaceRowModel m_Model;
    XPixelMapRef m_Source; // one row of the surface (its samples pointed at the row asked for)
    XPixelMapRef m_Converted; // that row in gray or CMYK
    XPixelMapRef m_RGB; // the CMYK row made RGB (CMYKAsRGB)
    mutable std::vector<uint8_t> m_Colours; // ColourRow's
};
