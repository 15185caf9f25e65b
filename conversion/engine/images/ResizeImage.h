#pragma once

// Image-to-image resizing: the target size of a job from its options, the canvas and drawing rectangle of
// each source representation, and the road that either redraws the picture (RenderImage) or keeps its pixels
// and changes only the resolution.

#include "engine/images/ImageConversion.h"
#include "engine/images/ImageRendering.h"

#include <array>
#include <cstdint>
#include <optional>

class XImageConverter;

// The canvas a representation is drawn on and where the picture goes (canvas pixels, y up).
struct ResizeLayout {
    int64_t canvasWidth = 0;
    int64_t canvasHeight = 0;
    EngineRect rect;
};

// A value in `unit` as points: millimetres / 25.4 x 72, centimetres / 2.54 x 72, any other unit x 72 (inches).
double ToPoints(int32_t unit, double value);
// A value in `unit` as inches (used by nothing): millimetres and centimetres by the single-precision values of
// 1 / 25.4 and 1 / 2.54, any other unit / 72.
double ToInches(int32_t unit, double value);

// The target in pixels of `width` x `height` in `unit` for a bitmap of pixelWidth x pixelHeight (0 without
// one) at resolutionX x resolutionY: percent of the pixel size, pixels as they are, points at the resolution,
// every other unit through ToPoints.
EngineSize ResizeTargetSize(int32_t unit, double width, double height, double pixelWidth, double pixelHeight,
    double resolutionX, double resolutionY);

// The canvas and rectangle that resampling a pw x ph picture to tw x th gives under `flags` (keep aspect,
// resample, enlarge, sharpen) and `fitMode`, with ties rounded to even. nullopt ("no canvas") unless the canvas
// is finite, each side in 1..kCairoMaxSide, its area within XLimits::kMaxImagePixels and the rectangle finite
// and within +-2^31: every value is checked in double before it becomes an integer.
std::optional<ResizeLayout> ResizeCanvasLayout(
    double pw, double ph, double tw, double th, const std::array<uint8_t, 4>& flags, int32_t fitMode);

// The resolutions that give a pw x ph picture the target size without resampling: by the height when only the
// height is given, else by the width, the other resolution scaled by the same ratio. nullopt for a target
// negative or not finite, both targets 0, a picture side of 0, or a resolution that is not finite and above 0.
struct ResizeResolution {
    double x = 0;
    double y = 0;
};
std::optional<ResizeResolution> NoResampleResolution(
    double pw, double ph, double tw, double th, double resolutionX, double resolutionY);

// Resizes the converter's source as `options` say and saves it (or hands it back, or to the data callback).
// The options are a copy: callback mode rewrites them per representation.
bool ResizeImage(XImageConverter* converter, ImageResizeOptions options);

// Handles the representations: the first one, or every one when a data callback is set. The result is that of
// the last representation handled.
bool ResizeRepresentations(XImageConverter* converter, ImageResizeOptions* options, double tw, double th);

// Before each further representation in callback mode: the options callback, then the unit's rule (percent
// recomputes the target; pixels and points reset the resolutions; other units turn the options' sizes into
// points in place and reset the resolutions).
void UpdateRepresentationTarget(XImageConverter* converter, double* tw, double* th, ImageResizeOptions* options);
