/*
 * Decodes test outputs back to pixels with the reference libraries. DecodeImageBytes picks a
 * decoder from the leading bytes. Each decoder returns a DecodedImage holding the size, channel
 * count, interleaved 8-bit samples and any stored resolution; on failure it returns one with only
 * the error set. libjpeg and libpng read from memory and report failures by longjmp back to their
 * setjmp, while libtiff and OpenJPEG read a TempFile. BMP is parsed by hand, and the JP2
 * resolution comes from walking the boxes that Jp2TopLevelBoxes finds.
 */
#include "ImageIODecoders.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

namespace {

uint32_t BE32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t BE16(const uint8_t* p)
{
    return (uint32_t{p[0]} << 8) | p[1];
}

uint32_t LE32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

DecodedImage Error(std::string text)
{
    DecodedImage image;
    image.error = std::move(text);
    return image;
}

// The error manager is the first member, so the pointer libjpeg keeps in cinfo->err can be cast
// back to reach the jump buffer.
struct JpegReadError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which would end the process, with a jump back into
// DecodeJpegBytes.
[[noreturn]] void JpegReadExit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegReadError*>(cinfo->err)->jump, 1);
}

struct PngReader {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};

// Feeds libpng from the vector; `at` never exceeds the size, so the subtraction cannot wrap. A
// read past the end raises png_error, which jumps to DecodePngBytes's setjmp instead of returning.
void PngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (length > r->bytes->size() - r->at)
        png_error(png, "read past the end");
    std::memcpy(out, r->bytes->data() + r->at, length);
    r->at += length;
}

// Silences libtiff's errors and warnings, so a failing decode shows only in the returned error.
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// A temporary file holding `bytes`, removed when it goes out of scope.
class TempFile {
public:
    // mkstemp replaces the X's with a unique suffix and opens the file; an empty path tells the
    // decoders that the file could not be made or written.
    explicit TempFile(const std::vector<uint8_t>& bytes)
    {
        char name[] = "/tmp/imageio-decode-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            return;
        m_Path = name;
        const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(fd);
        if (!ok)
            m_Path.clear();
    }
    ~TempFile()
    {
        if (!m_Path.empty())
            unlink(m_Path.c_str());
    }
    const std::string& path() const { return m_Path; }

private:
    std::string m_Path;
};

} // namespace

DecodedImage DecodeJpegBytes(const std::vector<uint8_t>& bytes)
{
    DecodedImage image;
    jpeg_decompress_struct cinfo;
    JpegReadError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegReadExit;
    // Any libjpeg error after this point lands here through JpegReadExit, and the decoder is
    // destroyed before the error is returned.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Error("libjpeg could not decode the file");
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Asking for RGB makes libjpeg convert whatever the file holds, so every row reads as 3
    // samples; a colour space it cannot convert to RGB errors out through the jump.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    image.width = static_cast<int>(cinfo.output_width);
    image.height = static_cast<int>(cinfo.output_height);
    image.channels = 3;
    image.resolutionUnit = cinfo.density_unit;
    // Density counts as resolution only when there is a JFIF marker and the unit is not 0, which
    // in JFIF means aspect ratio only.
    image.hasResolution = cinfo.saw_JFIF_marker && cinfo.density_unit != 0;
    image.xResolution = cinfo.X_density;
    image.yResolution = cinfo.Y_density;
    image.samples.resize(static_cast<size_t>(image.width) * image.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each scanline is read straight into place: row y starts at y * width * 3.
        JSAMPROW row = image.samples.data() + static_cast<size_t>(cinfo.output_scanline) * image.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

DecodedImage DecodePngBytes(const std::vector<uint8_t>& bytes)
{
    DecodedImage image;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngReader reader{&bytes};
    // Errors in png_read_info, in the format check below and in the row reads all come back here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Error("libpng could not decode the file");
    }
    png_set_read_fn(png, &reader, PngRead);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colorType, nullptr, nullptr, nullptr);
    // Only 8-bit RGB and RGBA are accepted; no transforms are set, so palette, gray and 16-bit
    // files fail instead of being expanded.
    if (depth != 8 || (colorType != PNG_COLOR_TYPE_RGB && colorType != PNG_COLOR_TYPE_RGB_ALPHA))
        png_error(png, "not 8-bit RGB or RGBA");
    png_uint_32 physX = 0, physY = 0;
    int unit = 0;
    // pHYs values are pixels per unit as stored; in PNG, unit 1 is the metre and 0 is unknown.
    if (png_get_pHYs(png, info, &physX, &physY, &unit)) {
        image.hasResolution = true;
        image.xResolution = physX;
        image.yResolution = physY;
        image.resolutionUnit = unit;
    }
    image.width = static_cast<int>(w);
    image.height = static_cast<int>(h);
    image.channels = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    image.samples.resize(static_cast<size_t>(w) * h * image.channels);
    for (png_uint_32 y = 0; y < h; ++y)
        png_read_row(png, image.samples.data() + static_cast<size_t>(y) * w * image.channels, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

DecodedImage DecodeTiffBytes(const std::vector<uint8_t>& bytes)
{
    // libtiff opens a path, so the bytes go to a temporary file that lives until this function
    // returns.
    TempFile file(bytes);
    if (file.path().empty())
        return Error("no temporary file");
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
    TIFF* tif = TIFFOpenExt(file.path().c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tif)
        return Error("libtiff could not open the file");
    DecodedImage image;
    uint32_t w = 0, h = 0;
    uint16_t spp = 0, bps = 0, compression = 0, planar = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // When a tag is absent, the defaulted reads give TIFF's default, e.g. one sample per pixel,
    // which the check below then rejects.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra))
        image.extraSamples.assign(extra, extra + extraCount);
    float xr = 0, yr = 0;
    uint16_t unit = 0;
    // Resolution counts only when both X and Y are present; an absent unit falls back to TIFF's
    // default.
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr)) {
        image.hasResolution = true;
        image.xResolution = xr;
        image.yResolution = yr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        image.resolutionUnit = unit;
    }
    // Compression and extra samples are set before the format check, but an error return builds a
    // fresh DecodedImage, so they do not reach the caller.
    image.compression = compression;
    if (bps != 8 || planar != PLANARCONFIG_CONTIG || (spp != 3 && spp != 4)) {
        TIFFClose(tif);
        return Error("not 8-bit contiguous RGB or RGBA");
    }
    image.width = static_cast<int>(w);
    image.height = static_cast<int>(h);
    image.channels = spp;
    image.samples.resize(static_cast<size_t>(w) * h * spp);
    for (uint32_t y = 0; y < h; ++y) {
        // TIFFReadScanline returns 1 on success; any other answer stops at that row, e.g. row 3
        // gives "libtiff could not read row 3".
        if (TIFFReadScanline(tif, image.samples.data() + static_cast<size_t>(y) * w * spp, y, 0) != 1) {
            TIFFClose(tif);
            return Error("libtiff could not read row " + std::to_string(y));
        }
    }
    TIFFClose(tif);
    return image;
}

