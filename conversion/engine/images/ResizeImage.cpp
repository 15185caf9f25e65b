#include "engine/images/ResizeImage.h"

#include "engine/images/EngineImage.h"
#include "engine/images/ImageSavers.h"
#include "engine/images/XImageConverter.h"

#include "XError.h"
#include "XLimits.h"
#include "canvas/Canvas.h"

#include <cmath>
#include <memory>
#include <new>

namespace {

constexpr double kMaxRectCoordinate = 2147483648.0; // 2^31

// Resolutions from the options, or the current bitmap's own when the options give none.
void SetResizeResolutions(XImageConverter* converter, const ImageResizeOptions& options)
{
    if (options.resolution <= 0) {
        converter->resolutionX = SourceResolutionX(converter);
        converter->resolutionY = SourceResolutionY(converter);
    } else {
        converter->SetResolution(static_cast<double>(options.resolution));
    }
}

bool UsableCanvasSide(double side)
{
    return std::isfinite(side) && side >= 1 && side <= kCairoMaxSide;
}

bool UsableRectValue(double value)
{
    return std::isfinite(value) && value >= -kMaxRectCoordinate && value <= kMaxRectCoordinate;
}

// Checks the canvas (sides as the truncated values will be) and the rectangle before anything becomes an
// integer.
std::optional<ResizeLayout> MakeLayout(double cw, double ch, double x, double y, double w, double h)
{
    if (!UsableCanvasSide(cw) || !UsableCanvasSide(ch))
        return std::nullopt;
    cw = std::trunc(cw);
    ch = std::trunc(ch);
    if (cw * ch > static_cast<double>(XLimits::kMaxImagePixels))
        return std::nullopt;
    if (!UsableRectValue(x) || !UsableRectValue(y) || !UsableRectValue(w) || !UsableRectValue(h))
        return std::nullopt;
    ResizeLayout layout;
    layout.canvasWidth = static_cast<int64_t>(cw);
    layout.canvasHeight = static_cast<int64_t>(ch);
    layout.rect = {x, y, w, h};
    return layout;
}

// The picture's own pixels, with the resolution the options ask for (or a redraw when the picture must change).
bool KeepPixels(XImageConverter* converter, const std::shared_ptr<const EngineImage>& rep, double pw, double ph,
    double tw, double th)
{
    const std::optional<ResizeResolution> resolution =
        NoResampleResolution(pw, ph, tw, th, converter->resolutionX, converter->resolutionY);
    if (!resolution)
        return false;
    converter->resolutionX = resolution->x;
    converter->resolutionY = resolution->y;
    // A rotation or flip is part of the picture asked for: it is drawn, never dropped.
    const bool turned = OrientationTransform(pw, ph, converter->flips, converter->rotation) != XMatrix::Identity();
    if (!converter->textWatermark && !converter->imageWatermark && converter->imageType != ImageFormatTIFFCMYK &&
        converter->colorModel == 0 && !turned) {
        if (converter->imageType == 0)
            converter->imageType = ImageFormatOfURL(converter->sourceURL);
        return SaveImageToFile(converter, rep);
    }
    return RenderImage(converter, rep, static_cast<int64_t>(pw), static_cast<int64_t>(ph), false, {0, 0, pw, ph});
}

// In callback mode every representation reaches the data callback once: one that failed before anything was
// encoded (no canvas, no resolution) is delivered as empty data, as a failed encoding is. The watch stands
// between the converter and its data callback for the length of the job (on the heap: the converter keeps its
// address until the destructor puts the caller's callback back).
struct CallbackWatch {
    explicit CallbackWatch(XImageConverter* converter)
        : converter(converter), callback(converter->dataCallback), userData(converter->dataCallbackData)
    {
        if (callback != nullptr) {
            converter->dataCallback = &CallbackWatch::Forward;
            converter->dataCallbackData = this;
        }
    }
    ~CallbackWatch()
    {
        if (callback != nullptr) {
            converter->dataCallback = callback;
            converter->dataCallbackData = userData;
        }
    }
    CallbackWatch(const CallbackWatch&) = delete;
    CallbackWatch& operator=(const CallbackWatch&) = delete;

