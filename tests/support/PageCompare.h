#pragma once

// Compares two rendered pages given as PNG files: the PSNR of their common top-left area over R, G and B,
// optionally over the means of B x B blocks (so that anti-aliasing differences between renderers weigh
// less), and the largest channel difference. Shared by every test that judges our page images against an
// independent renderer (pdftoppm), and by tests/tools/pagecompare.

#include <cstdint>
#include <optional>
#include <string>

struct PageComparison {
    bool ok = false;
    std::string error; // why the pages could not be compared (unreadable PNG, sizes too far apart)
    double psnr = 0; // dB; +infinity when the compared samples are equal
    int block = 1;
    int maxDiff = 0; // largest difference of one channel of one pixel (never over blocks)
    uint32_t width = 0; // the common area that was compared
    uint32_t height = 0;
};

struct PageCompareOptions {
    int block = 1; // >= 1; partial blocks at the right and bottom edges are dropped
    // When set, receives a PNG of A in gray with every pixel differing by more than 8 in a channel in red.
    std::string* diffPng = nullptr;
};

// Reads both PNGs (any colour type, as 8-bit RGB; an alpha channel is composited over white) and compares
// their common top-left area. Sizes may differ by at most 1 pixel per side, as renderers round page sizes
// differently; more is an error.
PageComparison ComparePngPages(
    const std::string& pngA, const std::string& pngB, const PageCompareOptions& options = {});

// "psnr P block B maxdiff D size WxH", P with two decimals or "inf".
std::string FormatPageComparison(const PageComparison& comparison);

// 8-bit RGB samples of a PNG (alpha composited over white); nullopt when it cannot be read.
struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string samples; // width * height * 3
};
std::optional<RgbImage> ReadPngAsRgb(const std::string& png);
