#pragma once

#include <cstdint>
#include <vector>

// ICC profiles made with Little CMS at test time, so that the profile road is tested without shipping any.

// A CMYK output profile (ICC v4): an AToB0 CLUT from CMYK to Lab sampled from a simple ink formula.
std::vector<uint8_t> SyntheticCmykProfile();
// A gray profile with a linear tone curve on D50.
std::vector<uint8_t> SyntheticGrayProfile();
// An RGB profile with sRGB's primaries and white point and a linear (gamma 1.0) tone curve.
std::vector<uint8_t> SyntheticLinearRGBProfile();
// Little CMS's built-in sRGB profile, saved.
std::vector<uint8_t> SavedSRGBProfile();
