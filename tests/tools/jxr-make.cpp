// jxr-make FORMAT WIDTH HEIGHT XDPI YDPI OUT [FORMAT WIDTH HEIGHT XDPI YDPI OUT]...
// Writes a lossless JPEG XR file with jxrlib's encoder, its pixels the test pattern of ImageWriters.h
// (JxrPatternSample) or, for the formats that need conversion (RGB565, RGB555, RGB101010, the half-float
// ones), a gray ramp rising from 0 along x. Exit status 0 on success.
#include "ImageWriters.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <JXRGlue.h>
#undef min
#undef max

namespace {

// Ties a command-line format name to jxrlib's pixel format GUID and to the internal colour format
// given to the codec parameters.
struct Format {
    const char* name;
    const PKPixelFormatGUID* guid;
    COLORFORMAT internal;
};

// Every name here has a branch in FillRow, so a format found in this table always gets its pixels
// filled.
const Format kFormats[] = {
    {"24bppRGB", &GUID_PKPixelFormat24bppRGB, YUV_444},
    {"24bppBGR", &GUID_PKPixelFormat24bppBGR, YUV_444},
    {"32bppBGR", &GUID_PKPixelFormat32bppBGR, YUV_444},
    {"32bppBGRA", &GUID_PKPixelFormat32bppBGRA, YUV_444},
    {"32bppRGBA", &GUID_PKPixelFormat32bppRGBA, YUV_444},
    {"8bppGray", &GUID_PKPixelFormat8bppGray, Y_ONLY},
    {"16bppGray", &GUID_PKPixelFormat16bppGray, Y_ONLY},
    {"BlackWhite", &GUID_PKPixelFormatBlackWhite, Y_ONLY},
    {"32bppGrayFloat", &GUID_PKPixelFormat32bppGrayFloat, Y_ONLY},
    {"32bppCMYK", &GUID_PKPixelFormat32bppCMYK, CMYK},
    {"40bppCMYKAlpha", &GUID_PKPixelFormat40bppCMYKAlpha, CMYK},
    {"48bppRGB", &GUID_PKPixelFormat48bppRGB, YUV_444},
    {"64bppRGBA", &GUID_PKPixelFormat64bppRGBA, YUV_444},
    {"24bpp3Channels", &GUID_PKPixelFormat24bpp3Channels, NCOMPONENT},
    {"40bpp5Channels", &GUID_PKPixelFormat40bpp5Channels, NCOMPONENT},
    {"16bppRGB565", &GUID_PKPixelFormat16bppRGB565, YUV_444},
    {"16bppRGB555", &GUID_PKPixelFormat16bppRGB555, YUV_444},
    {"32bppRGB101010", &GUID_PKPixelFormat32bppRGB101010, YUV_444},
    {"64bppRGBAHalf", &GUID_PKPixelFormat64bppRGBAHalf, YUV_444},
    {"48bppRGBHalf", &GUID_PKPixelFormat48bppRGBHalf, YUV_444},
    {"24bppYCC444", &GUID_PKPixelFormat24bppYCC444, YUV_444},
};

// Builds a half-float bit pattern from frexp: 0.5 gives mantissa 0.5 and exponent 0, so e = 14, m
// = 0 and the result is 0x3800; 1.0 gives exponent 1, e = 15 and 0x3C00.
uint16_t ToHalf(float value)
{
    // Values here are in 0..1: normal halves or zero.
    if (value <= 0.0f)
        return 0;
    int exponent;
    float mantissa = std::frexp(value, &exponent); // value = mantissa * 2^exponent, mantissa in [0.5, 1)
    // For ramp inputs from 1/255 up to 1, e runs from 7 to 15, so every non-zero result is a
    // normal half and never an infinity.
    int e = exponent - 1 + 15;
    auto m = static_cast<uint16_t>(std::lround((mantissa * 2.0f - 1.0f) * 1024.0f));
    // Rounding can carry the mantissa to 1024 for a value just below a power of two; it then wraps
    // to 0 and the exponent goes up by one.
    if (m == 1024) {
        m = 0;
        ++e;
    }
    return static_cast<uint16_t>((e << 10) | m);
}

// Always little-endian whatever the host; Put32 copies in host byte order instead.
void Put16(std::vector<uint8_t>& row, size_t at, uint16_t v)
{
    row[at] = static_cast<uint8_t>(v & 0xFF);
    row[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& row, size_t at, uint32_t v)
{
    std::memcpy(&row[at], &v, 4);
}

// Fills one row of `format`'s raw pixels.
bool FillRow(const std::string& name, int y, int width, std::vector<uint8_t>& row)
{
    // Spreads 0..255 across the row: a width of 5 gives 0, 63, 127, 191, 255, and a single-pixel
    // row gets 0.
    auto ramp = [&](int x) { return width > 1 ? x * 255 / (width - 1) : 0; };
    for (int x = 0; x < width; ++x) {
        auto s = [&](int c) { return JxrPatternSample(x, y, c); };
        auto u = static_cast<size_t>(x);
        if (name == "24bppRGB" || name == "24bpp3Channels") {
            for (int c = 0; c < 3; ++c)
                row[u * 3 + c] = s(c);
        } else if (name == "24bppBGR" || name == "24bppYCC444") {
            for (int c = 0; c < 3; ++c)
                row[u * 3 + c] = s(2 - c);
        } else if (name == "32bppBGR" || name == "32bppBGRA") {
            for (int c = 0; c < 3; ++c)
                row[u * 4 + c] = s(2 - c);
            // 32bppBGR has no alpha, so its fourth byte is filled with the constant 0x5A.
            row[u * 4 + 3] = name == "32bppBGRA" ? s(3) : 0x5A;
        } else if (name == "32bppRGBA") {
            for (int c = 0; c < 4; ++c)
                row[u * 4 + c] = s(c);
        } else if (name == "8bppGray") {
            row[u] = s(0);
        } else if (name == "16bppGray") {
            // Multiplying by 257 stretches 8 bits to 16: 255 becomes 65535 and 128 becomes 32896.
            Put16(row, u * 2, static_cast<uint16_t>(s(0) * 257));
        } else if (name == "BlackWhite") {
            // One bit per pixel, most significant bit first, set when the first pattern sample is
            // 128 or more; it relies on the row having been zeroed before the call.
            if (s(0) & 0x80)
                row[u / 8] |= static_cast<uint8_t>(0x80 >> (u % 8));
        } else if (name == "32bppGrayFloat") {
            float f = static_cast<float>(s(0)) / 255.0f;
            std::memcpy(&row[u * 4], &f, 4);
        } else if (name == "32bppCMYK") {
            for (int c = 0; c < 4; ++c)
                row[u * 4 + c] = s(c);
        } else if (name == "40bppCMYKAlpha" || name == "40bpp5Channels") {
            for (int c = 0; c < 5; ++c)
                row[u * 5 + c] = s(c);
        } else if (name == "48bppRGB") {
            for (int c = 0; c < 3; ++c)
                Put16(row, u * 6 + c * 2, static_cast<uint16_t>(s(c) * 257));
        } else if (name == "64bppRGBA") {
            for (int c = 0; c < 4; ++c)
                Put16(row, u * 8 + c * 2, static_cast<uint16_t>(s(c) * 257));
        } else if (name == "16bppRGB565") {
            int r = ramp(x);
            // Red and blue keep the top 5 bits and green the top 6, so a ramp value of 255 packs
            // to 0xFFFF.
            Put16(row, u * 2, static_cast<uint16_t>(((r >> 3) << 11) | ((r >> 2) << 5) | (r >> 3)));
        } else if (name == "16bppRGB555") {
            int r = ramp(x) >> 3;
            // The same 5-bit value goes in each of the three fields; 255 gives 31 and the word
            // 0x7FFF.
            Put16(row, u * 2, static_cast<uint16_t>((r << 10) | (r << 5) | r));
        } else if (name == "32bppRGB101010") {
            // Scales to 10 bits, so 255 becomes 1023 in each of the three fields.
            uint32_t r = static_cast<uint32_t>(ramp(x)) * 1023 / 255;
            Put32(row, u * 4, (r << 20) | (r << 10) | r);
        } else if (name == "64bppRGBAHalf" || name == "48bppRGBHalf") {
            uint16_t h = ToHalf(static_cast<float>(ramp(x)) / 255.0f);
            // Three equal half-float channels, plus an alpha of 1.0 in the last slot for the
            // four-channel format; each pixel takes n * 2 bytes.
            int n = name == "64bppRGBAHalf" ? 4 : 3;
            for (int c = 0; c < 3; ++c)
                Put16(row, u * n * 2 + c * 2, h);
            if (n == 4)
                Put16(row, u * 8 + 6, ToHalf(1.0f));
        } else {
            return false;
        }
    }
    return true;
}

// Writes one file from a group of six arguments; 0, or the exit status to give.
int MakeOne(char** argv)
{
    const std::string name = argv[0];
    const Format* format = nullptr;
    for (const Format& f : kFormats)
        if (name == f.name)
            format = &f;
    // atoi and strtof do no checking, so text that is not a number reads as 0; a zero size is then
    // rejected, while a zero resolution passes on.
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const float xdpi = std::strtof(argv[3], nullptr);
    const float ydpi = std::strtof(argv[4], nullptr);
    // An unknown format exits with 2 like a usage error; each side must lie in 1..4096.
    if (format == nullptr || width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        std::fprintf(stderr, "jxr-make: unknown format or bad size\n");
        return 2;
    }

    PKPixelInfo info{};
    info.pGUIDPixFmt = format->guid;
    // Fills info, including cbitUnit and grBit, from the GUID; a failed lookup ends with status 1.
    if (PixelFormatLookup(&info, LOOKUP_FORWARD) < 0)
        return 1;
    // Bits per pixel times width, rounded up to whole bytes: a 1-bit format 9 pixels wide needs (9
    // + 7) / 8 = 2 bytes per row.
    const size_t stride = (static_cast<size_t>(width) * info.cbitUnit + 7) / 8;
    std::vector<uint8_t> pixels(stride * static_cast<size_t>(height));
    std::vector<uint8_t> row(stride);
    for (int y = 0; y < height; ++y) {
        // Cleared for each row because the BlackWhite branch only ORs bits into it.
        std::fill(row.begin(), row.end(), 0);
        if (!FillRow(name, y, width, row))
            return 1;
        std::memcpy(&pixels[stride * static_cast<size_t>(y)], row.data(), stride);
    }

    WMPStream* stream = nullptr;
    if (CreateWS_File(&stream, argv[5], "wb") < 0)
        return 1;
    PKImageEncode* encoder = nullptr;
    if (PKImageEncode_Create_WMP(&encoder) < 0) {
        stream->Close(&stream);
        return 1;
    }
    CWMIStrCodecParam params{};
    params.cfColorFormat = format->internal;
    params.bdBitDepth = BD_LONG;
    params.bfBitstreamFormat = SPATIAL;
    params.olOverlap = OL_ONE;
    params.sbSubband = SB_ALL;
    params.uiDefaultQPIndex = 1; // lossless
    params.uiDefaultQPIndexAlpha = 1;
    // Alpha mode 2 is requested when the pixel format has an alpha channel, and 0 otherwise.
    params.uAlphaMode = (info.grBit & PK_pixfmtHasAlpha) ? 2 : 0;
    params.bBlackWhite = name == "BlackWhite";
    // The chain stops at the first step that fails and skips the rest, and the encoder is released
    // below either way.
    bool ok = encoder->Initialize(encoder, stream, &params, sizeof params) >= 0 &&
        encoder->SetPixelFormat(encoder, *format->guid) >= 0 && encoder->SetSize(encoder, width, height) >= 0 &&
        encoder->SetResolution(encoder, xdpi, ydpi) >= 0 &&
        encoder->WritePixels(encoder, static_cast<U32>(height), pixels.data(), static_cast<U32>(stride)) >= 0;
    encoder->Release(&encoder); // closes the stream
    if (!ok) {
        std::fprintf(stderr, "jxr-make: encoding failed\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Several groups in one run spare the tests a process start per fixture.
    if (argc < 7 || (argc - 1) % 6 != 0) {
        std::fprintf(
            stderr, "usage: jxr-make FORMAT WIDTH HEIGHT XDPI YDPI OUT [FORMAT WIDTH HEIGHT XDPI YDPI OUT]...\n");
        return 2;
    }
    // Groups run in order and the first nonzero status ends the run, so files from earlier groups
    // stay written.
    for (int i = 1; i < argc; i += 6)
        if (const int status = MakeOne(argv + i))
            return status;
    return 0;
}
