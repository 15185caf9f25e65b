#pragma once

// Readers for the image files the image extractor writes, built on the reference libraries (libtiff,
// OpenJPEG) or on the file formats' own layouts (PNG chunks, JFIF APP0, JP2 boxes, BMP headers), so that the
// tests judge the files independently of the encoders. Shared by the device and the conversion tests.

#include "ImageWriters.h"

#include <openjpeg.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace extracted {

inline uint32_t BE32(const std::string& s, size_t at)
{
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
        (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}
inline uint16_t BE16(const std::string& s, size_t at)
{
    return uint16_t((uint8_t(s[at]) << 8) | uint8_t(s[at + 1]));
}
inline uint32_t LE32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | (uint32_t(uint8_t(s[at + 1])) << 8) | (uint32_t(uint8_t(s[at + 2])) << 16) |
        (uint32_t(uint8_t(s[at + 3])) << 24);
}
inline uint16_t LE16(const std::string& s, size_t at)
{
    return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8));
}

// The file kind by its first bytes: "jpeg", "jp2", "png", "tiff", "bmp" or "".
inline std::string Magic(const std::string& b)
{
    if (b.size() >= 3 && b.compare(0, 3, "\xFF\xD8\xFF") == 0)
        return "jpeg";
    if (b.size() >= 8 && b.compare(0, 8, std::string("\0\0\0\x0CjP  ", 8)) == 0)
        return "jp2";
    if (b.size() >= 4 && b.compare(0, 4, "\x89PNG") == 0)
        return "png";
    if (b.size() >= 4 && b.compare(0, 4, std::string("II*\0", 4)) == 0)
        return "tiff";
    if (b.size() >= 2 && b.compare(0, 2, "BM") == 0)
        return "bmp";
    return "";
}

// The pHYs chunk of a PNG: (x, y) pixels per unit and the unit; nothing without one.
struct Phys {
    uint32_t x = 0, y = 0;
    int unit = 0;
};
inline std::optional<Phys> PngPhys(const std::string& b)
{
    for (size_t at = 8; at + 12 <= b.size();) {
        const uint32_t length = BE32(b, at);
        const std::string type = b.substr(at + 4, 4);
        if (type == "pHYs" && length == 9 && at + 17 <= b.size())
            return Phys{BE32(b, at + 8), BE32(b, at + 12), uint8_t(b[at + 16])};
        if (type == "IDAT" || length > b.size())
            break;
        at += 12 + size_t(length);
    }
    return std::nullopt;
}

// The JFIF APP0 density of a JPEG: unit, x and y.
struct Density {
    int unit = -1;
    uint16_t x = 0, y = 0;
};
inline Density JfifDensity(const std::string& b)
{
    if (b.size() >= 18 && uint8_t(b[2]) == 0xFF && uint8_t(b[3]) == 0xE0 &&
        b.compare(6, 5, std::string("JFIF\0", 5)) == 0)
        return Density{uint8_t(b[13]), BE16(b, 14), BE16(b, 16)};
    return {};
}

// The `resc` box inside `res ` inside `jp2h` of a JP2 file, as grid points per metre (x, y).
struct Capture {
    double x = 0, y = 0;
};
inline std::optional<Capture> Jp2CaptureResolution(const std::string& b)
{
    auto find = [&b](size_t from, size_t to, const char* type, size_t* start, size_t* end) {
        for (size_t at = from; at + 8 <= to;) {
            size_t length = BE32(b, at);
            if (length < 8 || at + length > to)
                return false;
            if (b.compare(at + 4, 4, type) == 0) {
                *start = at + 8;
                *end = at + length;
                return true;
            }
            at += length;
        }
        return false;
    };
    size_t hs = 0, he = 0, rs = 0, re = 0, cs = 0, ce = 0;
    if (!find(0, b.size(), "jp2h", &hs, &he) || !find(hs, he, "res ", &rs, &re) || !find(rs, re, "resc", &cs, &ce) ||
        ce - cs < 10)
        return std::nullopt;
    auto power = [](int8_t e) {
        double p = 1;
        for (int i = 0; i < (e < 0 ? -e : e); ++i)
            p *= 10;
        return e < 0 ? 1 / p : p;
    };
    const double vn = BE16(b, cs), vd = BE16(b, cs + 2), hn = BE16(b, cs + 4), hd = BE16(b, cs + 6);
    const int8_t ve = int8_t(b[cs + 8]), he2 = int8_t(b[cs + 9]);
    if (vd == 0 || hd == 0)
        return std::nullopt;
    return Capture{hn / hd * power(he2), vn / vd * power(ve)};
}

// A decoded image: width x height x channels 8-bit samples.
struct Decoded {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> samples;
    const uint8_t* At(int x, int y) const { return samples.data() + (size_t(y) * width + x) * channels; }
};

