/*
 * Builds test fixtures. PNG, JPEG and TIFF images are encoded from caller-supplied samples through
 * libpng, libjpeg and libtiff, and PNG and JPEG are decoded back with the same libraries as a
 * reference. PNG chunks and EXIF resolution payloads are also assembled by hand, and the jxr-make
 * tool is run for JPEG XR files. Each libpng and libjpeg sequence sits in an inner function
 * guarded by setjmp, while the outer wrapper owns the memory and sizes the input exactly. Public
 * entry points return an empty string or a default result on failure.
 */
#include "ImageWriters.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

uint8_t JxrPatternSample(int x, int y, int c)
{
    // Mixes coordinates and channel into a repeatable value and keeps the low 8 bits; for x=1,
    // y=2, c=0 it gives 7 + 26 + 0 + (2 >> 3 = 0) = 33.
    return static_cast<uint8_t>((x * 7 + y * 13 + c * 61 + ((x * y) >> 3)) & 0xFF);
}

// ---- PNG -------------------------------------------------------------------------------------------

namespace {

// Samples per pixel for a PNG colour type: 2 gives 3, 4 gives 2, 6 gives 4, and gray (0), palette
// (3) and any other value give 1, a palette pixel being one index.
int PngChannels(int colorType)
{
    switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

void AppendToString(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

struct ReadCursor {
    const std::string* bytes;
    size_t at;
};

void ReadFromString(png_structp png, png_bytep data, png_size_t length)
{
    auto* cursor = static_cast<ReadCursor*>(png_get_io_ptr(png));
    // A read past the end raises a libpng error, which longjmps back to the setjmp in ReadPngInto
    // instead of copying beyond the buffer.
    if (cursor->at + length > cursor->bytes->size())
        png_error(png, "read past the end");
    std::memcpy(data, cursor->bytes->data() + cursor->at, length);
    cursor->at += length;
}

// On any libpng error the setjmp branch destroys the structs and returns false; whatever was
// already appended to `out` is then discarded by WritePng.
bool WritePngInto(const PngSpec& spec, std::string& out, std::vector<png_bytep>& rowPointers)
{
    // Everything with a destructor exists before setjmp: libpng's error jump skips no destructor.
    std::vector<png_color> palette;
    // Packs the flat RGB bytes into libpng entries; a trailing partial triple is dropped, so 7
    // bytes give 2 entries.
    for (size_t i = 0; i + 2 < spec.palette.size(); i += 3)
        palette.push_back(png_color{spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, AppendToString, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
        spec.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    // Maps the spec's 0..4 filter index to libpng's flag bits; any other value, including the
    // default -1, leaves libpng's own choice.
    static const int kFilterFlags[] = {
        PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};
    if (spec.filter >= 0 && spec.filter <= 4)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, kFilterFlags[spec.filter]);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_color_16 key{};
    // Palette alpha is used only for colour type 3; otherwise a key of one value fills the gray
    // field and three values fill red, green and blue.
    if (spec.colorType == 3 && !spec.paletteAlpha.empty()) {
        png_set_tRNS(png, info, spec.paletteAlpha.data(), static_cast<int>(spec.paletteAlpha.size()), nullptr);
    } else if (spec.transparentKey) {
        const auto& k = *spec.transparentKey;
        if (k.size() == 1) {
            key.gray = k[0];
        } else if (k.size() == 3) {
            key.red = k[0];
            key.green = k[1];
            key.blue = k[2];
        }
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (spec.phys)
        png_set_pHYs(png, info, spec.phys->x, spec.phys->y, spec.phys->unit);
    png_write_info(png, info);
    // Enabled after png_write_info so png_write_image takes full rows and writes every Adam7 pass
    // from them.
    if (spec.interlace)
        png_set_interlace_handling(png);
    png_write_image(png, rowPointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The cursor, result and row pointers belong to the caller, so a longjmp out of libpng skips no
// destructor of theirs.
bool ReadPngInto(
    const std::string& bytes, PngReference& result, ReadCursor& cursor, std::vector<png_bytep>& rowPointers)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    cursor.bytes = &bytes;
    cursor.at = 0;
    png_set_read_fn(png, &cursor, ReadFromString);
    // CRC mismatches in critical and ancillary chunks are ignored and the data used, so hand-built
    // chunks with a wrong CRC still decode.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(png, info);
    // Expands palettes, gray below 8 bits and tRNS into 8-bit samples with alpha, keeps the high
    // byte of 16-bit samples, and appends an opaque 0xFF alpha where none exists.
    png_set_expand(png);
    png_set_strip_16(png);
    // Read before png_read_update_info, so it is the file's own colour type: gray (0) and
    // gray+alpha (4) give 2 channels, every other type 4.
    const int colorType = png_get_color_type(png, info);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    result.width = png_get_image_width(png, info);
    result.height = png_get_image_height(png, info);
    result.channels = (colorType == 0 || colorType == 4) ? 2 : 4;
    const size_t rowBytes = png_get_rowbytes(png, info);
    // Checks that the transforms produced exactly width x channels bytes per row; a mismatch
    // becomes a libpng error and the read returns false.
    if (rowBytes != result.width * static_cast<size_t>(result.channels))
        png_error(png, "unexpected row size");
    result.samples.assign(rowBytes * result.height, 0);
    rowPointers.resize(result.height);
    for (uint32_t y = 0; y < result.height; ++y)
        rowPointers[y] = result.samples.data() + rowBytes * y;
    png_read_image(png, rowPointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

// Packed row size rounded up to whole bytes: width 5, palette, depth 4 gives (20 + 7) / 8 = 3;
// width 3, RGB, depth 16 gives 144 / 8 = 18.
size_t PngRowBytes(const PngSpec& spec)
{
    return (static_cast<size_t>(spec.width) * PngChannels(spec.colorType) * spec.bitDepth + 7) / 8;
}

std::string WritePng(const PngSpec& spec, const std::vector<uint8_t>& rows)
{
    std::string out;
    std::vector<png_bytep> rowPointers(spec.height);
    // Works on a copy padded with zeros or cut to exactly height rows of PngRowBytes, so libpng
    // never reads past the caller's data.
    std::vector<uint8_t> copy(rows);
    copy.resize(PngRowBytes(spec) * spec.height);
    for (uint32_t y = 0; y < spec.height; ++y)
        rowPointers[y] = copy.data() + PngRowBytes(spec) * y;
    if (!WritePngInto(spec, out, rowPointers))
        return {};
    return out;
}

PngReference ReadPngWithLibpng(const std::string& bytes)
{
    PngReference result;
    ReadCursor cursor{};
    std::vector<png_bytep> rowPointers;
    if (!ReadPngInto(bytes, result, cursor, rowPointers))
        return {};
    return result;
}

std::string BigEndian32(uint32_t value)
{
    std::string s(4, '\0');
    s[0] = static_cast<char>(value >> 24);
    s[1] = static_cast<char>(value >> 16);
    s[2] = static_cast<char>(value >> 8);
    s[3] = static_cast<char>(value);
    return s;
}

std::string PngSignature()
{
    return std::string("\x89PNG\r\n\x1a\n", 8);
}

// Length counts the data only and the CRC-32 covers type and data, so an empty IEND is 12 bytes;
// corruptCrc XORs the CRC with a nonzero constant so it no longer matches.
std::string PngChunk(const std::string& type, const std::string& data, bool corruptCrc)
{
    std::string body = type + data;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    if (corruptCrc)
        crc ^= 0xA5A5A5A5u;
    return BigEndian32(static_cast<uint32_t>(data.size())) + body + BigEndian32(static_cast<uint32_t>(crc));
}

std::string PngIhdrData(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, uint8_t compression,
    uint8_t filter, uint8_t interlace)
{
    std::string s = BigEndian32(width) + BigEndian32(height);
    s += static_cast<char>(depth);
    s += static_cast<char>(colorType);
    s += static_cast<char>(compression);
    s += static_cast<char>(filter);
    s += static_cast<char>(interlace);
    return s;
}

std::string ZlibCompress(const std::string& raw)
{
    // compressBound gives the worst-case size; the string is shrunk to the size compress reports,
    // or emptied on failure.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size())) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

// ---- JPEG ------------------------------------------------------------------------------------------

namespace {

// pub is the first member, so the pointer libjpeg keeps in cinfo->err also points at the whole
// struct and JumpOnError can reach `jump`.
struct JpegErrorJump {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process, with a longjmp back to the setjmp
// of the calling write or read function.
void JumpOnError(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegErrorJump*>(cinfo->err)->jump, 1);
}

void Silent(j_common_ptr, int) {}

bool WriteJpegInto(
    const JpegSpec& spec, const std::vector<uint8_t>& samples, unsigned char** buffer, unsigned long* size)
{
    jpeg_compress_struct cinfo;
    JpegErrorJump err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpOnError;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = static_cast<JDIMENSION>(spec.width);
    cinfo.image_height = static_cast<JDIMENSION>(spec.height);
    cinfo.input_components = spec.components;
    // Set before jpeg_set_defaults, which derives its defaults from the input colour space: 1
    // component is gray, 4 CMYK, anything else RGB.
    cinfo.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : spec.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, spec.quality, TRUE);
    if (spec.progressive)
        jpeg_simple_progression(&cinfo);
    // JFIF is never written for CMYK; the density fields are set after jpeg_set_defaults so it
    // cannot reset them.
    cinfo.write_JFIF_header = spec.jfif && spec.components != 4 ? TRUE : FALSE;
    cinfo.density_unit = static_cast<UINT8>(spec.densityUnit);
    cinfo.X_density = spec.xDensity;
    cinfo.Y_density = spec.yDensity;
    jpeg_start_compress(&cinfo, TRUE);
    // Written after jpeg_start_compress has emitted the header markers and before the first
    // scanline, the window libjpeg allows for extra markers.
    if (!spec.app1.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(spec.app1.data()),
            static_cast<unsigned int>(spec.app1.size()));
    const size_t stride = static_cast<size_t>(spec.width) * spec.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool ReadJpegInto(const std::string& bytes, JpegReference& result)
{
    jpeg_decompress_struct cinfo;
    JpegErrorJump err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpOnError;
    err.pub.emit_message = Silent;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(
        &cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    // libjpeg chooses the output conversion, so output_components can differ from the file's, e.g.
    // YCbCr comes out as 3 RGB samples.
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    result.width = static_cast<int>(cinfo.output_width);
    result.height = static_cast<int>(cinfo.output_height);
    result.components = cinfo.output_components;
    const size_t stride = static_cast<size_t>(result.width) * result.components;
    result.samples.assign(stride * result.height, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = result.samples.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// High byte first when be is set, else low byte first; Put32 builds on it, so Put32(false,
// 0x01020304) writes 04 03 02 01.
void Put16(std::string& s, bool be, uint16_t v)
{
    if (be) {
        s += static_cast<char>(v >> 8);
        s += static_cast<char>(v);
    } else {
        s += static_cast<char>(v);
        s += static_cast<char>(v >> 8);
    }
}

void Put32(std::string& s, bool be, uint32_t v)
{
    if (be) {
        Put16(s, be, static_cast<uint16_t>(v >> 16));
        Put16(s, be, static_cast<uint16_t>(v));
    } else {
        Put16(s, be, static_cast<uint16_t>(v));
        Put16(s, be, static_cast<uint16_t>(v >> 16));
    }
}

} // namespace

std::string WriteJpeg(const JpegSpec& spec, const std::vector<uint8_t>& samples)
{
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> copy(samples);
    // Sized to exactly width x height x components so every scanline pointer stays inside the
    // buffer; short input is zero-padded.
    copy.resize(static_cast<size_t>(spec.width) * spec.height * spec.components);
    const bool ok = WriteJpegInto(spec, copy, &buffer, &size);
    std::string out;
    if (ok && buffer != nullptr)
        out.assign(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

JpegReference ReadJpegWithLibjpeg(const std::string& bytes)
{
    JpegReference result;
    if (!ReadJpegInto(bytes, result))
        return {};
    return result;
}

std::string ExifResolutionPayload(
    bool be, uint32_t xNum, uint32_t xDen, uint32_t yNum, uint32_t yDen, std::optional<uint16_t> unit)
{
    std::string tiff = be ? "MM" : "II";
    Put16(tiff, be, 42);
    Put32(tiff, be, 8);
    const uint16_t count = unit ? 3 : 2;
    Put16(tiff, be, count);
    // Offsets count from the TIFF header, before the Exif prefix is prepended: 8 header bytes, 2
    // for the count, 12 per entry, 4 for the link, so with a unit 8 + 2 + 36 + 4 = 50 and the
    // rationals sit at 50 and 58.
    const uint32_t dataAt = 8 + 2 + 12u * count + 4;
    // 282 XResolution, 283 YResolution: RATIONAL (5), count 1, offset to the values.
    Put16(tiff, be, 282);
    Put16(tiff, be, 5);
    Put32(tiff, be, 1);
    Put32(tiff, be, dataAt);
    Put16(tiff, be, 283);
    Put16(tiff, be, 5);
    Put32(tiff, be, 1);
    Put32(tiff, be, dataAt + 8);
    // ResolutionUnit is a SHORT with count 1, so it fills the first two bytes of the 4-byte value
    // field and two zero bytes pad it.
    if (unit) {
        Put16(tiff, be, 296);
        Put16(tiff, be, 3);
        Put32(tiff, be, 1);
        Put16(tiff, be, *unit);
        Put16(tiff, be, 0);
    }
    Put32(tiff, be, 0); // no next IFD
    Put32(tiff, be, xNum);
    Put32(tiff, be, xDen);
    Put32(tiff, be, yNum);
    Put32(tiff, be, yDen);
    return std::string("Exif\0\0", 6) + tiff;
}

// ---- TIFF ------------------------------------------------------------------------------------------

std::string WriteTiff(const TiffSpec& spec, const std::vector<uint8_t>& samples)
{
    // libtiff writes to a named file, so mkstemp makes a unique path, its descriptor is closed for
    // TIFFOpen to reopen, and the file is unlinked after being read back.
    char path[] = "/tmp/vellumax-tiff-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    std::string out;
    if (TIFF* tif = TIFFOpen(path, "w")) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, spec.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, spec.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spec.samplesPerPixel);
        // Three or more samples are tagged RGB, fewer as min-is-black gray; the whole image goes
        // in one uncompressed strip.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spec.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, spec.height);
        if (spec.extraSample >= 0) {
            uint16_t extra = static_cast<uint16_t>(spec.extraSample);
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (spec.xResolution)
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, *spec.xResolution);
        if (spec.yResolution)
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, *spec.yResolution);
        if (spec.resolutionUnit)
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, *spec.resolutionUnit);
        const size_t stride = static_cast<size_t>(spec.width) * spec.samplesPerPixel;
        std::vector<uint8_t> row(stride);
        bool ok = true;
        for (uint32_t y = 0; y < spec.height && ok; ++y) {
            for (size_t i = 0; i < stride; ++i)
                row[i] = y * stride + i < samples.size() ? samples[y * stride + i] : 0;
            // The first failed scanline stops the loop and leaves `out` empty, so a partial file
            // is never returned.
            ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
        }
        TIFFClose(tif);
        if (ok) {
            std::ifstream in(path, std::ios::binary);
            out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    unlink(path);
    return out;
}

// Walks IFD0 of a little-endian TIFF whose IFD offset sits at byte 4, checking each read against
// the size; files in MM order return false.
bool PatchTiffTag(std::string& bytes, uint16_t tag, uint32_t value)
{
    auto u16 = [&](size_t at) -> uint32_t {
        return static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) -> uint32_t { return u16(at) | (u16(at + 2) << 16); };
    if (bytes.size() < 8 || bytes.compare(0, 2, "II") != 0)
        return false;
    const size_t ifd = u32(4);
    if (ifd + 2 > bytes.size())
        return false;
    const uint32_t count = u16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + 12 * static_cast<size_t>(i);
        if (entry + 12 > bytes.size())
            return false;
        if (u16(entry) != tag)
            continue;
        const uint32_t type = u16(entry + 2);
        // Overwrites the inline value field at entry + 8, low byte first: 2 bytes for a SHORT
        // (type 3), 4 for any other type; type and count stay unchanged.
        for (int b = 0; b < (type == 3 ? 2 : 4); ++b)
            bytes[entry + 8 + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
        return true;
    }
    return false;
}

// ---- JPEG XR ---------------------------------------------------------------------------------------

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MakeJxrFixture(
    const std::string& toolsDir, const std::string& format, int width, int height, float xdpi, float ydpi)
{
    char path[] = "/tmp/vellumax-jxr-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    // Tool and output paths are single-quoted for the shell and output discarded; the dpi values
    // come from std::to_string, so 96 is passed as 96.000000.
    const std::string command = "'" + toolsDir + "/jxr-make' " + format + " " + std::to_string(width) + " " +
        std::to_string(height) + " " + std::to_string(xdpi) + " " + std::to_string(ydpi) + " '" + path +
        "' > /dev/null 2>&1";
    std::string out;
    // The file is read only on exit status 0 and removed either way.
    if (std::system(command.c_str()) == 0)
        out = ReadFileBytes(path);
    unlink(path);
    return out;
}

std::vector<std::string> MakeJxrFixtures(const std::string& toolsDir, const std::vector<std::string>& formats)
{
    char folder[] = "/tmp/vellumax-jxr-batch-XXXXXX";
    std::vector<std::string> out(formats.size());
    if (mkdtemp(folder) == nullptr)
        return out;
    // One command lists every fixture as its format, 37 21 96 96 and an output path named by its
    // index (0.jxr, 1.jxr, ...) in a fresh temporary directory.
    std::string command = "'" + toolsDir + "/jxr-make'";
    for (size_t i = 0; i < formats.size(); ++i)
        command += " " + formats[i] + " 37 21 96 96 '" + folder + "/" + std::to_string(i) + ".jxr'";
    command += " > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    for (size_t i = 0; i < formats.size(); ++i) {
        const std::string path = std::string(folder) + "/" + std::to_string(i) + ".jxr";
        // A nonzero status leaves every entry empty; each path is removed either way so rmdir
        // finds the directory empty.
        if (status == 0) {
            std::ifstream in(path, std::ios::binary);
            out[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::remove(path.c_str());
    }
    rmdir(folder);
    return out;
}