// Each box is a 4-byte big-endian length, which covers its own 8-byte header, followed by a 4-byte
// type. A length under 8, a box running past the end, or a trailing fragment under 8 bytes empties
// the whole list, so a malformed layout yields no boxes rather than a partial list.
std::vector<Jp2Box> Jp2TopLevelBoxes(const std::vector<uint8_t>& bytes)
{
    std::vector<Jp2Box> boxes;
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 8)
            return {};
        const size_t length = BE32(&bytes[at]);
        if (length < 8 || length > bytes.size() - at)
            return {};
        boxes.push_back({std::string(reinterpret_cast<const char*>(&bytes[at + 4]), 4), at, length});
        at += length;
    }
    return boxes;
}

DecodedImage DecodeJp2Bytes(const std::vector<uint8_t>& bytes)
{
    TempFile file(bytes);
    if (file.path().empty())
        return Error("no temporary file");
    DecodedImage image;
    opj_stream_t* stream = opj_stream_create_default_file_stream(file.path().c_str(), OPJ_TRUE);
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_image_t* decoded = nullptr;
    // The && chain stops at the first step that fails, and each step needs the one before it;
    // image, codec and stream are destroyed after both branches.
    if (opj_setup_decoder(codec, &params) && opj_read_header(stream, codec, &decoded) &&
        opj_decode(codec, stream, decoded) && opj_end_decompress(codec, stream) &&
        (decoded->numcomps == 3 || decoded->numcomps == 4)) {
        image.width = static_cast<int>(decoded->comps[0].w);
        image.height = static_cast<int>(decoded->comps[0].h);
        image.channels = static_cast<int>(decoded->numcomps);
        // alphaComponents lists the component indexes that OpenJPEG marks as alpha, e.g. {3} for
        // RGBA.
        for (int c = 0; c < image.channels; ++c)
            if (decoded->comps[c].alpha)
                image.alphaComponents.push_back(c);
        const size_t pixels = static_cast<size_t>(image.width) * image.height;
        // OpenJPEG keeps each component in its own plane; this interleaves them pixel by pixel,
        // narrows each int sample to 8 bits, and takes width and height from component 0.
        for (size_t i = 0; i < pixels; ++i)
            for (int c = 0; c < image.channels; ++c)
                image.samples.push_back(static_cast<uint8_t>(decoded->comps[c].data[i]));
    } else {
        image.error = "OpenJPEG could not decode the file";
    }
    opj_image_destroy(decoded);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    // The capture resolution: jp2h > res  > resc.
    for (const Jp2Box& box : Jp2TopLevelBoxes(bytes)) {
        if (box.type != "jp2h")
            continue;
        // Walks the children of jp2h, stopping at the first whose length is under 8 or runs
        // outside the jp2h box.
        for (size_t at = box.offset + 8; at + 8 <= box.offset + box.length;) {
            const size_t length = BE32(&bytes[at]);
            if (length < 8 || at + length > box.offset + box.length)
                break;
            // Accepts a res box whose first child is resc with a total length of 18, which is the
            // 8-byte header plus ten bytes of fields, so res needs at least 8 + 18 = 26 bytes;
            // other children of res are not searched.
            if (std::memcmp(&bytes[at + 4], "res ", 4) == 0 && length >= 26 &&
                std::memcmp(&bytes[at + 12], "resc", 4) == 0 && BE32(&bytes[at + 8]) == 18) {
                const uint8_t* r = &bytes[at + 16];
                // Each value is numerator / denominator times 10 to the signed exponent, e.g.
                // n=72, d=1, e=2 gives 7200; a zero denominator gives 0.
                auto value = [](uint32_t n, uint32_t d, int8_t e) {
                    double v = d == 0 ? 0 : static_cast<double>(n) / d;
                    for (int i = 0; i < e; ++i)
                        v *= 10;
                    for (int i = 0; i > e; --i)
                        v /= 10;
                    return v;
                };
                image.hasResolution = true;
                // The first pair and the first exponent give the vertical resolution; the second
                // pair and the second exponent give the horizontal one.
                image.yResolution = value(BE16(r), BE16(r + 2), static_cast<int8_t>(r[8]));
                image.xResolution = value(BE16(r + 4), BE16(r + 6), static_cast<int8_t>(r[9]));
            }
            at += length;
        }
    }
    return image;
}