    XImageConverter* converter;
    ImageDataCallback callback;
    void* userData;
    bool called = false;

    static void Forward(const std::vector<uint8_t>& data, void* self)
    {
        auto* watch = static_cast<CallbackWatch*>(self);
        watch->called = true;
        watch->callback(data, watch->userData);
    }
};

} // namespace

double ToPoints(int32_t unit, double value)
{
    switch (unit) {
    case ResizeUnitMillimetres: return value / 25.4 * 72;
    case ResizeUnitCentimetres: return value / 2.54 * 72;
    default: return value * 72;
    }
}

double ToInches(int32_t unit, double value)
{
    switch (unit) {
    case ResizeUnitMillimetres: return value * 0.03937007859349251;
    case ResizeUnitCentimetres: return value * 0.3937007784843445;
    default: return value / 72;
    }
}

EngineSize ResizeTargetSize(int32_t unit, double width, double height, double pixelWidth, double pixelHeight,
    double resolutionX, double resolutionY)
{
    switch (unit) {
    case ResizeUnitPercent: return {width / 100 * pixelWidth, height / 100 * pixelHeight};
    case ResizeUnitPixels: return {width, height};
    case ResizeUnitPoints: return {width * resolutionX / 72, height * resolutionY / 72};
    default: return {ToPoints(unit, width) * resolutionX / 72, ToPoints(unit, height) * resolutionY / 72};
    }
}

std::optional<ResizeLayout> ResizeCanvasLayout(
    double pw, double ph, double tw, double th, const std::array<uint8_t, 4>& flags, int32_t fitMode)
{
    // A size that is not a number, infinite or negative never makes a canvas.
    if (!std::isfinite(tw) || !std::isfinite(th) || tw < 0 || th < 0)
        return std::nullopt;
    const bool enlarge = flags[2] != 0;
    if (!flags[0]) {
        if (fitMode == 3) {
            // The picture at its own size, centred and cut to the canvas.
            const double cw = std::trunc(std::fmin(pw, tw));
            const double ch = std::trunc(std::fmin(ph, th));
            return MakeLayout(cw, ch, -std::nearbyint((pw - cw) / 2), -std::nearbyint((ph - ch) / 2), pw, ph);
        }
        double sw = tw;
        double sh = th;
        if (!enlarge && (tw > pw || th > ph)) {
            sw = pw;
            sh = ph;
        }
        return MakeLayout(sw, sh, 0, 0, std::trunc(sw), std::trunc(sh));
    }

    double s;
    if (fitMode == 5 || fitMode == 6) {
        s = tw / pw;
        if (th > std::nearbyint(ph * s))
            s = th / ph;
    } else if (fitMode == 2) {
        s = tw / pw;
        if (std::nearbyint(ph * s) > th)
            s = th / ph;
    } else if (th == 0 && tw > 0) {
        s = tw / pw;
    } else if (tw == 0 && th > 0) {
        s = th / ph;
    } else {
        s = 0;
    }
    const double sw = std::trunc(std::nearbyint(pw * s));
    const double sh = std::trunc(std::nearbyint(ph * s));
    if (!std::isfinite(sw) || !std::isfinite(sh))
        return std::nullopt;
    if (!enlarge && (sw > pw || sh > ph))
        return MakeLayout(pw, ph, 0, 0, pw, ph);
    if (fitMode != 6)
        return MakeLayout(sw, sh, 0, 0, sw, sh);
    double cw = sw;
    double ch = sh;
    double x = 0;
    double y = 0;
    if (sw > tw) {
        cw = std::trunc(tw);
        x = -std::nearbyint((sw - tw) / 2);
    }
    if (sh > th) {
        ch = std::trunc(th);
        y = -std::nearbyint((sh - th) / 2);
    }
    return MakeLayout(cw, ch, x, y, sw, sh);
}

