#pragma once

#include <cstddef>
#include <cstdint>

// The resolution an EXIF block states, in dots per inch; 0 where it states none (or nothing usable).
struct ExifResolution {
    double x = 0;
    double y = 0;
};

// Reads XResolution (282), YResolution (283) and ResolutionUnit (296) from IFD0 of an EXIF APP1 payload
// ("Exif\0\0" followed by a TIFF structure in II or MM order). Unit 2 (inch) is the default, unit 3
// (centimetre) is scaled by 2.54, unit 1 (none) gives no value. Every offset and count is checked against
// the payload; rationals with a 0 denominator and values not above 0 are ignored.
ExifResolution ImageResolutionFromExif(const uint8_t* payload, size_t length);
