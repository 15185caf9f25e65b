/*
 * Reads a PNG, JPEG, TIFF or raw YUV file into a WebPPicture, together with its Exif, ICC and XMP
 * blocks. The picture is encoded with the dynamically loaded WebP library, and the metadata is
 * then spliced into the RIFF stream on the way to a temporary output file, which is committed only
 * on success. In the other direction, a decoded WebP buffer is written as PNG, PAM, PPM, BMP, a
 * hand-built uncompressed TIFF, PGM or raw YUV. Metadata blocks are malloc'd copies owned by
 * WebPMetadata until WebPMetadataFree. libpng and libjpeg report fatal errors by longjmp back to a
 * setjmp in the reader or writer. TIFF is read from memory through client callbacks.
 */
#include "imageio/WebPAdapters.h"

#include "imageio/WebPLibrary.h"

#include "PlatformOutputFile.h"
#include "PlatformTIFF.h"

#include "TestHooks.h"
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace {

// libwebp's largest picture side.
constexpr uint32_t kMaxSide = 16383;

// Copies into a fresh malloc'd buffer that the block then owns. Null or empty data counts as
// failure and leaves the block untouched, so an empty source makes the caller report an error.
// Callers check the block's size before calling, because the old pointer is overwritten.
bool CopyBlock(const uint8_t* data, size_t size, WebPMetadataBlock* block)
{
    if (data == nullptr || size == 0)
        return false;
    block->bytes = static_cast<uint8_t*>(std::malloc(size));
    if (block->bytes == nullptr)
        return false;
    std::memcpy(block->bytes, data, size);
    block->size = size;
    return true;
}

// free(nullptr) does nothing, and resetting bytes and size lets the block be freed again or
// refilled without harm.
void FreeBlock(WebPMetadataBlock* block)
{
    std::free(block->bytes);
    block->bytes = nullptr;
    block->size = 0;
}

// ---- raw profiles ("Raw profile type ..." text chunks of ImageMagick) ------------------------------------

int HexValue(uint8_t c)
{
    // Any byte outside the three digit ranges gives -1, which ProcessRawProfile treats as a
    // malformed profile.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "\n" name "\n" length "\n" hex pairs (newlines allowed between pairs). The length is checked against the
// hex text left before anything is allocated.
bool ProcessRawProfile(const char* profile, size_t length, WebPMetadataBlock* block)
{
    // Traced on "\nexif\n   6\n457869660000": the leading newline and the name line are skipped,
    // the spaces are skipped, the length 6 is read, and the 12 hex characters become 6 bytes.
    const char* p = profile;
    const char* end = profile + length;
    if (p >= end || *p != '\n') {
        std::fprintf(stderr, "Malformed raw profile, expected '\\n' got '\\x%.2X'\n",
            p < end ? static_cast<unsigned>(static_cast<uint8_t>(*p)) : 0u);
        return false;
    }
    ++p;
    while (p < end && *p != '\n') // the name line
        ++p;
    if (p >= end)
        return false;
    ++p;
    while (p < end && *p == ' ')
        ++p;
    uint64_t expected = 0;
    const char* digits = p;
    // Reading stops once the value passes 2^32, so it cannot overflow 64 bits. A longer digit run
    // then leaves a digit at p, which fails the newline check below.
    while (p < end && *p >= '0' && *p <= '9' && expected <= (uint64_t(1) << 32))
        expected = expected * 10 + static_cast<uint64_t>(*p++ - '0');
    // A missing number or a length of 0 is rejected; CopyBlock would refuse an empty block anyway.
    if (p == digits || expected == 0)
        return false;
    if (p >= end || *p != '\n') {
        std::fprintf(stderr, "Malformed raw profile, expected '\\n' got '\\x%.2X'\n",
            p < end ? static_cast<unsigned>(static_cast<uint8_t>(*p)) : 0u);
        return false;
    }
    ++p;
    // Every byte needs two hex characters, so with 10 characters left at most 5 bytes can follow.
    // The check runs before reserve, so a bogus length never allocates. Newlines also count in the
    // remainder, so the loop still checks its bounds.
    if (expected > static_cast<uint64_t>(end - p) / 2)
        return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(expected));
    while (bytes.size() < expected) {
        // Newlines are skipped only between pairs, never inside one.
        while (p < end && *p == '\n')
            ++p;
        // The text ran out before the declared number of bytes was read.
        if (end - p < 2)
            return false;
        const int high = HexValue(static_cast<uint8_t>(p[0]));
        const int low = HexValue(static_cast<uint8_t>(p[1]));
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        p += 2;
    }
    // Any text after the declared byte count is ignored.
    return CopyBlock(bytes.data(), bytes.size(), block);
}

// ---- PNG --------------------------------------------------------------------------------------------------

void PngError(png_structp png, png_const_charp message)
{
    // libpng requires an error callback that does not return. This one jumps to the setjmp in
    // ReadPNG, which frees everything.
    std::fprintf(stderr, "libpng error: %s\n", message);
    longjmp(png_jmpbuf(png), 1);
}

// Warnings are dropped silently.
void PngWarning(png_structp, png_const_charp) {}

// The text chunks and the ICC profile read so far; false on a failure (after its message).
bool ExtractPNGMetadata(png_structp png, png_infop info, WebPMetadata* metadata)
{
    png_textp text = nullptr;
    const int count = png_get_text(png, info, &text, nullptr);
    for (int i = 0; i < count; ++i) {
        const char* key = text[i].key;
        const char* value = text[i].text;
        // iTXt chunks carry their length in itxt_length, while tEXt and zTXt use text_length.
        const size_t length = text[i].itxt_length > 0 ? text[i].itxt_length : text[i].text_length;
        WebPMetadataBlock* block = nullptr;
        bool raw = true;
        // The "Raw profile type" keys hold hex text that goes through ProcessRawProfile. The XMP
        // key holds the packet as plain text and is copied as it is.
        if (std::strcmp(key, "Raw profile type exif") == 0 || std::strcmp(key, "Raw profile type APP1") == 0)
            block = &metadata->exif;
        else if (std::strcmp(key, "Raw profile type xmp") == 0)
            block = &metadata->xmp;
        else if (std::strcmp(key, "XML:com.adobe.xmp") == 0) {
            block = &metadata->xmp;
            raw = false;
        }
        if (block == nullptr)
            continue;
        // The first block of each kind wins; later ones are reported and skipped, not treated as
        // an error. ReadPNG scans the chunks before the image data first, so those take precedence
        // over trailing ones.
        if (block->size > 0) {
            std::fprintf(stderr, "Ignoring additional '%s'\n", key);
            continue;
        }
        const bool ok = raw ? ProcessRawProfile(value, length, block)
                            : CopyBlock(reinterpret_cast<const uint8_t*>(value), length, block);
        if (!ok) {
            std::fprintf(stderr, "Failed to process: '%s'\n", key);
            return false;
        }
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    // The ICC profile is taken only while none is set yet, so the second call on the end info
    // keeps the first profile.
    if (metadata->iccp.size == 0 &&
        png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) == PNG_INFO_iCCP) {
        if (!CopyBlock(profile, profileLength, &metadata->iccp))
            return false;
    }
    return true;
}

// ---- JPEG -------------------------------------------------------------------------------------------------

struct JpegReadError {
    // pub comes first so that the jpeg_error_mgr pointer libjpeg hands to JpegErrorExit can be
    // cast back to the whole struct to reach jump.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    // The message is printed first, then control jumps to the setjmp in ReadJPEG. Returning
    // instead would let libjpeg's default behaviour end the process.
    longjmp(reinterpret_cast<JpegReadError*>(cinfo->err)->jump, 1);
}

// Warnings and trace messages are suppressed.
void JpegQuiet(j_common_ptr, int) {}

// One slot per sequence number. data points into libjpeg's saved marker, so it is valid only until
// the decompressor is destroyed.
struct ICCSegment {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool present = false;
};

// APP2 "ICC_PROFILE\0" seq count payload segments joined in sequence order, with the checks and messages.
bool ExtractICC(j_decompress_ptr cinfo, WebPMetadataBlock* iccp)
{
    // sizeof includes the terminating NUL, so the 12 signature bytes are matched. The sequence
    // byte and the count byte follow, making a 14-byte prefix before the payload.
    static constexpr char kSignature[] = "ICC_PROFILE";
    // The sequence number is one byte, so 256 slots cover every value. Slot 0 stays unused because
    // sequence 0 is rejected.
    ICCSegment segments[256];
    int expectedCount = 0;
    int seen = 0;
    int highest = 0;
    size_t total = 0;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
        // Markers of 13 bytes or fewer cannot hold the prefix. A marker of exactly 14 bytes has an
        // empty payload and fails the zero check below.
        if (m->marker != JPEG_APP0 + 2 || m->data_length <= sizeof kSignature + 1 ||
            std::memcmp(m->data, kSignature, sizeof kSignature) != 0)
            continue;
        const int size = static_cast<int>(m->data_length - sizeof kSignature - 2);
        const int sequence = m->data[sizeof kSignature];
        const int count = m->data[sizeof kSignature + 1];
        if (size == 0 || count == 0 || sequence == 0) {
            std::fprintf(
                stderr, "[ICCP] size (%d) / count (%d) / sequence number (%d) cannot be 0!\n", size, count, sequence);
            return false;
        }
        // The first segment fixes the expected count, and every later segment must repeat it.
        if (expectedCount == 0)
            expectedCount = count;
        else if (expectedCount != count) {
            std::fprintf(stderr, "[ICCP] Inconsistent segment count (%d / %d)!\n", expectedCount, count);
            return false;
        }
        ICCSegment& segment = segments[sequence];
        // A repeated sequence number is rejected. This is what lets the seen and highest
        // comparison below prove that no segment is missing.
        if (segment.present) {
            std::fprintf(stderr, "[ICCP] Duplicate segment number (%d)!\n", sequence);
            return false;
        }
        segment.data = m->data + sizeof kSignature + 2;
        segment.size = static_cast<size_t>(size);
        segment.present = true;
        total += segment.size;
        highest = std::max(highest, sequence);
        ++seen;
    }
    // A JPEG without ICC segments is not an error, and iccp is left as it was.
    if (seen == 0)
        return true;
    // The seen segments are distinct numbers in 1..highest, so they are complete only when seen
    // equals highest. For example, segments 1 and 3 give seen 2 and highest 3, which is rejected.
    if (seen != highest) {
        std::fprintf(stderr, "[ICCP] Discontinuous segments, expected: %d actual: %d!\n", highest, seen);
        return false;
    }
    // Even a gap-free run must reach the declared count. Count 3 with segments 1 and 2 is rejected
    // here.
    if (highest != expectedCount) {
        std::fprintf(stderr, "[ICCP] Segment count: %d does not match expected: %d!\n", highest, expectedCount);
        return false;
    }
    // total is above zero because every segment's size was checked to be non-zero.
    iccp->bytes = static_cast<uint8_t*>(std::malloc(total));
    if (iccp->bytes == nullptr)
        return false;
    size_t at = 0;
    // The segments are copied in sequence order, whatever order the markers came in.
    for (int i = 1; i <= highest; ++i) {
        std::memcpy(iccp->bytes + at, segments[i].data, segments[i].size);
        at += segments[i].size;
    }
    iccp->size = total;
    return true;
}