// The TIFF through libtiff: 8-bit contiguous samples, the Compression tag and the resolution in inches.
struct TiffFile {
    Decoded image;
    uint16_t compression = 0;
    uint16_t extraSample = 0; // EXTRASAMPLE_* of the fourth sample, when there is one
    bool hasResolution = false;
    float xResolution = 0, yResolution = 0;
    uint16_t resolutionUnit = 0;
};
inline std::optional<TiffFile> ReadTiff(const std::string& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return std::nullopt;
    TiffFile f;
    uint32_t w = 0, h = 0;
    uint16_t spp = 0, bps = 0, config = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &config);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &f.compression);
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0)
        f.extraSample = extra[0];
    f.hasResolution = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &f.xResolution) &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &f.yResolution);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &f.resolutionUnit);
    bool ok = bps == 8 && config == PLANARCONFIG_CONTIG && spp >= 1 && w > 0 && h > 0 &&
        TIFFScanlineSize(tiff) == tmsize_t(w) * spp;
    if (ok) {
        f.image.width = int(w);
        f.image.height = int(h);
        f.image.channels = spp;
        f.image.samples.resize(size_t(w) * h * spp);
        for (uint32_t y = 0; y < h && ok; ++y)
            ok = TIFFReadScanline(tiff, f.image.samples.data() + size_t(y) * w * spp, y, 0) == 1;
    }
    TIFFClose(tiff);
    if (!ok)
        return std::nullopt;
    return f;
}

// The JP2 through OpenJPEG: components with their alpha declaration.
struct Jp2File {
    Decoded image;
    int alphaComponents = 0; // components declared as alpha
};
inline std::optional<Jp2File> ReadJp2(const std::string& path)
{
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    opj_image_t* image = nullptr;
    std::optional<Jp2File> result;
    if (codec && stream && opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &image) &&
        opj_decode(codec, stream, image) && opj_end_decompress(codec, stream) && image->numcomps >= 1) {
        Jp2File f;
        f.image.width = int(image->comps[0].w);
        f.image.height = int(image->comps[0].h);
        f.image.channels = int(image->numcomps);
        f.image.samples.resize(size_t(f.image.width) * f.image.height * image->numcomps);
        bool ok = true;
        for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
            const opj_image_comp_t& comp = image->comps[c];
            if (comp.w != image->comps[0].w || comp.h != image->comps[0].h || comp.prec != 8 || !comp.data)
                ok = false;
            if (comp.alpha)
                ++f.alphaComponents;
        }
        for (size_t i = 0; ok && i < size_t(f.image.width) * f.image.height; ++i)
            for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
                f.image.samples[i * image->numcomps + c] = uint8_t(image->comps[c].data[i]);
        if (ok)
            result = std::move(f);
    }
    if (image)
        opj_image_destroy(image);
    if (stream)
        opj_stream_destroy(stream);
    if (codec)
        opj_destroy_codec(codec);
    return result;
}

// A 24-bit bottom-up BMP: header fields and the pixels as RGB top row first.
struct BmpFile {
    Decoded image;
    uint16_t bitCount = 0;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
};
inline std::optional<BmpFile> ReadBmp(const std::string& b)
{
    if (b.size() < 54 || b.compare(0, 2, "BM") != 0 || LE32(b, 14) < 40)
        return std::nullopt;
    BmpFile f;
    const uint32_t offset = LE32(b, 10);
    const int32_t w = int32_t(LE32(b, 18)), h = int32_t(LE32(b, 22));
    f.bitCount = LE16(b, 28);
    f.xPelsPerMeter = int32_t(LE32(b, 38));
    f.yPelsPerMeter = int32_t(LE32(b, 42));
    if (f.bitCount != 24 || w <= 0 || h <= 0 || LE32(b, 30) != 0)
        return std::nullopt;
    const size_t row = (size_t(w) * 3 + 3) / 4 * 4;
    if (offset + row * size_t(h) > b.size())
        return std::nullopt;
    f.image.width = w;
    f.image.height = h;
    f.image.channels = 3;
    f.image.samples.resize(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = offset + size_t(h - 1 - y) * row + size_t(x) * 3;
            uint8_t* p = f.image.samples.data() + (size_t(y) * w + x) * 3;
            p[0] = uint8_t(b[at + 2]);
            p[1] = uint8_t(b[at + 1]);
            p[2] = uint8_t(b[at]);
        }
    return f;
}

// Whether the file at `path` decodes with the reader of its kind (by magic bytes).
inline bool Decodes(const std::string& path)
{
    const std::string bytes = ReadFileBytes(path);
    const std::string kind = Magic(bytes);
    if (kind == "png")
        return ReadPngWithLibpng(bytes).width > 0;
    if (kind == "jpeg")
        return ReadJpegWithLibjpeg(bytes).width > 0;
    if (kind == "tiff")
        return ReadTiff(path).has_value();
    if (kind == "jp2")
        return ReadJp2(path).has_value();
    if (kind == "bmp")
        return ReadBmp(bytes).has_value();
    return false;
}

} // namespace extracted
