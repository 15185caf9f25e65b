#pragma once

#include <cstddef>
#include <cstdint>

class XPixelMap;

// Decodes a JPEG XR file into a new pixel map (one reference): DeviceGray, DeviceRGB or DeviceCMYK by the
// image's colour channel count, every pixel with alpha 255 (the file's own alpha is not kept), resolution
// from the container (96 where not above 0). jxrlib runs in a helper process (platform/jxr): a file that
// crashes or hangs it gives null, as does any other failure. Throws XError -301 when no anonymous file can
// be made for the bytes, -302 when it takes fewer bytes than given.
XPixelMap* DecodeJPEGXRImage(const uint8_t* bytes, size_t length);