bool ExtractJPEGMetadata(j_decompress_ptr cinfo, WebPMetadata* metadata)
{
    // sizeof counts the NUL, so the namespace string and its terminator are both matched and then
    // skipped as the XMP prefix.
    static constexpr char kXMP[] = "http://ns.adobe.com/xap/1.0/";
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
        // Only APP1 and APP2 markers were saved, and only when metadata was requested.
        if (m->marker != JPEG_APP0 + 1)
            continue;
        const bool exif = m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0;
        const bool xmp = m->data_length > sizeof kXMP && std::memcmp(m->data, kXMP, sizeof kXMP) == 0;
        if (!exif && !xmp)
            continue;
        WebPMetadataBlock* block = exif ? &metadata->exif : &metadata->xmp;
        if (block->size > 0) {
            std::fprintf(stderr, "Ignoring additional '%s' marker\n", exif ? "Exif" : "XMP");
            continue;
        }
        // The Exif block keeps its "Exif\0\0" header, while the XMP block starts right after the
        // namespace prefix.
        const size_t skip = exif ? 0 : sizeof kXMP;
        if (!CopyBlock(m->data + skip, m->data_length - skip, block))
            return false;
    }
    // ICC comes last and reads the same saved marker list. This must happen before
    // jpeg_destroy_decompress frees the markers.
    return ExtractICC(cinfo, &metadata->iccp);
}

// ---- TIFF -------------------------------------------------------------------------------------------------

struct TiffBytes {
    // Holds the whole TIFF file in memory, with a cursor that the libtiff callbacks below read and
    // move.
    std::vector<uint8_t> data;
    uint64_t position = 0;
};

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* s = static_cast<TiffBytes*>(handle);
    // A cursor past the end, or a negative size, reads nothing.
    if (size < 0 || s->position > s->data.size())
        return 0;
    // At most the bytes left after the cursor are copied, so a short read at the end of the file
    // is normal.
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), s->data.size() - s->position);
    std::memcpy(buffer, s->data.data() + s->position, n);
    s->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t)
{
    // The stream is read-only, and -1 tells libtiff that the write failed.
    return -1;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* s = static_cast<TiffBytes*>(handle);
    // Any whence other than SEEK_CUR or SEEK_END is taken as SEEK_SET.
    uint64_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->data.size() : 0;
    const uint64_t target = base + offset;
    // Seeking past the end fails instead of moving the cursor.
    if (target > s->data.size())
        return static_cast<toff_t>(-1);
    s->position = target;
    return target;
}