std::optional<ResizeResolution> NoResampleResolution(
    double pw, double ph, double tw, double th, double resolutionX, double resolutionY)
{
    // Decisions beyond the plain formulas: targets negative or not finite, or both 0, give nothing to divide by.
    if (!std::isfinite(tw) || !std::isfinite(th) || tw < 0 || th < 0 || (tw == 0 && th == 0) || pw <= 0 || ph <= 0)
        return std::nullopt;
    ResizeResolution result;
    if (tw == 0 && th > 0) {
        result.y = ph / (th / 72);
        result.x = resolutionX * (result.y / resolutionY);
    } else {
        result.x = pw / (tw / 72);
        result.y = resolutionY * (result.x / resolutionX);
    }
    if (!std::isfinite(result.x) || !std::isfinite(result.y) || result.x <= 0 || result.y <= 0)
        return std::nullopt;
    return result;
}

bool ResizeImage(XImageConverter* converter, ImageResizeOptions options)
{
    if (converter == nullptr)
        return false;
    SetResizeResolutions(converter, options);
    const EngineSize target =
        ResizeTargetSize(options.unit, options.width, options.height, static_cast<double>(SourcePixelWidth(converter)),
            static_cast<double>(SourcePixelHeight(converter)), converter->resolutionX, converter->resolutionY);
    return ResizeRepresentations(converter, &options, target.width, target.height);
}

bool ResizeRepresentations(XImageConverter* converter, ImageResizeOptions* options, double tw, double th)
{
    if (converter == nullptr || options == nullptr)
        return false;
    size_t count = 1;
    if (converter->dataCallback != nullptr) {
        count = converter->representations.size();
        if (count == 0)
            return false;
    }
    // Callback mode reports the last representation only: every failed one reaches the data callback as empty
    // data, which its receiver skips.
    const auto watch = std::make_unique<CallbackWatch>(converter);
    bool result = false;
    for (size_t i = 0; i < count; ++i) {
        watch->called = false;
        if (i > 0) {
            converter->bitmap = converter->representations[i];
            UpdateRepresentationTarget(converter, &tw, &th, options);
        }
        const double pw = static_cast<double>(SourcePixelWidth(converter));
        const double ph = static_cast<double>(SourcePixelHeight(converter));
        std::shared_ptr<const EngineImage> rep =
            i < converter->representations.size() ? converter->representations[i] : converter->bitmap;
        if (!rep)
            continue;
        try {
            if (options->flags[1] == 1) {
                const std::optional<ResizeLayout> layout =
                    ResizeCanvasLayout(pw, ph, tw, th, options->flags, options->fitMode);
                // No usable canvas: the bitmap cannot be made, nothing is drawn or saved.
                result = layout &&
                    RenderImage(converter, rep, layout->canvasWidth, layout->canvasHeight, options->flags[3] != 0,
                        layout->rect);
            } else {
                result = KeepPixels(converter, rep, pw, ph, tw, th);
            }
        } catch (const XError&) {
            result = false;
        } catch (const std::bad_alloc&) {
            result = false;
        }
        if (watch->callback != nullptr && !watch->called) {
            static const std::vector<uint8_t> kEmpty;
            watch->callback(kEmpty, watch->userData);
        }
        // One decoded source at a time: this representation's pixels go once it is handled (a returned image
        // holds its own reference).
        if (i < converter->representations.size())
            converter->representations[i].reset();
        if (converter->image == rep)
            converter->image.reset();
        converter->bitmap.reset();
    }
    return result;
}

void UpdateRepresentationTarget(XImageConverter* converter, double* tw, double* th, ImageResizeOptions* options)
{
    if (converter == nullptr || tw == nullptr || th == nullptr || options == nullptr)
        return;
    if (converter->optionsCallback != nullptr)
        converter->optionsCallback(converter, options, converter->optionsCallbackData);
    switch (options->unit) {
    case ResizeUnitPercent:
        *tw = options->width / 100 * static_cast<double>(SourcePixelWidth(converter));
        *th = options->height / 100 * static_cast<double>(SourcePixelHeight(converter));
        return;
    case ResizeUnitPixels:
    case ResizeUnitPoints: SetResizeResolutions(converter, *options); return;
    default:
        options->width = ToPoints(options->unit, options->width);
        options->height = ToPoints(options->unit, options->height);
        SetResizeResolutions(converter, *options);
        return;
    }
}
