/*
 * Turns two PNG byte strings into RGB images and measures how far apart they are. ReadPngAsRgb
 * flattens any alpha over white. ComparePngPages checks that the sizes are within one pixel,
 * records the largest per-channel difference and an optional diff image over the common area, then
 * computes PSNR from block means. FormatPageComparison prints the result as one line.
 */
#include "PageCompare.h"

#include "ImageWriters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

std::optional<RgbImage> ReadPngAsRgb(const std::string& png)
{
    const PngReference ref = ReadPngWithLibpng(png);
    // Only the 2- and 4-channel layouts from the libpng reader are handled, gray plus alpha and
    // RGBA; any other count, or an empty image, reads as failure.
    if (ref.width == 0 || ref.height == 0 || (ref.channels != 2 && ref.channels != 4))
        return std::nullopt;
    RgbImage image;
    image.width = ref.width;
    image.height = ref.height;
    const size_t count = static_cast<size_t>(ref.width) * ref.height;
    image.samples.resize(count * 3);
    // Composites over white with rounding: value 0 at alpha 128 gives (0 + 255*127 + 127) / 255 =
    // 127, and alpha 255 returns the value unchanged.
    const auto over = [](int value, int alpha) { return (value * alpha + 255 * (255 - alpha) + 127) / 255; };
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = &ref.samples[i * ref.channels];
        int r, g, b, a;
        if (ref.channels == 2) {
            r = g = b = s[0];
            a = s[1];
        } else {
            r = s[0];
            g = s[1];
            b = s[2];
            a = s[3];
        }
        image.samples[i * 3 + 0] = static_cast<char>(over(r, a));
        image.samples[i * 3 + 1] = static_cast<char>(over(g, a));
        image.samples[i * 3 + 2] = static_cast<char>(over(b, a));
    }
    return image;
}

namespace {

uint8_t At(const RgbImage& image, uint32_t x, uint32_t y, int c)
{
    return static_cast<uint8_t>(image.samples[(static_cast<size_t>(y) * image.width + x) * 3 + c]);
}

// Equal samples give +infinity; otherwise the result is 10 log10(255² / mean square), so a mean
// squared error of 1 gives about 48.13 dB.
double Psnr(double sumSquares, double count)
{
    if (sumSquares == 0)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / (sumSquares / count));
}

} // namespace

PageComparison ComparePngPages(const std::string& pngA, const std::string& pngB, const PageCompareOptions& options)
{
    PageComparison result;
    // A block size below 1 is taken as 1.
    result.block = std::max(options.block, 1);
    const auto a = ReadPngAsRgb(pngA);
    const auto b = ReadPngAsRgb(pngB);
    if (!a || !b) {
        // When both images fail, the message names the first.
        result.error = a ? "second image is not a readable PNG" : "first image is not a readable PNG";
        return result;
    }
    const auto apart = [](uint32_t p, uint32_t q) { return p > q ? p - q : q - p; };
    if (apart(a->width, b->width) > 1 || apart(a->height, b->height) > 1) {
        result.error = "sizes differ by more than 1 pixel: " + std::to_string(a->width) + "x" +
            std::to_string(a->height) + " and " + std::to_string(b->width) + "x" + std::to_string(b->height);
        return result;
    }
    const uint32_t w = std::min(a->width, b->width);
    const uint32_t h = std::min(a->height, b->height);
    result.width = w;
    result.height = h;

    std::string diff;
    if (options.diffPng)
        diff.resize(static_cast<size_t>(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            int largest = 0;
            for (int c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(At(*a, x, y, c) - At(*b, x, y, c)));
            result.maxDiff = std::max(result.maxDiff, largest);
            if (options.diffPng) {
                char* d = &diff[(static_cast<size_t>(y) * w + x) * 3];
                // Pixels differing by more than 8 in any channel become pure red. The rest show
                // A's luma with weights 77, 150 and 29, which sum to 256, so the shift by 8
                // divides exactly.
                if (largest > 8) {
                    d[0] = static_cast<char>(255);
                    d[1] = d[2] = 0;
                } else {
                    const int gray = (At(*a, x, y, 0) * 77 + At(*a, x, y, 1) * 150 + At(*a, x, y, 2) * 29) >> 8;
                    d[0] = d[1] = d[2] = static_cast<char>(gray);
                }
            }
        }
    }

    const uint32_t bs = static_cast<uint32_t>(result.block);
    // Partial blocks are dropped: with block 4 and width 10, bw is 2, so columns 8 and 9 never
    // enter the PSNR, though they still count for maxDiff.
    const uint32_t bw = w / bs;
    const uint32_t bh = h / bs;
    double sumSquares = 0;
    for (uint32_t by = 0; by < bh; ++by) {
        for (uint32_t bx = 0; bx < bw; ++bx) {
            for (int c = 0; c < 3; ++c) {
                double sa = 0, sb = 0;
                for (uint32_t y = by * bs; y < (by + 1) * bs; ++y)
                    for (uint32_t x = bx * bs; x < (bx + 1) * bs; ++x) {
                        sa += At(*a, x, y, c);
                        sb += At(*b, x, y, c);
                    }
                // Each channel compares block means, not pixels, so differences that balance out
                // within one block add nothing.
                const double d = (sa - sb) / (bs * bs);
                sumSquares += d * d;
            }
        }
    }
    const double count = static_cast<double>(bw) * bh * 3;
    // On this error ok stays false, but width, height and maxDiff are already filled in, and no
    // diff PNG is written.
    if (count == 0) {
        result.error = "the common area holds no whole block";
        return result;
    }
    result.psnr = Psnr(sumSquares, count);

    if (options.diffPng) {
        PngSpec spec;
        spec.width = w;
        spec.height = h;
        // Colour type 2 is 8-bit RGB in PNG terms, matching the three samples per pixel in diff.
        spec.colorType = 2;
        *options.diffPng = WritePng(spec, std::vector<uint8_t>(diff.begin(), diff.end()));
    }
    result.ok = true;
    return result;
}

std::string FormatPageComparison(const PageComparison& comparison)
{
    char psnr[32];
    // Infinite PSNR is written as inf explicitly.
    if (std::isinf(comparison.psnr))
        std::snprintf(psnr, sizeof psnr, "inf");
    else
        std::snprintf(psnr, sizeof psnr, "%.2f", comparison.psnr);
    return "psnr " + std::string(psnr) + " block " + std::to_string(comparison.block) + " maxdiff " +
        std::to_string(comparison.maxDiff) + " size " + std::to_string(comparison.width) + "x" +
        std::to_string(comparison.height);
}