int TiffClose(thandle_t)
{
    // The buffer belongs to ReadTIFF's local TiffBytes, so there is nothing to release.
    return 0;
}

toff_t TiffSize(thandle_t handle)
{
    return static_cast<TiffBytes*>(handle)->data.size();
}

int TiffMap(thandle_t, void**, toff_t*)
{
    // Returning 0 reports that no mapping is available, so libtiff reads through TiffRead.
    return 0;
}

void TiffUnmap(thandle_t, void*, toff_t) {}

// libtiff's messages are swallowed; ReadTIFF prints its own.
int TiffSilent(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

bool ReadFileBytes(FILE* in, std::vector<uint8_t>& out)
{
    // The file is read in 64 KiB chunks.
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        // Input of more than 2 GiB fails, leaving what was read so far in out.
        if (out.size() + got > (size_t(1) << 31))
            return false;
        out.insert(out.end(), chunk, chunk + got);
    }
    // The loop ends on either end of file or an error, and ferror tells the two apart.
    return !std::ferror(in);
}

// ---- the TIFF of DecodeWebPToTIFFFile ---------------------------------------------------------------------

void Put16(uint8_t* p, uint32_t v)
{
    // Little-endian, which matches the "II" TIFF header and the BMP and RIFF headers written here.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

bool WriteAll(FILE* out, const void* data, size_t size)
{
    // A zero size succeeds without calling fwrite. fwrite would return 0 for it, which would read
    // as a failure.
    return size == 0 || std::fwrite(data, size, 1, out) == 1;
}

bool WriteTIFF(const WebPDecBuffer* buffer, FILE* out)
{
    // An alpha buffer gives 4 samples per pixel (RGBA), and any other buffer gives 3 (RGB).
    const bool alpha = WebPIsAlphaMode(buffer->colorspace);
    const uint32_t samples = alpha ? 4 : 3;
    const uint32_t width = static_cast<uint32_t>(buffer->width);
    const uint32_t height = static_cast<uint32_t>(buffer->height);
    const uint64_t dataSize = uint64_t(width) * height * samples;
    // Strip offsets and byte counts are 32-bit, and the pixels start after the 210-byte header.
    if (dataSize > 0xFFFFFFFFu - 210)
        return false;
    // The layout is an 8-byte header, then the directory at 8 (2-byte count, 12 bytes per entry,
    // 4-byte next offset), then BitsPerSample at 194 and the resolution rational at 202. With 15
    // entries the directory ends at 10 + 180 + 4 = 194; with 14 it ends at 182 and the rest stays
    // zero.
    uint8_t header[210] = {};
    std::memcpy(header, "II", 2);
    Put16(header + 2, 42);
    Put32(header + 4, 8);
    // The alpha case adds the ExtraSamples entry.
    const uint16_t entries = alpha ? 15 : 14;
    Put16(header + 8, entries);
    uint8_t* e = header + 10;
    // A SHORT with count 1 sits left-justified in the 4-byte value field. Anything else is written
    // as a 32-bit value, or as an offset when it does not fit in 4 bytes.
    auto entry = [&e](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        Put16(e, tag);
        Put16(e + 2, type);
        Put32(e + 4, count);
        if (type == 3 && count == 1)
            Put16(e + 8, value);
        else
            Put32(e + 8, value);
        e += 12;
    };
    // The tags go in ascending order, as TIFF requires. The image is a single uncompressed, chunky
    // RGB strip, with top-left orientation and 72 pixels per inch.
    entry(256, 3, 1, width);
    entry(257, 3, 1, height);
    // Three or four SHORTs take 6 or 8 bytes and do not fit in the entry, so the entry points at
    // offset 194.
    entry(258, 3, samples, 194);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, 210);
    entry(274, 3, 1, 1);
    entry(277, 3, 1, samples);
    // RowsPerStrip equals the height, so the whole image is one strip that starts at 210.
    entry(278, 3, 1, height);
    entry(279, 4, 1, static_cast<uint32_t>(dataSize));
    // X and Y resolution share the single rational at 202.
    entry(282, 5, 1, 202);
    entry(283, 5, 1, 202);
    entry(284, 3, 1, 1);
    entry(296, 3, 1, 2);
    // ExtraSamples value 1 marks associated (premultiplied) alpha, matching the MODE_rgbA buffer
    // that DecodeWebPToTIFFFile decodes into.
    if (alpha)
        entry(338, 3, 1, 1);
    Put32(e, 0); // no next directory
    // All four bits-per-sample values are written; with 3 samples the fourth is never read.
    for (uint32_t i = 0; i < 4; ++i)
        Put16(header + 194 + 2 * i, 8);
    Put32(header + 202, 72);
    Put32(header + 206, 1);
    if (!WriteAll(out, header, sizeof header))
        return false;
    const WebPRGBABuffer& rgba = buffer->u.RGBA;
    // Each row is written without its stride padding, so the strip is packed at width times
    // samples bytes.
    for (uint32_t y = 0; y < height; ++y)
        if (!WriteAll(out, rgba.rgba + size_t(y) * size_t(rgba.stride), size_t(width) * samples))
            return false;
    return true;
}

bool WritePNG(const WebPDecBuffer* buffer, FILE* out)
{
    // These locals are read in the setjmp branch, so they are volatile to keep their values across
    // the longjmp.
    const bool volatile alpha = WebPIsAlphaMode(buffer->colorspace);
    png_structp volatile png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return false;
    png_infop volatile info = png_create_info_struct(png);
    if (info == nullptr) {
        // Copied out of the volatile, because the destroy call takes a plain pointer to the
        // pointer.
        png_structp p = png;
        png_destroy_write_struct(&p, nullptr);
        return false;
    }
    // With no error callback given, libpng's default handler longjmps to this buffer on a fatal
    // error.
    if (setjmp(png_jmpbuf(png))) {
        png_structp p = png;
        png_infop i = info;
        png_destroy_write_struct(&p, &i);
        return false;
    }
    png_init_io(png, out);
    // The row layout is 8-bit RGB or RGBA, chosen from the buffer's mode; WriteDecodedImage has
    // already required an RGB-family mode.
    png_set_IHDR(png, info, static_cast<png_uint_32>(buffer->width), static_cast<png_uint_32>(buffer->height), 8,
        alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < buffer->height; ++y)
        png_write_row(png, buffer->u.RGBA.rgba + size_t(y) * size_t(buffer->u.RGBA.stride));
    png_write_end(png, info);
    png_structp p = png;
    png_infop i = info;
    png_destroy_write_struct(&p, &i);
    return true;
}

