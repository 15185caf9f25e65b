#include "EngineImageWriters.h"

#include <cstdio>
#include <cstring>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <stdexcept>
#include <tiffio.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace {

std::string ReadAll(FILE* f)
{
    std::string out;
    std::rewind(f);
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.append(chunk, n);
    return out;
}

uint32_t LE32(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
        uint32_t(uint8_t(b[at + 3])) << 24;
}

} // namespace

std::string WriteMultiTiff(const std::vector<TiffPage>& pages)
{
    char name[] = "/tmp/vellumax-tiff-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp");
    close(fd);
    TIFF* tif = TIFFOpen(name, "w");
    for (const TiffPage& page : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
            page.cmyk                       ? PHOTOMETRIC_SEPARATED
                : page.samplesPerPixel == 1 ? PHOTOMETRIC_MINISBLACK
                                            : PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
        if (page.cmyk)
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        if (page.extraSample >= 0) {
            const uint16_t extra[1] = {static_cast<uint16_t>(page.extraSample)};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (page.xResolution > 0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.xResolution);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, page.xResolution);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        if (!page.icc.empty())
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(page.icc.size()), page.icc.data());
        if (!page.xmp.empty())
            TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(page.xmp.size()), page.xmp.data());
        const size_t row = size_t(page.width) * size_t(page.samplesPerPixel);
        std::vector<uint8_t> line(row);
        for (uint32_t y = 0; y < page.height; ++y) {
            std::memcpy(line.data(), page.samples.data() + y * row, row);
            TIFFWriteScanline(tif, line.data(), y, 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    FILE* f = std::fopen(name, "rb");
    std::string bytes = ReadAll(f);
    std::fclose(f);
    unlink(name);
    return bytes;
}

std::string IccSegment(int sequence, int count, const std::string& payload)
{
    std::string s("ICC_PROFILE", 11);
    s += '\0';
    s += static_cast<char>(sequence);
    s += static_cast<char>(count);
    return s + payload;
}

std::string WriteJpegWithSegments(int width, int height, int components, const std::vector<uint8_t>& samples,
    const std::vector<std::string>& app2, const std::string& xmp)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (const std::string& segment : app2)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 2, reinterpret_cast<const JOCTET*>(segment.data()),
            static_cast<unsigned>(segment.size()));
    if (!xmp.empty()) {
        std::string packet("http://ns.adobe.com/xap/1.0/", 28);
        packet += '\0';
        packet += xmp;
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(packet.data()),
            static_cast<unsigned>(packet.size()));
    }
    const size_t row = size_t(width) * size_t(components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW line = const_cast<JSAMPROW>(samples.data() + cinfo.next_scanline * row);
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<char*>(out), size);
    std::free(out);
    return bytes;
}

std::string WritePngWithText(int width, int height, const std::vector<uint8_t>& rgba, const std::string& key,
    const std::string& text, bool itxt, double dpi)
{
    FILE* f = std::tmpfile();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
        PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (dpi > 0) {
        const auto ppm = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
        png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    png_text t{};
    std::string k = key;
    std::string v = text;
    if (!key.empty()) {
        t.compression = itxt ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_zTXt;
        t.key = k.data();
        t.text = v.data();
        if (itxt)
            t.itxt_length = v.size();
        else
            t.text_length = v.size();
        png_set_text(png, info, &t, 1);
    }
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgba.data() + size_t(y) * size_t(width) * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::string bytes = ReadAll(f);
    std::fclose(f);
    return bytes;
}

namespace {

int GifOut(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size_t(length));
    return length;
}

struct GifIn {
    const std::string* bytes;
    size_t at;
};

int GifRead(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* in = static_cast<GifIn*>(gif->UserData);
    const size_t n = std::min(size_t(length), in->bytes->size() - in->at);
    std::memcpy(buffer, in->bytes->data() + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

} // namespace

std::string WriteGif(int width, int height, const std::vector<uint8_t>& palette, const std::vector<uint8_t>& indexes,
    int transparent, int frames)
{
    std::string bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, GifOut, &error);
    std::vector<GifColorType> colours(256);
    for (size_t i = 0; i * 3 < palette.size() && i < 256; ++i)
        colours[i] = GifColorType{palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]};
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    for (int f = 0; f < frames; ++f) {
        if (transparent >= 0) {
            GraphicsControlBlock gcb{};
            gcb.TransparentColor = transparent;
            GifByteType extension[4];
            const size_t n = EGifGCBToExtension(&gcb, extension);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), extension);
        }
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
        std::vector<GifByteType> line(size_t(width), 0);
        for (int y = 0; y < height; ++y) {
            if (f == 0)
                std::memcpy(line.data(), indexes.data() + size_t(y) * size_t(width), size_t(width));
            EGifPutLine(gif, line.data(), width);
        }
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
    return bytes;
}

