/*
 * Renders an image into a new premultiplied BGRA bitmap through an orientation matrix, draws the
 * watermarks onto it, then converts and sharpens it and hands it to the savers, or to the CMYK
 * encoder for CMYK JPEG. CanvasSource adapts an image's pixels to the canvas layout, borrowing
 * them or converting into its own buffer. CreateAlphaMask repeats the same drawing into an 8-bit
 * mask, so a CMYK output can keep the source's alpha. RenderImage writes into the converter as it
 * goes: resolutions, colour model, image type and watermark positions change after a call.
 */
#include "engine/images/ImageRendering.h"

#include "engine/EngineReport.h"

#include "PlatformMemory.h"
#include "fonts/FontMatch.h"
#include "imagefilter/SharpenLuminance.h"

#include "engine/images/EngineImage.h"
#include "engine/images/ImageSavers.h"
#include "engine/images/XImageConverter.h"
#include "engine/topdf/OutputWriter.h"

#include "XColorSpace.h"
#include "XError.h"
#include "XFont.h"
#include "XLimits.h"
#include "XPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

// Returns the matrix that draws an unturned width x height image, turned and flipped, inside a
// bitmap whose sides are swapped for quarter turns. Only ±90, ±180 and ±270 turn; any other angle,
// 0 and 360 included, keeps the image upright. Example: rotation 180 with flips 1 picks matrix 3,
// the vertical flip.
XMatrix OrientationTransform(double width, double height, int32_t flips, int64_t rotation)
{
    const double W = width;
    const double H = height;
    int64_t r = rotation;
    int32_t f = flips;
    // Both flips together are a half turn, so they add 180 degrees, kept at most 359: 90 becomes
    // 270, and 270 becomes 90.
    if (f == 3) {
        r = r + 180 <= 359 ? r + 180 : r - 180;
        f = 0;
    }
    // In a, b, c, d, e, f order: 0 identity, 1 horizontal flip, 2 half turn, 3 vertical flip, 5
    // and 7 quarter turns, 4 and 6 quarter turns combined with a flip.
    const XMatrix m[8] = {
        {1, 0, 0, 1, 0, 0},
        {-1, 0, 0, 1, W, 0},
        {-1, 0, 0, -1, W, H},
        {1, 0, 0, -1, 0, H},
        {0, -1, -1, 0, H, W},
        {0, -1, 1, 0, 0, W},
        {0, 1, 1, 0, 0, 0},
        {0, 1, -1, 0, H, 0},
    };
    // Rows: angle 180, 90, 270, other; columns: flips 0, 1 (horizontal), 2 (vertical).
    static constexpr int kTable[4][3] = {{2, 3, 1}, {7, 6, 4}, {5, 4, 6}, {0, 1, 3}};
    int row = 3;
    if (r == 180 || r == -180)
        row = 0;
    else if (r == 90 || r == -270)
        row = 1;
    else if (r == 270 || r == -90)
        row = 2;
    const int column = (f == 1 || f == 2) ? f : 0;
    return m[kTable[row][column]];
}

// ---- images on the canvas ----------------------------------------------------------------------------

CanvasSource::~CanvasSource()
{
    PlatformFreeBuffer(m_Buffer);
}