bool WriteNetpbm(const WebPDecBuffer* buffer, FILE* out, bool pam)
{
    const int width = buffer->width;
    const int height = buffer->height;
    // The PAM header always declares 4 channels and the PPM header 3. The row width below follows
    // the pam flag, not the buffer's colorspace.
    if (pam)
        std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height);
    else
        std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    const size_t bytes = size_t(width) * (pam ? 4 : 3);
    for (int y = 0; y < height; ++y)
        if (!WriteAll(out, buffer->u.RGBA.rgba + size_t(y) * size_t(buffer->u.RGBA.stride), bytes))
            return false;
    return true;
}

bool WriteBMP(const WebPDecBuffer* buffer, FILE* out)
{
    const bool alpha = WebPIsAlphaMode(buffer->colorspace);
    const uint32_t bytesPerPixel = alpha ? 4 : 3;
    const uint32_t width = static_cast<uint32_t>(buffer->width);
    const uint32_t height = static_cast<uint32_t>(buffer->height);
    // BMP rows are padded to a multiple of 4 bytes; for example, width 5 in RGB gives 15 bytes,
    // rounded up to 16.
    const uint32_t lineSize = (bytesPerPixel * width + 3) & ~3u;
    const uint64_t imageSize = uint64_t(lineSize) * height;
    // The file size field is 32-bit and includes the 54-byte header.
    if (imageSize + 54 > 0xFFFFFFFFu)
        return false;
    // The header is the 14-byte file header followed by the 40-byte BITMAPINFOHEADER, so the
    // pixels start at 54.
    uint8_t header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, static_cast<uint32_t>(imageSize + 54));
    Put32(header + 10, 54);
    Put32(header + 14, 40);
    Put32(header + 18, width);
    // A negative height marks top-down rows, so the buffer's rows are written in their own order.
    Put32(header + 22, static_cast<uint32_t>(-static_cast<int32_t>(height))); // top-down
    Put16(header + 26, 1);
    Put16(header + 28, bytesPerPixel * 8);
    Put32(header + 34, static_cast<uint32_t>(imageSize));
    // These fields hold pixels per metre, by the BMP header layout.
    Put32(header + 38, 2400);
    Put32(header + 42, 2400);
    if (!WriteAll(out, header, sizeof header))
        return false;
    // Zeroed once. The pixel loop never touches the padding bytes, so they stay zero on every row.
    std::vector<uint8_t> line(lineSize, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = buffer->u.RGBA.rgba + size_t(y) * size_t(buffer->u.RGBA.stride);
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* o = line.data() + size_t(x) * bytesPerPixel;
            // BMP stores pixels as B, G, R (and then A), so red and blue are swapped.
            o[0] = in[x * bytesPerPixel + 2];
            o[1] = in[x * bytesPerPixel + 1];
            o[2] = in[x * bytesPerPixel + 0];
            if (alpha)
                o[3] = in[x * 4 + 3];
        }
        if (!WriteAll(out, line.data(), line.size()))
            return false;
    }
    return true;
}

bool WritePGMOrYUV(const WebPDecBuffer* buffer, FILE* out, int format)
{
    const WebPYUVABuffer& yuv = buffer->u.YUVA;
    const int width = buffer->width;
    const int height = buffer->height;
    // The chroma planes have half the size, rounded up; for example, width 5 gives uvWidth 3.
    const int uvWidth = (width + 1) / 2;
    const int uvHeight = (height + 1) / 2;
    // Alpha PGM writes only the alpha plane and fails when the buffer has none.
    if (format == kWebPOutputAlphaPGM) {
        if (yuv.a == nullptr)
            return false;
        std::fprintf(out, "P5\n%d %d\n255\n", width, height);
        for (int y = 0; y < height; ++y)
            if (!WriteAll(out, yuv.a + size_t(y) * size_t(yuv.a_stride), size_t(width)))
                return false;
        return true;
    }
    // The PGM puts Y on top with U and V side by side below it. The width is rounded up to even so
    // that the two halves fit: width 5 gives 6 = 3 + 3 columns and height + uvHeight rows.
    if (format == kWebPOutputPGM)
        std::fprintf(out, "P5\n%d %d\n255\n", (width + 1) & ~1, height + uvHeight);
    for (int y = 0; y < height; ++y) {
        if (!WriteAll(out, yuv.y + size_t(y) * size_t(yuv.y_stride), size_t(width)))
            return false;
        // For an odd width, each Y row gets one zero byte to reach the even PGM width.
        if (format == kWebPOutputPGM && (width & 1) && !WriteAll(out, "\0", 1))
            return false;
    }
    // PGM writes a U row and then the V row on one line. Raw YUV writes the whole U plane here and
    // the whole V plane after it, with no header.
    for (int y = 0; y < uvHeight; ++y) {
        if (format == kWebPOutputPGM) {
            if (!WriteAll(out, yuv.u + size_t(y) * size_t(yuv.u_stride), size_t(uvWidth)) ||
                !WriteAll(out, yuv.v + size_t(y) * size_t(yuv.v_stride), size_t(uvWidth)))
                return false;
        } else if (!WriteAll(out, yuv.u + size_t(y) * size_t(yuv.u_stride), size_t(uvWidth))) {
            return false;
        }
    }
    if (format == kWebPOutputRawYUV)
        for (int y = 0; y < uvHeight; ++y)
            if (!WriteAll(out, yuv.v + size_t(y) * size_t(yuv.v_stride), size_t(uvWidth)))
                return false;
    return true;
}

bool IsRGBAFormat(int format)
{
    // These formats are written from buffer->u.RGBA, and the others from u.YUVA.
    return format == kWebPOutputPNG || format == kWebPOutputPAM || format == kWebPOutputPPM ||
        format == kWebPOutputBMP || format == kWebPOutputTIFF;
}

} // namespace

// Value-initialises every block to null and zero, so WebPMetadataFree can run on it even if
// nothing was read.
void WebPMetadataInit(WebPMetadata* metadata)
{
    *metadata = WebPMetadata{};
}

void WebPMetadataFree(WebPMetadata* metadata)
{
    if (metadata == nullptr)
        return;
    FreeBlock(&metadata->exif);
    FreeBlock(&metadata->iccp);
    FreeBlock(&metadata->xmp);
}