DecodedImage DecodeBmpBytes(const std::vector<uint8_t>& bytes)
{
    // 54 bytes cover the 14-byte file header and the 40-byte info header read below.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
        return Error("no BMP header");
    const uint8_t* p = bytes.data();
    if (LE32(p + 2) != bytes.size())
        return Error("the file size in the header is not the file's");
    if (LE32(p + 14) != 40)
        return Error("not a BITMAPINFOHEADER");
    DecodedImage image;
    const uint32_t offset = LE32(p + 10);
    const int32_t width = static_cast<int32_t>(LE32(p + 18));
    const int32_t height = static_cast<int32_t>(LE32(p + 22));
    // Bits per pixel is a little-endian 16-bit field.
    image.bitsPerPixel = static_cast<int>(p[28] | (p[29] << 8));
    const uint32_t compression = LE32(p + 30);
    const uint32_t xppm = LE32(p + 38), yppm = LE32(p + 42);
    // Pixels per metre counts as resolution when either axis is non-zero.
    if (xppm != 0 || yppm != 0) {
        image.hasResolution = true;
        image.xResolution = xppm;
        image.yResolution = yppm;
    }
    if (image.bitsPerPixel != 24 || compression != 0 || width <= 0 || height == 0)
        return Error("not an uncompressed 24-bit BMP");
    // A positive height means rows are stored bottom-up and a negative one top-down; the loop
    // below always returns the top row first.
    image.bottomUp = height > 0;
    const int32_t rows = height > 0 ? height : -height;
    // Rows are padded to 4 bytes, e.g. width 5 gives 15 bytes, rounded up to 16.
    const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    // The pixel data must fit after its offset, and the image-size field must equal the padded
    // total exactly.
    if (offset > bytes.size() || rowBytes * rows > bytes.size() - offset || LE32(p + 34) != rowBytes * rows)
        return Error("the pixel data does not match the header");
    image.width = width;
    image.height = rows;
    image.channels = 3;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* row = p + offset + rowBytes * static_cast<size_t>(image.bottomUp ? rows - 1 - y : y);
        for (int32_t x = 0; x < width; ++x) {
            // BMP stores blue, green, red; pushing bytes 2, 1, 0 gives RGB.
            image.samples.push_back(row[x * 3 + 2]);
            image.samples.push_back(row[x * 3 + 1]);
            image.samples.push_back(row[x * 3]);
        }
    }
    return image;
}

DecodedImage DecodeImageBytes(const std::vector<uint8_t>& bytes)
{
    // A file shorter than the signature never matches.
    auto starts = [&bytes](std::initializer_list<uint8_t> magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    // Signatures are tried in order: JPEG, PNG, TIFF in either byte order, the JP2 signature box,
    // then BM; the first match decides, and the chosen decoder's own checks judge the rest of the
    // file.
    if (starts({0xFF, 0xD8, 0xFF}))
        return DecodeJpegBytes(bytes);
    if (starts({0x89, 'P', 'N', 'G'}))
        return DecodePngBytes(bytes);
    if (starts({'I', 'I', 0x2A, 0x00}) || starts({'M', 'M', 0x00, 0x2A}))
        return DecodeTiffBytes(bytes);
    if (starts({0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' '}))
        return DecodeJp2Bytes(bytes);
    if (starts({'B', 'M'}))
        return DecodeBmpBytes(bytes);
    return Error("unknown file type");
}