// Null for a failed decode, an empty map or a side above kCairoMaxSide. A 4-channel BGR map that
// is premultiplied, or whose image has no alpha, and whose samples are 4-byte aligned is borrowed
// directly, so the image must outlive the source. Otherwise the source fills its own unpadded
// buffer of w x 4 bytes per row.
std::unique_ptr<CanvasSource> CanvasSource::FromImage(const EngineImage& image)
{
    const XPixelMap* map = image.Pixels();
    if (!map || !map->samples || map->m_Width < 1 || map->m_Height < 1 || map->m_Width > kCairoMaxSide ||
        map->m_Height > kCairoMaxSide)
        return nullptr;
    const int32_t w = map->m_Width;
    const int32_t h = map->m_Height;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    // Every later null return destroys this source, and its destructor frees any buffer allocated
    // below.
    std::unique_ptr<CanvasSource> source(new (std::nothrow) CanvasSource);
    if (!source)
        return nullptr;
    source->m_Image = CanvasImage{nullptr, CanvasPixelFormat::BGRA8Premultiplied, w, h, static_cast<int>(rowBytes)};
    XColorSpace* const bgr = GetDeviceBGR();
    const bool opaque = !image.Info().hasAlpha;
    if (map->colorSpace == bgr && map->m_Channels == 4 && (map->premultiplied || opaque) &&
        reinterpret_cast<uintptr_t>(map->samples) % alignof(uint32_t) == 0) {
        source->m_Image.pixels = map->samples; // cairo's own layout: drawn from the image's samples
        return source;
    }
    source->m_Buffer = static_cast<uint8_t*>(PlatformAllocateBuffer(rowBytes * static_cast<size_t>(h), false));
    if (!source->m_Buffer)
        return nullptr;
    uint8_t* out = source->m_Buffer;
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    if ((map->colorSpace == bgr || map->colorSpace == GetDeviceRGB()) && map->m_Channels == 4) {
        // RGB differs from BGR only in the order of channels 0 and 2, so one swap per word
        // converts it, after any premultiplication of straight alpha.
        const bool swap = map->colorSpace != bgr;
        const bool premultiply = !map->premultiplied;
        const uint8_t* in = map->samples;
        for (size_t i = 0; i < pixels; ++i) {
            uint32_t p = LoadSamples4(in + 4 * i);
            if (premultiply)
                p = PremultiplySamples4(p);
            StoreSamples4(out + 4 * i, swap ? SwapSamples02(p) : p);
        }
    } else {
        // Gray and CMYK through the colour conversion of the pixel maps, into the buffer (no further copy).
        try {
            const XIRect bounds{0, 0, w, h};
            XPixelMapRef converted(XPixelMap::Create(bgr, &bounds, out));
            if (!converted)
                return nullptr;
            XPixelMap::ConvertPixelMap(map, converted.get());
            // The conversion's own flag decides: straight results are premultiplied in place, so
            // the buffer matches BGRA8Premultiplied.
            if (!converted->premultiplied)
                for (size_t i = 0; i < pixels; ++i)
                    StoreSamples4(out + 4 * i, PremultiplySamples4(LoadSamples4(out + 4 * i)));
        } catch (const XError&) {
            return nullptr;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    source->m_Image.pixels = out;
    return source;
}

// Draws the image with the caller's matrix and rectangle into a zeroed 8-bit canvas, so each byte
// holds the alpha the drawing leaves at that bitmap pixel. Rows are padded to 16 bytes: width 100
// gives a stride of 112.
std::optional<AlphaMask> CreateAlphaMask(
    const CanvasImage& image, int32_t width, int32_t height, const XMatrix& matrix, const EngineRect& rect)
{
    if (width < 1 || height < 1 || width > kCairoMaxSide || height > kCairoMaxSide)
        return std::nullopt;
    AlphaMask mask;
    mask.width = width;
    mask.height = height;
    mask.stride = (width + 15) / 16 * 16;
    try {
        mask.alpha.assign(static_cast<size_t>(mask.stride) * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::unique_ptr<Canvas> canvas = Canvas::Wrap(mask.alpha.data(), CanvasPixelFormat::A8, width, height, mask.stride);
    if (!canvas || !canvas->Concat({matrix.a, matrix.b, matrix.c, matrix.d, matrix.e, matrix.f}) ||
        !canvas->DrawImage(image, rect.x, rect.y, rect.width, rect.height))
        return std::nullopt;
    canvas->Flush();
    return mask;
}

// Null when no colour is given or any component is NaN or infinite; red 1.5 becomes 1, and alpha
// -0.2 becomes 0.
std::optional<CanvasColor> CreateCGColorFromColor(const std::optional<EngineColor>& color)
{
    if (!color)
        return std::nullopt;
    const double components[4] = {color->red, color->green, color->blue, color->alpha};
    for (double c : components)
        if (!std::isfinite(c))
            return std::nullopt;
    const auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return CanvasColor{unit(color->red), unit(color->green), unit(color->blue), unit(color->alpha)};
}

// ---- watermarks -------------------------------------------------------------------------------------

namespace {

// Places and sizes beyond this are absurd on any canvas (the canvas refuses them too).
constexpr double kMaxWatermarkNumber = 1 << 22;

bool Usable(double v)
{
    return std::isfinite(v) && std::fabs(v) <= kMaxWatermarkNumber;
}

// The watermarks' scale: the canvas's longer side over 550, in single precision.
float WatermarkScale(double width, double height)
{
    // Example: a 2200 x 1100 canvas gives 4, so font size 10 draws at 40.
    return static_cast<float>(std::max(width, height) / 550);
}

// UTF-8 to UTF-16 units; a byte that starts no valid sequence becomes U+FFFD.
std::u16string Utf16Units(const std::string& text)
{
    // A sequence never yields more units than bytes, so the reservation suffices. Overlong forms,
    // surrogates and values above 0x10FFFF are refused. A refused or truncated sequence consumes
    // only its first byte, so a trailing E2 82 gives two U+FFFD.
    std::u16string units;
    units.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        char32_t c = 0xFFFD;
        size_t length = 1;
        const auto continuation = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF && continuation(1)) {
            c = (char32_t(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF && continuation(1) && continuation(2)) {
            const char32_t v = (char32_t(b & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                c = v;
                length = 3;
            }
        } else if (b >= 0xF0 && b <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
            const char32_t v = (char32_t(b & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12) |
                (char32_t(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
            if (v >= 0x10000 && v <= 0x10FFFF) {
                c = v;
                length = 4;
            }
        }
        // U+1F600 minus 0x10000 is 0xF600, which gives the pair 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return units;
}

// A font file opened by the font library for one text watermark; cairo hands it back when done with it.
XFont* OpenWatermarkFont(const FontMatch& match)
{
    // Returns a font with one reference that the caller owns, or null when allocation or loading
    // fails.
    auto* library = new (std::nothrow) XFontLibrary{};
    if (!library)
        return nullptr;
    XFontLibrary::Init(library);
    XFont* font = new (std::nothrow) XFont;
    if (font) {
        try {
            font->LoadFromFile(library, nullptr, match.path.c_str(), match.index, 0, nullptr);
        } catch (const XError&) {
            font->Release();
            font = nullptr;
        } catch (const std::bad_alloc&) {
            font->Release();
            font = nullptr;
        }
    }
    XFontLibrary::Release(library); // the font holds its own reference
    return font;
}

} // namespace

// Places and draws the image watermark at imageAlpha. The placed point is written back into the
// converter's imagePosition before the image is checked, so the option holds canvas coordinates
// afterwards.
bool DrawImageWatermark(XImageConverter* converter, Canvas* canvas, double width, double height)
{
    if (!converter || !canvas)
        return false;
    WatermarkOptions& mark = converter->watermark;
    if (!Usable(mark.imagePosition.x) || !Usable(mark.imagePosition.y) || !Usable(mark.imageAnchor.x) ||
        !Usable(mark.imageAnchor.y))
        return false;
    const float s = WatermarkScale(width, height);
    const XPoint place = PlaceWatermark(mark.imagePosition.x, mark.imagePosition.y, mark.imageAnchor.x,
        mark.imageAnchor.y, width, height, mark.referenceSize.width, mark.referenceSize.height, s, s);
    mark.imagePosition = EnginePoint{place.x, place.y};
    if (!mark.image)
        return false;
    // Fitted into 550 x 550, keeping the aspect ratio, only shrinking.
    double pw = mark.image->PixelWidth();
    double ph = mark.image->PixelHeight();
    // Example: 1100 x 500 becomes 550 x 250; 800 x 800 takes the second branch and becomes 550 x
    // 550; 400 x 300 stays as it is.
    if (pw > ph && pw > 550) {
        ph = ph / (pw / 550);
        pw = 550;
    } else if (ph >= pw && ph > 550) {
        pw = pw / (ph / 550);
        ph = 550;
    }
    // Example: 550 x 250 at imageScale 0.5 and scale 4 draws at 1100 x 500.
    const double w = pw * mark.imageScale * s;
    const double h = ph * mark.imageScale * s;
    if (!Usable(place.x) || !Usable(place.y) || !Usable(w) || !Usable(h) || w <= 0 || h <= 0)
        return false;
    const std::unique_ptr<CanvasSource> source = CanvasSource::FromImage(*mark.image);
    if (!source)
        return false;
    canvas->Save();
    canvas->SetAlpha(mark.imageAlpha);
    const bool drawn = canvas->DrawImage(source->Image(), place.x, place.y, w, h);
    canvas->SetAlpha(1);
    canvas->Restore();
    return drawn;
}

// Modifies copy: its position becomes the placed canvas point, and its shadow offsets become the
// scaled values truncated toward zero (3 at scale 2.5 gives 7). False for unusable numbers, empty
// text, no font, or a bad stroke width in stroke mode.
bool DrawTextWatermark(XImageConverter* converter, Canvas* canvas, WatermarkOptions* copy, double width, double height)
{
    if (!converter || !canvas || !copy || !Usable(copy->textPosition.x) || !Usable(copy->textPosition.y) ||
        !Usable(copy->textAnchor.x) || !Usable(copy->textAnchor.y))
        return false;
    const float s = WatermarkScale(width, height);
    const XPoint place = PlaceWatermark(copy->textPosition.x, copy->textPosition.y, copy->textAnchor.x,
        copy->textAnchor.y, width, height, copy->referenceSize.width, copy->referenceSize.height, s, s);
    copy->textPosition = EnginePoint{place.x, place.y};
    const double fontSize = static_cast<double>(copy->fontSize) * s;
    const double strokeWidth = static_cast<double>(copy->strokeWidth) * s;
    const double blur = static_cast<double>(copy->shadowBlur) * s;
    const double spacing = copy->characterSpacing * s;
    const double offsetX = static_cast<double>(copy->shadowOffsetX) * s;
    const double offsetY = static_cast<double>(copy->shadowOffsetY) * s;
    if (!Usable(offsetX) || !Usable(offsetY))
        return false;
    copy->shadowOffsetX = static_cast<int64_t>(offsetX);
    copy->shadowOffsetY = static_cast<int64_t>(offsetY);
    // !(fontSize > 0) also refuses NaN.
    if (!copy->text || copy->text->empty() || !(fontSize > 0) || !Usable(fontSize) || !Usable(place.x) ||
        !Usable(place.y) || !Usable(spacing) || (copy->drawingMode != 0 && (!Usable(strokeWidth) || strokeWidth < 0)))
        return false;

    // The font of the family when there is one, else the default font; both at the scaled size.
    std::optional<FontMatch> match;
    if (copy->font && !copy->font->empty())
        match = FindFontByFamily(*copy->font);
    if (!match)
        match = DefaultFont();
    if (!match)
        return false;
    // From here the font's reference is released on every path: by this function until DrawText
    // takes it, then by the canvas through text.release.
    XFont* font = OpenWatermarkFont(*match);
    if (!font)
        return false;

    std::u16string units;
    try {
        units = Utf16Units(*copy->text);
    } catch (const std::bad_alloc&) {
        font->Release();
        return false;
    }
    CanvasText text;
    text.face = font->face;
    text.owner = font;
    text.release = [](void* owner) { static_cast<XFont*>(owner)->Release(); };
    // text holds only a pointer into units, which must live until DrawText returns.
    text.units = units.data();
    text.count = units.size();
    text.size = fontSize;
    text.x = place.x;
    text.y = place.y;
    // Degrees to radians in single precision, as the text matrix takes them.
    const float radians = static_cast<float>(copy->rotation % 360) * 0.01745329238474369f;
    text.rotationDegrees = static_cast<double>(radians) / (M_PI / 180);
    text.mode = copy->drawingMode;
    text.strokeWidth = strokeWidth;
    text.color = CreateCGColorFromColor(copy->color).value_or(CanvasColor{0, 0, 0, 1});
    text.alpha = copy->alpha;
    text.characterSpacing = spacing;
    const std::optional<CanvasColor> shadowColor = CreateCGColorFromColor(copy->shadowColor);
    // A shadow without a colour is no shadow; a blur that is not finite draws none.
    text.shadow = copy->shadow != 0 && shadowColor && std::isfinite(blur);
    if (shadowColor)
        text.shadowColor = *shadowColor;
    text.shadowBlur = std::fabs(blur);
    text.shadowOffsetX = static_cast<double>(copy->shadowOffsetX);
    text.shadowOffsetY = static_cast<double>(copy->shadowOffsetY);
    canvas->Save();
    const bool drawn = canvas->DrawText(text); // hands the font back in every case
    canvas->Restore();
    return drawn;
}

// Uses the converter's own options, so their placement and offsets are rewritten in place.
bool DrawTextWatermark(XImageConverter* converter, Canvas* canvas, double width, double height)
{
    if (!converter)
        return false;
    return DrawTextWatermark(converter, canvas, &converter->watermark, width, height);
}

// ---- the rendering step -----------------------------------------------------------------------------

namespace {

constexpr int32_t kJpegCMYK = 4; // libjpeg's JCS_CMYK

enum class BitmapModel { RGB, Gray, CMYK };

void RenderFailed(const XImageConverter* converter, const std::string& reason)
{
    EngineReport(converter->sourceURL, "the image could not be rendered: " + reason);
}

// The CMYK JPEG's bytes go where the savers send encoded bytes: the data callback, the converter's kept
// bytes, or the destination file (through the one writer).
bool DeliverEncodedData(XImageConverter* converter)
{
    // The file is written only when the bytes are neither kept nor passed to a callback. The
    // callback sees them before they are cleared. Only a failed file write returns false.
    bool result = true;
    if (!converter->keepData && converter->dataCallback == nullptr)
        result = WriteOutputFile(converter->destinationURL, converter->encodedData, converter->fileAttributes,
            converter->commitNoReplace ? OutputCommit::NoReplace : OutputCommit::Replace, converter->sourceURL);
    if (converter->dataCallback != nullptr)
        converter->dataCallback(converter->encodedData, converter->dataCallbackData);
    if (!converter->keepData)
        converter->encodedData.clear();
    return result;
}

} // namespace

bool RenderImage(XImageConverter* converter, const std::shared_ptr<const EngineImage>& image, int64_t width,
    int64_t height, bool sharpen, const EngineRect& rect)
{
    if (!converter || !image)
        return false;
    try {
        // 1. An odd number of quarter turns swaps the sides and the resolutions.
        int64_t bitmapWidth = width;
        int64_t bitmapHeight = height;
        // The quotient is truncated: 90 and -270 give odd quotients, 180 and 45 do not. The
        // converter's resolutions themselves are swapped.
        if ((converter->rotation / 90) % 2 != 0) {
            std::swap(converter->resolutionX, converter->resolutionY);
            std::swap(bitmapWidth, bitmapHeight);
        }
        // Checked in double, so the product of two large sides cannot overflow.
        if (bitmapWidth < 1 || bitmapHeight < 1 || bitmapWidth > kCairoMaxSide || bitmapHeight > kCairoMaxSide ||
            static_cast<double>(bitmapWidth) * static_cast<double>(bitmapHeight) >
                static_cast<double>(XLimits::kMaxImagePixels)) {
            RenderFailed(converter, "the bitmap cannot be made at this size");
            return false;
        }
        const int32_t W2 = static_cast<int32_t>(bitmapWidth);
        const int32_t H2 = static_cast<int32_t>(bitmapHeight);

        // 2. - 5. The colour model of the bitmap.
        const EngineImageInfo& info = image->Info();
        const bool alpha = info.hasAlpha;
        BitmapModel model;
        // Explicit choices come first: tag 13 or colorModel 2 gives CMYK, 1 gives RGB and 3 gives
        // gray. Otherwise the source's model is kept, and indexed sources record colorModel 1.
        if (converter->imageType == 13 || converter->colorModel == 2)
            model = BitmapModel::CMYK;
        else if (converter->colorModel == 1)
            model = BitmapModel::RGB;
        else if (converter->colorModel == 3)
            model = BitmapModel::Gray;
        else if (info.model == EngineColorModel::Gray)
            model = BitmapModel::Gray;
        else if (info.model == EngineColorModel::CMYK)
            model = BitmapModel::CMYK;
        else {
            model = BitmapModel::RGB;
            if (info.model == EngineColorModel::Indexed)
                converter->colorModel = 1;
        }
        if (converter->imageType == 0)
            converter->imageType = ImageFormatOfURL(converter->sourceURL);
        // Example: a CMYK source with alpha saved as PNG (7) renders as RGB.
        if (alpha && model == BitmapModel::CMYK && converter->imageType != 10 && converter->imageType != 13) {
            model = BitmapModel::RGB;
            converter->colorModel = 1;
        }
        // Only the CMYK bitmap keeps the source's alpha, as a mask.
        const bool masked = alpha && model == BitmapModel::CMYK;

        // 6. - 7. The bitmap: cairo's premultiplied words; RGB starts transparent, gray and CMYK white.
        const XIRect bounds{0, 0, W2, H2};
        XPixelMapRef bitmap(XPixelMap::Create(GetDeviceBGR(), &bounds, nullptr));
        if (!bitmap || !bitmap->samples) {
            RenderFailed(converter, "the bitmap cannot be made at this size");
            return false;
        }
        const size_t stride = static_cast<size_t>(W2) * 4;
        const size_t bytes = stride * static_cast<size_t>(H2);
        // The masked CMYK bitmap also starts at 0, since its alpha comes from the mask later.
        std::memset(bitmap->samples, (model == BitmapModel::RGB || masked) ? 0 : 255, bytes);
        bitmap->premultiplied = 1;

        // 8. The image through the orientation matrix; the mask with the same drawing.
        const std::unique_ptr<CanvasSource> source = CanvasSource::FromImage(*image);
        if (!source) {
            RenderFailed(converter,
                image->DecodeError() != 0 ? "the image cannot be decoded: " + EngineErrorText(image->DecodeError())
                                          : "the image has no pixels that can be drawn");
            return false;
        }
        std::unique_ptr<Canvas> canvas =
            Canvas::Wrap(bitmap->samples, CanvasPixelFormat::BGRA8Premultiplied, W2, H2, static_cast<int>(stride));
        if (!canvas) {
            RenderFailed(converter, "the bitmap cannot be made at this size");
            return false;
        }
        // The unturned width and height are used, because the matrix's translations need them.
        const XMatrix T = OrientationTransform(
            static_cast<double>(width), static_cast<double>(height), converter->flips, converter->rotation);
        std::optional<AlphaMask> mask;
        if (masked) {
            // Drawn with the same matrix and rectangle as the image, so mask and colour pixels
            // line up.
            mask = CreateAlphaMask(source->Image(), W2, H2, T, rect);
            if (!mask) {
                RenderFailed(converter, "the image's mask cannot be made");
                return false;
            }
        }
        // Restore undoes the matrix, so the watermarks are placed in the turned bitmap's own
        // coordinates.
        canvas->Save();
        const bool drawn = canvas->Concat({T.a, T.b, T.c, T.d, T.e, T.f}) &&
            canvas->DrawImage(source->Image(), rect.x, rect.y, rect.width, rect.height);
        canvas->Restore();
        if (!drawn) {
            RenderFailed(converter, "the image cannot be drawn into its rectangle");
            return false;
        }

        // 9. The watermarks, on the turned bitmap.
        if (converter->imageWatermark)
            DrawImageWatermark(converter, canvas.get(), W2, H2);
        if (converter->textWatermark)
            DrawTextWatermark(converter, canvas.get(), &converter->watermark, W2, H2);
        canvas->Flush();
        // The canvas is dropped after this check and before the samples are read.
        if (!canvas->Ok()) {
            RenderFailed(converter, "drawing failed");
            return false;
        }
        canvas.reset();

        // 10. Resolution.
        if (converter->outputResolution > 0) {
            converter->resolutionX = converter->resolutionY = converter->outputResolution;
        } else if (converter->fitBoxWidth > 0 && converter->fitBoxHeight > 0) {
            const double F = converter->fitBoxWidth;
            const double G = converter->fitBoxHeight;
            const double I = converter->orientation < 5 ? W2 : H2;
            const double J = converter->orientation < 5 ? H2 : W2;
            if (I > F || J > G) {
                const double d = I / J >= F / G ? I / F : J / G;
                converter->resolutionX = converter->resolutionY = d * 72;
            }
        }

        // 12. Sharpening: RGB and CMYK on the colour words (CMYK before its conversion), gray on its channel.
        if (sharpen && model != BitmapModel::Gray)
            SharpenLuminance(bitmap->samples, W2, H2, stride, SharpenLayout::BGRA8Premultiplied);

        XPixelMapRef result;
        EngineImageInfo resultInfo;
        resultInfo.pixelWidth = W2;
        resultInfo.pixelHeight = H2;
        resultInfo.xDPI = EngineImage::UsableDPI(converter->resolutionX);
        resultInfo.yDPI = EngineImage::UsableDPI(converter->resolutionY);
        if (model == BitmapModel::RGB) {
            // The top byte stays 0xFF only if every word has it at 255, so a fully opaque render
            // is saved without alpha.
            uint32_t opaque = 0xFF000000u;
            for (size_t i = 0; i < bytes; i += 4)
                opaque &= LoadSamples4(bitmap->samples + i);
            resultInfo.model = EngineColorModel::RGB;
            resultInfo.hasAlpha = (opaque >> 24) != 0xFFu;
            resultInfo.premultiplied = true;
            result = std::move(bitmap);
        } else {
            // A failed creation throws bad_alloc, which the handler below reports as lack of
            // memory.
            result.reset(
                XPixelMap::Create(model == BitmapModel::CMYK ? GetDeviceCMYK() : GetDeviceGray(), &bounds, nullptr));
            if (!result)
                throw std::bad_alloc();
            XPixelMap::ConvertPixelMap(bitmap.get(), result.get());
            bitmap.reset();
            resultInfo.model = model == BitmapModel::CMYK ? EngineColorModel::CMYK : EngineColorModel::Gray;
            resultInfo.premultiplied = result->premultiplied != 0;
            // The stride of W2 x 2 treats the gray map as gray plus alpha bytes.
            if (sharpen && model == BitmapModel::Gray)
                SharpenLuminance(result->samples, W2, H2, static_cast<size_t>(W2) * 2, SharpenLayout::GrayA8);
        }
        result->xResolution = converter->resolutionX;
        result->yResolution = converter->resolutionY;

        // 11. CMYK JPEG: the CMYK encoder's bytes (Adobe inversion included), delivered as the savers do.
        if (model == BitmapModel::CMYK && converter->imageType == 4) {
            const size_t pixels = static_cast<size_t>(W2) * static_cast<size_t>(H2);
            uint8_t* samples = result->samples;
            for (size_t i = 0; i < pixels; ++i)
                std::memmove(samples + i * 4, samples + i * 5, 4);
            if (!EncodeCMYKJPEG(converter, W2, H2, samples, kJpegCMYK, 4)) {
                RenderFailed(converter, "the CMYK JPEG could not be encoded");
                return false;
            }
            return DeliverEncodedData(converter);
        }

        // 13. The CMYK bitmap carries the source's alpha from its mask.
        if (mask) {
            for (int32_t y = 0; y < H2; ++y) {
                const uint8_t* m = mask->alpha.data() + static_cast<size_t>(y) * static_cast<size_t>(mask->stride);
                uint8_t* row = result->Row(y);
                for (int32_t x = 0; x < W2; ++x)
                    row[x * 5 + 4] = m[x];
            }
            resultInfo.hasAlpha = true;
        }

        // 14. Saved by the savers.
        std::shared_ptr<const EngineImage> rendered =
            EngineImage::FromPixelMap(result.release(), std::move(resultInfo));
        if (!rendered) {
            RenderFailed(converter, "not enough memory");
            return false;
        }
        return SaveImageToFile(converter, rendered);
    } catch (const std::bad_alloc&) {
        RenderFailed(converter, "not enough memory");
        return false;
    } catch (const XError&) {
        RenderFailed(converter, "the bitmap's colours could not be converted");
        return false;
    }
}