// Decodes to 8-bit RGB or RGBA and imports that into the picture. The text chunks and ICC profile
// go into metadata when it is given.
bool ReadPNG(FILE* in, WebPPicture* picture, bool keepAlpha, WebPMetadata* metadata)
{
    // The library is loaded on demand, and null means it is unavailable.
    const WebPLibrary* const webp = LoadWebPLibrary();
    if (webp == nullptr)
        return false;
    // PngError longjmps to the setjmp below on any fatal error.
    png_structp volatile png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (png == nullptr)
        return false;
    png_infop volatile info = png_create_info_struct(png);
    png_infop volatile endInfo = png_create_info_struct(png);
    // rgba is volatile because the error branch frees it after a longjmp that may come after the
    // malloc.
    uint8_t* volatile rgba = nullptr;
    if (info == nullptr || endInfo == nullptr) {
        png_structp p = png;
        png_infop i = info;
        png_infop e = endInfo;
        // A null info pointer is passed as null, so only the structs that were created are
        // destroyed.
        png_destroy_read_struct(&p, i ? &i : nullptr, e ? &e : nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_structp p = png;
        png_infop i = info;
        png_infop e = endInfo;
        png_destroy_read_struct(&p, &i, &e);
        std::free(rgba);
        return false;
    }
    png_init_io(png, in);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    // Together these transforms always give 8-bit RGB or RGBA rows: 16-bit is stripped, sub-byte
    // samples are unpacked, palette and gray become RGB, and tRNS becomes alpha.
    png_set_strip_16(png);
    png_set_packing(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        if (bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
        hasAlpha = true;
    }
    // Stripping runs after the tRNS expansion, so no alpha survives when keepAlpha is false.
    if (!keepAlpha) {
        png_set_strip_alpha(png);
        hasAlpha = false;
    }
    // Interlaced images need several passes; every pass reads all rows into the same buffer, and
    // libpng fills each pass over the previous one.
    const int passes = png_set_interlace_handling(png);
    // Applies the transforms before the size is checked and the buffer allocated.
    png_read_update_info(png, info);
    // The size check comes before allocating. At most 16383 × 16383 × 4 bytes can be allocated.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        png_structp p = png;
        png_infop i = info;
        png_infop e = endInfo;
        png_destroy_read_struct(&p, &i, &e);
        return false;
    }
    const size_t stride = size_t(width) * (hasAlpha ? 4 : 3);
    rgba = static_cast<uint8_t*>(std::malloc(stride * height));
    // png_error jumps to the error branch, which frees everything.
    if (rgba == nullptr)
        png_error(png, "out of memory");
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, rgba + y * stride, nullptr);
    // Fills endInfo with the chunks that follow the image data, so trailing text chunks are seen
    // too.
    png_read_end(png, endInfo);
    bool ok = true;
    // info is read first and endInfo second; since the first block of each kind wins, the chunks
    // before the image data take precedence.
    if (metadata != nullptr &&
        (!ExtractPNGMetadata(png, info, metadata) || !ExtractPNGMetadata(png, endInfo, metadata))) {
        std::fprintf(stderr, "Error extracting PNG metadata!\n");
        ok = false;
    }
    png_structp p = png;
    png_infop i = info;
    png_infop e = endInfo;
    png_destroy_read_struct(&p, &i, &e);
    if (ok) {
        picture->width = static_cast<int>(width);
        picture->height = static_cast<int>(height);
        // rgba is freed right after, so the picture keeps its own copy of the pixels.
        ok = hasAlpha ? webp->pictureImportRGBA(picture, rgba, static_cast<int>(stride)) != 0
                      : webp->pictureImportRGB(picture, rgba, static_cast<int>(stride)) != 0;
    }
    std::free(rgba);
    return ok;
}

bool ReadJPEG(FILE* in, WebPPicture* picture, WebPMetadata* metadata)
{
    const WebPLibrary* const webp = LoadWebPLibrary();
    if (webp == nullptr)
        return false;
    jpeg_decompress_struct cinfo;
    JpegReadError err;
    uint8_t* volatile rgb = nullptr;
    // Zeroed before anything can fail, so the error branch never destroys uninitialised fields.
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    // Fatal errors longjmp back here instead of ending the process, and warnings are silenced.
    err.pub.error_exit = JpegErrorExit;
    err.pub.emit_message = JpegQuiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(rgb);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    // Only APP1 (Exif, XMP) and APP2 (ICC) are saved, and only when metadata is wanted. 0xFFFF
    // keeps whole segments.
    if (metadata != nullptr) {
        jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    }
    jpeg_read_header(&cinfo, TRUE);
    // libjpeg is asked for RGB; any output that does not come out as 3 components is refused
    // below.
    cinfo.out_color_space = JCS_RGB;
    cinfo.do_fancy_upsampling = TRUE;
    // The size is checked before decompression starts, so nothing is allocated for oversized
    // images.
    if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > kMaxSide ||
        cinfo.image_height > kMaxSide) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const size_t stride = size_t(cinfo.output_width) * 3;
    rgb = static_cast<uint8_t*>(std::malloc(stride * cinfo.output_height));
    if (rgb == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // One row is read straight into its place. Zero rows ends the loop, and the scanline check
    // below then reports failure.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rgb + size_t(cinfo.output_scanline) * stride;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
    }
    bool ok = cinfo.output_scanline == cinfo.output_height;
    // Metadata is read before jpeg_destroy_decompress, which frees the saved markers that
    // ExtractICC points into.
    if (ok && metadata != nullptr && !ExtractJPEGMetadata(&cinfo, metadata)) {
        std::fprintf(stderr, "Error extracting JPEG metadata!\n");
        ok = false;
    }
    // finish is called only after every row was read; destroy runs in either case.
    if (ok)
        jpeg_finish_decompress(&cinfo);
    // The dimensions are read before the struct is destroyed.
    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    if (ok) {
        picture->width = width;
        picture->height = height;
        ok = webp->pictureImportRGB(picture, rgb, static_cast<int>(stride)) != 0;
    }
    std::free(rgb);
    return ok;
}

