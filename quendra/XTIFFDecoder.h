#pragma once

#include <cstddef>
#include <cstdint>

class XPixelMap;

// Decodes a TIFF with libtiff's RGBA interface into a new DeviceRGB pixel map (one reference), premultiplied
// and flagged so, every colour sample at most its alpha. Resolution from XResolution and YResolution (unit 3
// scaled by 2.54), 96 where absent or not above 0. Never throws: every failure gives null, silently. Uses
// only per-handle message handlers, so it may run beside other libtiff users on other threads.
XPixelMap* DecodeTIFFImage(const uint8_t* bytes, size_t length);
