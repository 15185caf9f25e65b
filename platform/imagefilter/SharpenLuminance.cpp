/*
 * Sharpens an image in place by its luminance. Each pixel's straight colour becomes one luminance
 * value; that plane is blurred by a normalised 13-tap Gaussian in two separable passes, and
 * sharpness times (luminance minus blur) is added to the colour channels. Three float planes of
 * width x height hold the luminance, the row pass and the final blur. Premultiplied pixels are
 * un-premultiplied for the work and premultiplied again on write-back, and fully transparent ones
 * are left alone.
 */
#include "imagefilter/SharpenLuminance.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr int kRadius = 6; // ceil(3.5 sigma): the Gaussian's tail beyond it is below 0.1 %

std::vector<float> Kernel()
{
    // The weights are divided by their sum, so a flat area blurs to itself and gets a delta of 0.
    std::vector<float> k(2 * kRadius + 1);
    double sum = 0;
    for (int i = -kRadius; i <= kRadius; ++i) {
        const double v = std::exp(-(i * i) / (2 * kSharpenLuminanceSigma * kSharpenLuminanceSigma));
        k[i + kRadius] = static_cast<float>(v);
        sum += v;
    }
    for (float& v : k)
        v = static_cast<float>(v / sum);
    return k;
}

// One pass along rows (step 1) or columns: out[i] = sum k[j] in[clamp(i + j)].
void Blur1D(const float* in, float* out, int count, int lines, bool alongRows, const std::vector<float>& k, int width)
{
    // count is the number of samples along a line, and width is always the plane's row pitch, so
    // the column pass reads at * width + line. Indices are clamped, so near x = 0 the taps at
    // -1..-6 all reuse sample 0.
    for (int line = 0; line < lines; ++line) {
        for (int i = 0; i < count; ++i) {
            float acc = 0;
            for (int j = -kRadius; j <= kRadius; ++j) {
                const int at = std::clamp(i + j, 0, count - 1);
                acc += k[j + kRadius] *
                    (alongRows ? in[static_cast<size_t>(line) * width + at]
                               : in[static_cast<size_t>(at) * width + line]);
            }
            if (alongRows)
                out[static_cast<size_t>(line) * width + i] = acc;
            else
                out[static_cast<size_t>(i) * width + line] = acc;
        }
    }
}

uint8_t Clamp255(float v)
{
    // Rounded and then clamped: -3.6 becomes 0 and 255.5 becomes 255.
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0l, 255l));
}

} // namespace

bool SharpenLuminance(uint8_t* pixels, int width, int height, size_t stride, SharpenLayout layout, double sharpness)
{
    const size_t bytesPerPixel = layout == SharpenLayout::Gray8 ? 1 : (layout == SharpenLayout::GrayA8 ? 2 : 4);
    const bool gray = layout == SharpenLayout::Gray8 || layout == SharpenLayout::GrayA8;
    if (!pixels || width < 1 || height < 1 || !std::isfinite(sharpness) ||
        stride < static_cast<size_t>(width) * bytesPerPixel)
        return false;
    // Zero sharpness returns true without allocating or touching the pixels.
    if (sharpness == 0)
        return true;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<float> luma, rows, blurred;
    try {
        luma.resize(count);
        rows.resize(count);
        blurred.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }

    // Straight colour of one pixel (channel order R, G, B in `rgb`).
    const auto straight = [&](const uint8_t* p, float rgb[3]) {
        switch (layout) {
        case SharpenLayout::Gray8:
        case SharpenLayout::GrayA8: rgb[0] = rgb[1] = rgb[2] = p[0]; break;
        case SharpenLayout::RGBA8:
            rgb[0] = p[0];
            rgb[1] = p[1];
            rgb[2] = p[2];
            break;
        case SharpenLayout::BGRA8Premultiplied: {
            const float a = p[3];
            // A zero alpha gives a factor of 0, which is black. With alpha 128, a stored 64
            // becomes 127.5.
            const float f = a > 0 ? 255.0f / a : 0.0f;
            rgb[0] = p[2] * f;
            rgb[1] = p[1] * f;
            rgb[2] = p[0] * f;
            break;
        }
        }
    };
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            float rgb[3] = {0, 0, 0};
            straight(row + x * bytesPerPixel, rgb);
            luma[static_cast<size_t>(y) * width + x] =
                gray ? rgb[0] : 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
        }
    }
    const std::vector<float> k = Kernel();
    Blur1D(luma.data(), rows.data(), width, height, true, k, width);
    // Rows are blurred along the width first, then columns of that result along the height into
    // blurred.
    Blur1D(rows.data(), blurred.data(), height, width, false, k, width);

    const float amount = static_cast<float>(sharpness);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = pixels + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            // Example: luminance 200, blur 180 and sharpness 0.25 give a delta of 5, added to each
            // colour channel.
            const float delta = amount * (luma[i] - blurred[i]);
            uint8_t* p = row + x * bytesPerPixel;
            switch (layout) {
            case SharpenLayout::Gray8:
            case SharpenLayout::GrayA8: p[0] = Clamp255(p[0] + delta); break;
            case SharpenLayout::RGBA8:
                for (int c = 0; c < 3; ++c)
                    p[c] = Clamp255(p[c] + delta);
                break;
            case SharpenLayout::BGRA8Premultiplied: {
                // Transparent pixels have no colour to sharpen, and their premultiplied bytes must
                // stay 0.
                if (p[3] == 0)
                    break;
                float rgb[3] = {0, 0, 0};
                straight(p, rgb);
                const float a = p[3] / 255.0f;
                for (int c = 0; c < 3; ++c) {
                    const uint8_t v = Clamp255(rgb[c] + delta);
                    // Channel c goes to byte 2 - c because the bytes run B, G, R. An opaque pixel
                    // stores the straight value as it is; any other is scaled back by its alpha.
                    p[2 - c] = p[3] == 255 ? v : Clamp255(v * a);
                }
                break;
            }
            }
        }
    }
    return true;
}