bool ReadTIFF(const char* path, WebPPicture* picture, bool keepAlpha, WebPMetadata* metadata)
{
    const WebPLibrary* const webp = LoadWebPLibrary();
    if (webp == nullptr)
        return false;
    // A null TIFF library leaves options null, which ends in the open failure below.
    const PlatformTIFF* tiff = PlatformLoadTIFF();
    TiffBytes source;
    FILE* in = std::fopen(path, "rb");
    // The whole file is read into memory for the client callbacks. A read failure is reported as a
    // failure to open.
    const bool read = in != nullptr && ReadFileBytes(in, source.data);
    if (in != nullptr)
        std::fclose(in);
    TIFFOpenOptions* options = tiff != nullptr && read ? tiff->openOptionsAlloc() : nullptr;
    TIFF* tif = nullptr;
    if (options != nullptr) {
        tiff->openOptionsSetErrorHandlerExtR(options, TiffSilent, nullptr);
        tiff->openOptionsSetWarningHandlerExtR(options, TiffSilent, nullptr);
        // The callbacks read from source, a local that outlives tif because tif is closed before
        // this function returns.
        tif = tiff->clientOpenExt(
            "webp-tiff", "r", &source, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap, options);
        tiff->openOptionsFree(options);
    }
    if (tif == nullptr) {
        std::fprintf(stderr, "Error! Cannot open TIFF file '%s'\n", path);
        return false;
    }
    // Only the first directory is read; the count is used only for the warning.
    const int directories = tiff->numberOfDirectories(tif);
    if (directories > 1)
        std::fprintf(stderr,
            "Warning: multi-directory TIFF files are not supported.\nOnly the first will be used, %d will be "
            "ignored.\n",
            directories - 1);
    uint32_t width = 0;
    uint32_t height = 0;
    if (tiff->getField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        tiff->getField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) {
        std::fprintf(stderr, "Error! Cannot retrieve TIFF image dimensions.\n");
        tiff->close(tif);
        return false;
    }
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        tiff->close(tif);
        return false;
    }
    bool ok = true;
    // ICC and XMP are copied. For Exif only a warning is printed.
    if (metadata != nullptr) {
        uint32_t count = 0;
        void* data = nullptr;
        if (tiff->getField(tif, TIFFTAG_ICCPROFILE, &count, &data) == 1 && count > 0 &&
            !CopyBlock(static_cast<uint8_t*>(data), count, &metadata->iccp))
            ok = false;
        if (ok && tiff->getField(tif, TIFFTAG_XMLPACKET, &count, &data) == 1 && count > 0 &&
            !CopyBlock(static_cast<uint8_t*>(data), count, &metadata->xmp))
            ok = false;
        uint64_t exifOffset = 0;
        if (tiff->getField(tif, TIFFTAG_EXIFIFD, &exifOffset) == 1)
            std::fprintf(stderr, "Warning: EXIF extraction from TIFF is unsupported.\n");
        if (!ok)
            std::fprintf(stderr, "Error extracting TIFF metadata!\n");
    }
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    // Alpha is kept when any ExtraSamples entry exists; the kind of extra sample is not checked.
    const bool hasAlpha =
        keepAlpha && tiff->getField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1 && extraCount > 0;
    uint32_t* raster = nullptr;
    if (ok) {
        // Four bytes per pixel, at most 16383 × 16383 × 4 after the size check.
        raster = static_cast<uint32_t*>(std::malloc(size_t(width) * height * 4));
        if (raster == nullptr) {
            std::fprintf(stderr, "Error allocating TIFF RGBA memory!\n");
            ok = false;
        }
    }
    // Rows come out top-down, and the final argument stops reading on the first error.
    if (ok && tiff->readRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 1) != 1)
        ok = false;
    // Closed before the pixel work, because nothing below needs libtiff.
    tiff->close(tif);
    if (ok) {
        // libtiff gives associated alpha; the picture takes straight alpha.
        auto* p = reinterpret_cast<uint8_t*>(raster);
        const size_t pixels = size_t(width) * height;
        for (size_t i = 0; i < pixels; ++i, p += 4) {
            const uint32_t a = p[3];
            if (a == 255)
                continue;
            for (int c = 0; c < 3; ++c)
                p[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (p[c] * 255u + a / 2) / a));
        }
        picture->width = static_cast<int>(width);
        picture->height = static_cast<int>(height);
        const int stride = static_cast<int>(width * 4);
        // Without alpha, RGBX import ignores the fourth byte.
        ok = hasAlpha ? webp->pictureImportRGBA(picture, reinterpret_cast<uint8_t*>(raster), stride) != 0
                      : webp->pictureImportRGBX(picture, reinterpret_cast<uint8_t*>(raster), stride) != 0;
    }
    std::free(raster);
    return ok;
}

bool ReadPicture(const char* path, WebPPicture* picture, bool keepAlpha, WebPMetadata* metadata)
{
    const WebPLibrary* const webp = LoadWebPLibrary();
    if (webp == nullptr)
        return false;
    FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "Error! Cannot open input file '%s'\n", path);
        return false;
    }
    bool ok = false;
    // A size already set by the caller means raw YUV 4:2:0 input. Otherwise the format is detected
    // from the first four bytes.
    if (picture->width > 0 && picture->height > 0) {
        // Raw YUV 4:2:0 planes of the picture's size.
        const int width = picture->width;
        const int height = picture->height;
        const bool argb = picture->use_argb != 0;
        // use_argb is cleared so that pictureAlloc makes YUV planes. When ARGB was asked for, the
        // planes are converted after reading.
        picture->use_argb = 0;
        if (webp->pictureAlloc(picture)) {
            ok = true;
            const int uvWidth = (width + 1) / 2;
            const int uvHeight = (height + 1) / 2;
            for (int y = 0; ok && y < height; ++y)
                ok = std::fread(picture->y + size_t(y) * size_t(picture->y_stride), size_t(width), 1, in) == 1;
            for (int y = 0; ok && y < uvHeight; ++y)
                ok = std::fread(picture->u + size_t(y) * size_t(picture->uv_stride), size_t(uvWidth), 1, in) == 1;
            for (int y = 0; ok && y < uvHeight; ++y)
                ok = std::fread(picture->v + size_t(y) * size_t(picture->uv_stride), size_t(uvWidth), 1, in) == 1;
            if (ok && argb)
                ok = webp->pictureYUVAToARGB(picture) != 0;
        }
    } else {
        uint8_t signature[4] = {};
        const bool got = std::fread(signature, 4, 1, in) == 1;
        // Rewound so that the PNG and JPEG readers start at byte 0; ReadTIFF reopens the file by
        // path instead.
        std::rewind(in);
        // The signatures tested are PNG's first four bytes, the JPEG SOI followed by a marker
        // byte, and TIFF in little- and big-endian order. Anything else falls through to the error
        // message.
        if (got && std::memcmp(signature, "\x89PNG", 4) == 0)
            ok = ReadPNG(in, picture, keepAlpha, metadata);
        else if (got && signature[0] == 0xFF && signature[1] == 0xD8 && signature[2] == 0xFF)
            ok = ReadJPEG(in, picture, metadata);
        else if (got && (std::memcmp(signature, "II*\0", 4) == 0 || std::memcmp(signature, "MM\0*", 4) == 0))
            ok = ReadTIFF(path, picture, keepAlpha, metadata);
        if (!ok)
            std::fprintf(stderr, "Error! Could not process file %s\n", path);
    }
    std::fclose(in);
    return ok;
}