std::string WriteWebP(
    int width, int height, const std::vector<uint8_t>& samples, bool alpha, bool lossless, float quality, bool animated)
{
    if (animated) {
        WebPAnimEncoderOptions options;
        WebPAnimEncoderOptionsInit(&options);
        WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
        WebPConfig config;
        WebPConfigInit(&config);
        config.lossless = lossless;
        config.quality = quality;
        for (int frame = 0; frame < 2; ++frame) {
            WebPPicture picture;
            WebPPictureInit(&picture);
            picture.use_argb = 1;
            picture.width = width;
            picture.height = height;
            // The second frame differs (identical frames would be merged into one).
            std::vector<uint8_t> pixels = samples;
            if (frame == 1)
                for (size_t i = 0; i < pixels.size(); i += alpha ? 4 : 3)
                    pixels[i] = static_cast<uint8_t>(255 - pixels[i]);
            if (alpha)
                WebPPictureImportRGBA(&picture, pixels.data(), width * 4);
            else
                WebPPictureImportRGB(&picture, pixels.data(), width * 3);
            WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config);
            WebPPictureFree(&picture);
        }
        WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr);
        WebPData data;
        WebPDataInit(&data);
        WebPAnimEncoderAssemble(encoder, &data);
        std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
        WebPDataClear(&data);
        WebPAnimEncoderDelete(encoder);
        return bytes;
    }
    uint8_t* out = nullptr;
    size_t size = 0;
    if (lossless)
        size = alpha ? WebPEncodeLosslessRGBA(samples.data(), width, height, width * 4, &out)
                     : WebPEncodeLosslessRGB(samples.data(), width, height, width * 3, &out);
    else
        size = alpha ? WebPEncodeRGBA(samples.data(), width, height, width * 4, quality, &out)
                     : WebPEncodeRGB(samples.data(), width, height, width * 3, quality, &out);
    std::string bytes(reinterpret_cast<char*>(out), size);
    WebPFree(out);
    return bytes;
}

WebPDecodedImage DecodeWebPAs(const std::string& bytes, int mode)
{
    WebPDecodedImage image;
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    config.output.colorspace = static_cast<WEBP_CSP_MODE>(mode);
    if (WebPDecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &config) != VP8_STATUS_OK)
        return image;
    image.width = config.output.width;
    image.height = config.output.height;
    const WebPRGBABuffer& rgba = config.output.u.RGBA;
    image.samples.assign(rgba.rgba, rgba.rgba + rgba.size);
    WebPFreeDecBuffer(&config.output);
    return image;
}

GifDecodedImage DecodeGifBytes(const std::string& bytes)
{
    GifDecodedImage image;
    GifIn in{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, GifRead, &error);
    if (gif == nullptr)
        return image;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& first = gif->SavedImages[0];
        image.width = first.ImageDesc.Width;
        image.height = first.ImageDesc.Height;
        image.indexes.assign(first.RasterBits, first.RasterBits + size_t(image.width) * size_t(image.height));
        const ColorMapObject* map = first.ImageDesc.ColorMap ? first.ImageDesc.ColorMap : gif->SColorMap;
        image.colours = map->ColorCount;
        for (int i = 0; i < map->ColorCount; ++i) {
            image.palette.push_back(map->Colors[i].Red);
            image.palette.push_back(map->Colors[i].Green);
            image.palette.push_back(map->Colors[i].Blue);
        }
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK)
            image.transparent = gcb.TransparentColor;
        image.ok = true;
    }
    DGifCloseFile(gif, &error);
    return image;
}

RiffLayout RiffChunks(const std::string& b)
{
    RiffLayout layout;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WEBP") != 0)
        return layout;
    layout.riffSize = LE32(b, 4);
    size_t at = 12;
    bool padded = true;
    while (at + 8 <= b.size()) {
        RiffChunk chunk;
        chunk.fourcc = b.substr(at, 4);
        chunk.offset = at;
        chunk.size = LE32(b, at + 4);
        layout.chunks.push_back(chunk);
        const size_t next = at + 8 + chunk.size + (chunk.size & 1);
        if (next > b.size())
            return layout;
        if ((chunk.size & 1) && b[at + 8 + chunk.size] != '\0')
            padded = false;
        at = next;
    }
    layout.wellFormed = padded && at == b.size() && layout.riffSize == b.size() - 8;
    return layout;
}