namespace {

bool WriteChunk(FILE* out, const char fourcc[4], const WebPMetadataBlock& block)
{
    // A RIFF chunk is a fourcc, a 32-bit little-endian unpadded size, the payload, and one zero
    // pad byte when the size is odd.
    uint8_t head[8];
    std::memcpy(head, fourcc, 4);
    Put32(head + 4, static_cast<uint32_t>(block.size));
    static const uint8_t zero = 0;
    return WriteAll(out, head, 8) && WriteAll(out, block.bytes, block.size) &&
        ((block.size & 1) == 0 || WriteAll(out, &zero, 1));
}

uint64_t ChunkSize(const WebPMetadataBlock& block)
{
    // Includes the header and the pad; for example, a 5-byte block takes 8 + 5 + 1 = 14 bytes.
    return 8 + block.size + (block.size & 1);
}

uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

bool WriteWebPWithMetadata(FILE* out, const WebPPicture* picture, const uint8_t* encoded, size_t encodedSize,
    const WebPMetadata* metadata, int flags)
{
    // Fewer than 20 bytes cannot hold the 12-byte RIFF header and one chunk header.
    if (encoded == nullptr || encodedSize < 20)
        return false;
    const bool writeEXIF = (flags & kWebPMetadataEXIF) && metadata != nullptr && metadata->exif.size > 0;
    const bool writeICC = (flags & kWebPMetadataICC) && metadata != nullptr && metadata->iccp.size > 0;
    const bool writeXMP = (flags & kWebPMetadataXMP) && metadata != nullptr && metadata->xmp.size > 0;
    // With nothing to add, the stream is written unchanged.
    if (!writeEXIF && !writeICC && !writeXMP)
        return WriteAll(out, encoded, encodedSize);
    // The first chunk's fourcc sits at offset 12, right after "RIFF", the size and "WEBP".
    const bool hasVP8X = std::memcmp(encoded + 12, "VP8X", 4) == 0;
    // The RIFF size excludes the 8 bytes of "RIFF" and the size field itself.
    uint64_t riffSize = encodedSize - 8;
    if (writeEXIF)
        riffSize += ChunkSize(metadata->exif);
    if (writeICC)
        riffSize += ChunkSize(metadata->iccp);
    if (writeXMP)
        riffSize += ChunkSize(metadata->xmp);
    // A new VP8X chunk adds 18 bytes: an 8-byte header and a 10-byte payload.
    if (!hasVP8X)
        riffSize += 18;
    if (riffSize > 0xFFFFFFFEu) {
        std::fprintf(stderr, "Error! Addition of metadata would exceed container size limit.\n");
        return false;
    }
    uint32_t vp8xFlags = (writeICC ? uint32_t(kVP8XICC) : 0u) | (writeEXIF ? uint32_t(kVP8XEXIF) : 0u) |
        (writeXMP ? uint32_t(kVP8XXMP) : 0u);
    uint8_t head[12];
    std::memcpy(head, "RIFFxxxxWEBP", 12);
    Put32(head + 4, static_cast<uint32_t>(riffSize));
    if (!WriteAll(out, head, 12))
        return false;
    const uint8_t* rest = encoded + 12;
    size_t restSize = encodedSize - 12;
    uint8_t vp8x[18] = {};
    if (hasVP8X) {
        if (restSize < 18)
            return false;
        std::memcpy(vp8x, rest, 18);
        // The flags byte is the first payload byte. OR keeps the flags already set in the existing
        // VP8X chunk.
        vp8x[8] |= static_cast<uint8_t>(vp8xFlags);
        rest += 18;
        restSize -= 18;
    } else {
        // A VP8L stream whose header says alpha is used: the alpha bit of the 32-bit value after the
        // signature byte (bit 28).
        if (std::memcmp(rest, "VP8L", 4) == 0 && restSize >= 13 && ((Get32(rest + 9) >> 28) & 1))
            vp8xFlags |= kVP8XAlpha;
        std::memcpy(vp8x, "VP8X", 4);
        Put32(vp8x + 4, 10);
        Put32(vp8x + 8, vp8xFlags);
        // The canvas width and height are stored minus one, each as 24-bit little-endian.
        const uint32_t w = static_cast<uint32_t>(picture->width - 1);
        const uint32_t h = static_cast<uint32_t>(picture->height - 1);
        vp8x[12] = static_cast<uint8_t>(w);
        vp8x[13] = static_cast<uint8_t>(w >> 8);
        vp8x[14] = static_cast<uint8_t>(w >> 16);
        vp8x[15] = static_cast<uint8_t>(h);
        vp8x[16] = static_cast<uint8_t>(h >> 8);
        vp8x[17] = static_cast<uint8_t>(h >> 16);
    }
    if (!WriteAll(out, vp8x, 18))
        return false;
    // The chunk order is VP8X, ICCP, the image chunks, EXIF, then XMP. ICCP has to come before the
    // image data.
    if (writeICC && !WriteChunk(out, "ICCP", metadata->iccp))
        return false;
    if (!WriteAll(out, rest, restSize))
        return false;
    if (writeEXIF && !WriteChunk(out, "EXIF", metadata->exif))
        return false;
    if (writeXMP && !WriteChunk(out, "XMP ", metadata->xmp))
        return false;
    return true;
}

#ifdef VELLUMAX_TEST_HOOKS
namespace {
// The number of encodes left before one is forced to fail; 0 disables the failure.
std::atomic<int> gEncodesBeforeFailure{0};
} // namespace

void SetWebPEncodeFailureForTesting(int nth)
{
    gEncodesBeforeFailure.store(nth);
}
#endif

int ConvertImageFileToWebP(const char* inputPath, const char* outputPath, const WebPConfig* config, int flags)
{
    const WebPLibrary* const webp = LoadWebPLibrary();
    // Each failure maps to its own code, and 0 means success.
    if (webp == nullptr)
        return WebPCodes::kPictureInit;
    WebPPicture picture;
    if (!webp->PictureInit(&picture))
        return WebPCodes::kPictureInit;
    if (config == nullptr || !webp->validateConfig(config))
        return WebPCodes::kInvalidConfig;
    // The readers import into ARGB. The raw YUV path converts to it after reading.
    picture.use_argb = 1;
    WebPMetadata metadata;
    WebPMetadataInit(&metadata);
    // Metadata is collected only when some flag asks for it.
    if (!ReadPicture(inputPath, &picture, true, flags != 0 ? &metadata : nullptr)) {
        WebPMetadataFree(&metadata);
        webp->pictureFree(&picture);
        return WebPCodes::kInputUnreadable;
    }
    // The one output writer: a temporary file beside the output, moved onto it only when complete.
    PlatformOutputFile output{std::filesystem::path(outputPath)};
    // The descriptor is duplicated so that fclose closes only the copy and leaves the output
    // object's own descriptor for Commit.
    const int copy = output.IsOpen() ? ::dup(output.Fd()) : -1;
    FILE* out = copy >= 0 ? fdopen(copy, "wb") : nullptr;
    if (out == nullptr) {
        if (copy >= 0)
            ::close(copy);
        WebPMetadataFree(&metadata);
        webp->pictureFree(&picture);
        return WebPCodes::kOutputNotMade;
    }
    WebPMemoryWriter writer;
    webp->memoryWriterInit(&writer);
    // The picture is encoded into memory, because the metadata splice rewrites the RIFF header and
    // so needs the whole stream first.
    picture.writer = webp->memoryWrite;
    picture.custom_ptr = &writer;
    int result = 0;
    bool encoded = webp->encode(config, &picture) != 0;
    VELLUMAX_TEST_HOOK(
        if (gEncodesBeforeFailure.load() > 0 && gEncodesBeforeFailure.fetch_sub(1) == 1) encoded = false);
    if (!encoded)
        result = WebPCodes::kEncodeFailed;
    else if (!WriteWebPWithMetadata(out, &picture, writer.mem, writer.size, &metadata, flags))
        result = WebPCodes::kWriteFailed;
    // fclose flushes, so a failure here means the data may not be on disk. It is reported only
    // when nothing failed earlier.
    if (std::fclose(out) != 0 && result == 0)
        result = WebPCodes::kWriteFailed;
    // The temporary file is moved onto the output path only after everything succeeded.
    if (result == 0 && !output.Commit(PlatformOutputFile::Replace))
        result = WebPCodes::kWriteFailed;
    webp->memoryWriterClear(&writer);
    WebPMetadataFree(&metadata);
    webp->pictureFree(&picture);
    return result;
}

bool WriteDecodedImage(const WebPDecBuffer* buffer, int format, FILE* out)
{
    if (buffer == nullptr || out == nullptr)
        return false;
    // The format family must match the buffer: RGBA formats need an RGB-mode buffer, and the PGM
    // and YUV formats need a YUV one.
    if (IsRGBAFormat(format) != (WebPIsRGBMode(buffer->colorspace) != 0))
        return false;
    switch (format) {
    case kWebPOutputPNG: return WritePNG(buffer, out);
    case kWebPOutputPAM: return WriteNetpbm(buffer, out, true);
    case kWebPOutputPPM: return WriteNetpbm(buffer, out, false);
    case kWebPOutputBMP: return WriteBMP(buffer, out);
    case kWebPOutputTIFF: return WriteTIFF(buffer, out);
    case kWebPOutputPGM:
    case kWebPOutputRawYUV:
    case kWebPOutputAlphaPGM: return WritePGMOrYUV(buffer, out, format);
    default: return false;
    }
}

bool SaveDecodedImage(const WebPDecBuffer* buffer, int format, const char* path)
{
    // "-" writes to stdout, which is flushed but not closed.
    const bool toStdout = std::strcmp(path, "-") == 0;
    FILE* out = toStdout ? stdout : std::fopen(path, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "Error opening output file %s\n", path);
        return false;
    }
    bool ok = WriteDecodedImage(buffer, format, out);
    if (toStdout)
        ok = std::fflush(out) == 0 && ok;
    else
        ok = std::fclose(out) == 0 && ok;
    if (ok)
        std::fprintf(stderr, "Saved file %s\n", path);
    else
        std::fprintf(stderr, "Error writing file %s !!\n", path);
    return ok;
}

int DecodeWebPToTIFFFile(const uint8_t* data, size_t length, WebPDecoderConfig* config, const char* outputPath, int fd)
{
    const WebPLibrary* const webp = LoadWebPLibrary();
    if (webp == nullptr)
        return WebPCodes::kHeaderUnreadable;
    // GetFeatures fills config->input, which the checks below read.
    if (data == nullptr || config == nullptr || webp->GetFeatures(data, length, &config->input) != VP8_STATUS_OK)
        return WebPCodes::kHeaderUnreadable;
    // Animation only prints this message; decoding goes on and its result decides the outcome.
    if (config->input.has_animation)
        std::fprintf(stderr,
            "Error! Decoding of an animated WebP file is not supported.\n       Use webpmux to extract the "
            "individual frames or\n       vwebp to view this image.\n");
    if (config->input.width <= 0 || config->input.height <= 0 || uint32_t(config->input.width) > kMaxSide ||
        uint32_t(config->input.height) > kMaxSide)
        return WebPCodes::kDecodeOrWrite;
    // Alpha images are decoded premultiplied, matching the associated-alpha ExtraSamples that
    // WriteTIFF writes.
    config->output.colorspace = config->input.has_alpha ? MODE_rgbA : MODE_RGB;
    if (webp->decode(data, length, config) != VP8_STATUS_OK) {
        webp->freeDecBuffer(&config->output);
        return WebPCodes::kDecodeOrWrite;
    }
    bool ok = false;
    // A descriptor takes precedence over the path. It is duplicated so that fclose leaves the
    // caller's descriptor open.
    if (fd >= 0) {
        const int copy = ::dup(fd);
        FILE* out = copy >= 0 ? fdopen(copy, "wb") : nullptr;
        if (out == nullptr && copy >= 0)
            ::close(copy);
        if (out != nullptr) {
            ok = WriteDecodedImage(&config->output, kWebPOutputTIFF, out);
            ok = std::fclose(out) == 0 && ok;
        }
        if (ok)
            std::fprintf(stderr, "Saved file %s\n", outputPath);
        else
            std::fprintf(stderr, "Error writing file %s !!\n", outputPath);
    } else if (outputPath != nullptr) {
        ok = SaveDecodedImage(&config->output, kWebPOutputTIFF, outputPath);
        if (!ok)
            ::unlink(outputPath);
    }
    webp->freeDecBuffer(&config->output);
    return ok ? 0 : WebPCodes::kDecodeOrWrite;
}

int DecodeWebPToRGBA(const uint8_t* data, size_t length, WebPDecoderConfig* config)
{
    const WebPLibrary* const webp = LoadWebPLibrary();
    if (webp == nullptr)
        return WebPCodes::kHeaderUnreadable;
    if (data == nullptr || config == nullptr || webp->GetFeatures(data, length, &config->input) != VP8_STATUS_OK)
        return WebPCodes::kHeaderUnreadable;
    // The decoded pixels stay in config->output; unlike DecodeWebPToTIFFFile, nothing here frees
    // them.
    config->output.colorspace = MODE_RGBA;
    if (webp->decode(data, length, config) != VP8_STATUS_OK)
        return WebPCodes::kHeaderUnreadable;
    return 0;
}

int GetWebPSize(const uint8_t* data, size_t length, int* width, int* height)
{
    const WebPLibrary* const webp = LoadWebPLibrary();
    if (webp == nullptr)
        return WebPCodes::kDecoderConfig;
    WebPDecoderConfig config;
    // A local config is used only to read the header features; no pixels are decoded.
    if (!webp->InitDecoderConfig(&config))
        return WebPCodes::kDecoderConfig;
    if (data == nullptr || webp->GetFeatures(data, length, &config.input) != VP8_STATUS_OK)
        return WebPCodes::kHeaderUnreadable;
    if (width != nullptr)
        *width = config.input.width;
    if (height != nullptr)
        *height = config.input.height;
    return 0;
}
