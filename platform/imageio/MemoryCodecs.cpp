/*
 * Decodes JPEG 2000 data held in memory through OpenJPEG, and encodes samples to JPEG through the
 * shared JPEG compressor. OpenJPEG reads the caller's bytes from a ReadStream through the Read,
 * Skip and Seek callbacks. OpenJPEG2000 opens the codec and reads the header; ComponentsAgree and
 * ColourKind judge it; Header2000 or Decode2000 then fill JPEG2000Decoded. When only the header of
 * a JP2 file is read, ForEachBox parses its colour box here, because OpenJPEG fills the colour
 * space and profile only when it decodes. Both JPEG encoders build the same JFIF request, and each
 * public entry turns std::bad_alloc into its failure result.
 */
#include "imageio/MemoryCodecs.h"

#include "imageio/ImageMemoryEncoders.h"
#include "imageio/OpenJPEGLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <openjpeg.h>

// The header's colour constants must equal libjpeg's J_COLOR_SPACE values, so that a caller
// without jpeglib.h passes values the compressor takes unchanged.
static_assert(kJPEGColorSpaceGray == int{JCS_GRAYSCALE} && kJPEGColorSpaceRGB == int{JCS_RGB} &&
    kJPEGColorSpaceCMYK == int{JCS_CMYK});

namespace {

// The dpi truncated toward zero and kept in 16 bits, as the JFIF density is.
uint16_t TruncatedDensity(double dpi)
{
    // NaN, infinities, zero and negative dpi all give density 0.
    if (!std::isfinite(dpi) || dpi <= 0)
        return 0;
    // Large values are truncated first and then wrapped modulo 65536 before any integer cast:
    // 70000.7 keeps 4464, and 65536.5 gives 0.
    if (dpi >= 65536.0)
        return static_cast<uint16_t>(static_cast<uint64_t>(std::fmod(std::trunc(dpi), 65536.0)));
    // Below 65536 the cast truncates toward zero: 72.9 gives 72.
    return static_cast<uint16_t>(static_cast<uint32_t>(dpi));
}

// A read cursor over the caller's bytes, which OpenJPEG's callbacks share through the stream's
// user data; `position` stays within 0..length.
struct ReadStream {
    const uint8_t* data;
    size_t length;
    size_t position;
};

OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T size, void* user)
{
    auto* s = static_cast<ReadStream*>(user);
    // Once the data is exhausted, (OPJ_SIZE_T)-1 is returned as OpenJPEG's end-of-stream signal.
    if (s->position >= s->length)
        return static_cast<OPJ_SIZE_T>(-1);
    // Near the end a read is short: asking for 100 bytes with 30 left copies and returns 30.
    const size_t n = std::min<size_t>(size, s->length - s->position);
    std::memcpy(buffer, s->data + s->position, n);
    s->position += n;
    return n;
}

OPJ_OFF_T Skip(OPJ_OFF_T count, void* user)
{
    auto* s = static_cast<ReadStream*>(user);
    // A backward skip moves the cursor back and reports the full count, or returns -1 if it would
    // pass the start.
    if (count < 0) {
        const uint64_t back = 0 - static_cast<uint64_t>(count);
        if (back > s->position)
            return -1;
        s->position -= static_cast<size_t>(back);
        return count;
    }
    // A forward skip stops at the end and returns what it actually skipped: asking for 50 with 20
    // left returns 20.
    const uint64_t left = s->length - s->position;
    const uint64_t step = std::min<uint64_t>(static_cast<uint64_t>(count), left);
    s->position += static_cast<size_t>(step);
    return static_cast<OPJ_OFF_T>(step);
}

OPJ_BOOL Seek(OPJ_OFF_T offset, void* user)
{
    auto* s = static_cast<ReadStream*>(user);
    // Seeking to exactly `length` is allowed and leaves the cursor at the end.
    if (offset < 0 || static_cast<uint64_t>(offset) > s->length)
        return OPJ_FALSE;
    s->position = static_cast<size_t>(offset);
    return OPJ_TRUE;
}

// Discards OpenJPEG's error, warning and info messages, so that decoding prints nothing.
void Quiet(const char*, void*) {}

// Owns the OpenJPEG objects of one open and frees them as image, stream, codec. When the library
// is not loaded all three stay null, so the null `opj` is never used.
struct Codec {
    const OpenJPEGLibrary* opj = LoadOpenJPEGLibrary(); // null when the library cannot be loaded
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;
    ~Codec()
    {
        if (image != nullptr)
            opj->imageDestroy(image);
        if (stream != nullptr)
            opj->streamDestroy(stream);
        if (codec != nullptr)
            opj->destroyCodec(codec);
    }
};

// Opens the codec over `source` and reads the header into `c->image`; false when there is no image or it is
// refused before anything is decoded: 6 or more components, no size, or a size above `pixelLimit`.
bool OpenJPEG2000(ReadStream* source, Codec* c, uint64_t pixelLimit)
{
    const OpenJPEGLibrary* const opj = c->opj;
    if (opj == nullptr)
        return false;
    // Both callers check for at least 2 bytes first. FF 4F, the start-of-codestream marker,
    // selects the raw codestream decoder; anything else is read as a JP2 file.
    const bool raw = source->data[0] == 0xFF && source->data[1] == 0x4F;
    c->codec = opj->createDecompress(raw ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    if (c->codec == nullptr)
        return false;
    opj->setErrorHandler(c->codec, Quiet, stderr);
    opj->setWarningHandler(c->codec, Quiet, stderr);
    opj->setInfoHandler(c->codec, Quiet, stderr);
    opj_dparameters_t parameters;
    opj->setDefaultDecoderParameters(&parameters);
    if (!opj->setupDecoder(c->codec, &parameters))
        return false;
    // An input stream with a 64 KiB buffer. Its user data has no free function because `source`
    // belongs to the caller and must outlive `c`.
    c->stream = opj->streamCreate(64 * 1024, OPJ_TRUE);
    if (c->stream == nullptr)
        return false;
    opj->streamSetUserData(c->stream, source, nullptr);
    opj->streamSetUserDataLength(c->stream, source->length);
    opj->streamSetReadFunction(c->stream, Read);
    opj->streamSetSkipFunction(c->stream, Skip);
    opj->streamSetSeekFunction(c->stream, Seek);
    if (!opj->readHeader(c->stream, c->codec, &c->image) || c->image == nullptr)
        return false;
    // The size and the components are checked before anything is decoded.
    const opj_image_t* header = c->image;
    const uint32_t n = header->numcomps;
    // A count of zero, or of 6 or more, is refused before any tile is read.
    if (n == 0 || n >= 6)
        return false;
    // An empty or reversed area gives 0 and is refused. Both sides are below 2^32, so their
    // product fits in 64 bits.
    const uint64_t width = header->x1 > header->x0 ? header->x1 - header->x0 : 0;
    const uint64_t height = header->y1 > header->y0 ? header->y1 - header->y0 : 0;
    return width != 0 && height != 0 && width * height <= pixelLimit;
}

// Component 0's size and precision, the same in the first `n` components (none without samples when
// `decoded`), within the pixel limit and a precision of 1..31; false otherwise.
bool ComponentsAgree(const opj_image_t* image, uint32_t n, uint64_t pixelLimit, bool decoded)
{
    // Component 0 is the reference. For example, a 4000 x 3000 component needs a pixelLimit of at
    // least 12,000,000.
    const opj_image_comp_t& first = image->comps[0];
    if (first.w == 0 || first.h == 0 || uint64_t(first.w) * first.h > pixelLimit || first.prec < 1 || first.prec > 31)
        return false;
    // Only the first `n` components are compared, so components a decoded palette adds beyond the
    // header's count are not checked.
    for (uint32_t i = 0; i < n; ++i) {
        const opj_image_comp_t& comp = image->comps[i];
        // With `decoded` set, a component without data is refused, because Decode2000 reads every
        // pixel of each compared component.
        if (comp.w != first.w || comp.h != first.h || comp.prec != first.prec || (decoded && comp.data == nullptr))
            return false;
    }
    return true;
}

// The colour kind of `n` components (the header's count) in `space`: 1 gray, 2 RGB, 3 CMYK.
int32_t ColourKind(OPJ_COLOR_SPACE space, uint32_t n)
{
    const bool srgb = space == OPJ_CLRSPC_SRGB || space == OPJ_CLRSPC_SYCC;
    // Worked cases: 3 components are RGB in any space; 4 are RGB in sRGB or sYCC and CMYK
    // otherwise; 5 are CMYK; 1 or 2 are gray.
    if (n == 3 || (n == 4 && srgb))
        return 2;
    if (n == 4 || n == 5)
        return 3;
    return 1;
}

// JP2 box headers are big-endian.
uint32_t BoxBE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The boxes of `data` (ISO/IEC 15444-1 Annex I): calls `visit(type, contents)` for each until it returns
// true; false when none did or the boxes stop making sense.
template <typename Visit>
bool ForEachBox(std::span<const uint8_t> data, Visit visit)
{
    size_t at = 0;
    // A box needs its 8-byte length and type, so fewer trailing bytes end the walk with false.
    while (data.size() - at >= 8) {
        const uint8_t* box = data.data() + at;
        uint64_t length = BoxBE32(box);
        size_t header = 8;
        // A length of 1 means a 64-bit length follows the type, which makes the header 16 bytes.
        if (length == 1) {
            if (data.size() - at < 16)
                return false;
            length = uint64_t(BoxBE32(box + 8)) << 32 | BoxBE32(box + 12);
            header = 16;
        } else if (length == 0) {
            length = data.size() - at;
        }
        // A length shorter than its own header, or past the data, stops the walk: for example,
        // length 4, or a 100-byte box with 60 bytes left.
        if (length < header || length > data.size() - at)
            return false;
        // `box + 4` is the four-character type; the contents passed on exclude the header.
        if (visit(box + 4, data.subspan(at + header, static_cast<size_t>(length) - header)))
            return true;
        at += static_cast<size_t>(length);
    }
    return false;
}

// What OpenJPEG gives a JP2 file's image only when it decodes it, read from the first colour box: the colour
// space (an enumerated one) and the ICC profile (a restricted one).
struct JP2Colour {
    OPJ_COLOR_SPACE space = OPJ_CLRSPC_UNKNOWN;
    std::vector<uint8_t> icc;
};

JP2Colour ReadJP2Colour(std::span<const uint8_t> file)
{
    JP2Colour result;
    ForEachBox(file, [&result](const uint8_t* type, std::span<const uint8_t> header) {
        if (std::memcmp(type, "jp2h", 4) != 0)
            return false;
        ForEachBox(header, [&result](const uint8_t* inner, std::span<const uint8_t> colour) {
            if (std::memcmp(inner, "colr", 4) != 0 || colour.size() < 3)
                return false;
            // Method 1 stores an enumerated colour space in bytes 3 to 6. Method 2 stores a
            // restricted ICC profile from byte 3 to the box's end. Other methods leave the
            // defaults.
            if (colour[0] == 1 && colour.size() >= 7) {
                const uint32_t space = BoxBE32(colour.data() + 3);
                result.space = space == 16 ? OPJ_CLRSPC_SRGB
                    : space == 17          ? OPJ_CLRSPC_GRAY
                    : space == 18          ? OPJ_CLRSPC_SYCC
                    : space == 24          ? OPJ_CLRSPC_EYCC
                    : space == 12          ? OPJ_CLRSPC_CMYK
                                           : OPJ_CLRSPC_UNKNOWN;
            } else if (colour[0] == 2) {
                result.icc.assign(colour.begin() + 3, colour.end());
            }
            return true; // the first colour box alone counts
        });
        // Returning true stops at the first jp2h box, whether or not it held a colour box.
        return true;
    });
    return result;
}

int Header2000(std::span<const uint8_t> data, JPEG2000Decoded* out, int32_t* colorKind, uint64_t pixelLimit)
{
    if (data.size() < 2 || out == nullptr || colorKind == nullptr)
        return -1;
    ReadStream source{data.data(), data.size(), 0};
    Codec c;
    // Every component is compared here, since reading the header adds none.
    if (!OpenJPEG2000(&source, &c, pixelLimit) || !ComponentsAgree(c.image, c.image->numcomps, pixelLimit, false))
        return -1;
    const opj_image_t* image = c.image;
    // A raw codestream has no colour box; its space is the header's, as decoding leaves it.
    JP2Colour colour;
    colour.space = image->color_space;
    // For a JP2 file the colour box replaces the header's space. A file without one gives
    // OPJ_CLRSPC_UNKNOWN, so ColourKind decides by count alone.
    if (!(data[0] == 0xFF && data[1] == 0x4F))
        colour = ReadJP2Colour(data);
    std::vector<uint8_t> icc;
    // The profile is kept only when the caller asked for the colour kind.
    if (*colorKind == 0)
        icc = std::move(colour.icc);
    // Every refusal happens above this point, so a failure leaves `out` and `*colorKind` as they
    // were.
    out->samples.clear();
    out->width = static_cast<int32_t>(image->comps[0].w);
    out->height = static_cast<int32_t>(image->comps[0].h);
    out->components = static_cast<int32_t>(image->numcomps);
    out->icc = std::move(icc);
    if (*colorKind == 0)
        *colorKind = ColourKind(colour.space, image->numcomps);
    return 0;
}

int Decode2000(std::span<const uint8_t> data, JPEG2000Decoded* out, int32_t* colorKind, uint64_t pixelLimit)
{
    if (data.size() < 2 || out == nullptr || colorKind == nullptr)
        return -1;
    ReadStream source{data.data(), data.size(), 0};
    Codec c;
    if (!OpenJPEG2000(&source, &c, pixelLimit))
        return -1;
    // The header's component count holds (a palette the decoder applies adds components).
    const uint32_t n = c.image->numcomps;
    // Both the decode and the end of decompression must succeed. The stream still reads from
    // `source`, which lives until this function returns.
    if (!c.opj->decode(c.codec, c.stream, c.image) || !c.opj->endDecompress(c.codec, c.stream))
        return -1;
    const opj_image_t* image = c.image;
    if (image->numcomps < n || !ComponentsAgree(image, n, pixelLimit, true))
        return -1;
    const uint32_t w = image->comps[0].w;
    const uint32_t h = image->comps[0].h;
    const uint32_t precision = image->comps[0].prec;
    // The kind uses the colour space as it stands after decoding, which for a JP2 file OpenJPEG
    // fills from the colour box.
    const int32_t kind = ColourKind(image->color_space, n);
    const size_t pixels = size_t(w) * size_t(h);
    // Samples are interleaved: component i of pixel p is at p * n + i. The allocation can throw
    // bad_alloc, which DecodeJPEG2000Data catches.
    std::vector<uint8_t> samples(pixels * n);
    // Samples wider than 8 bits keep their top 8: at precision 12 the shift is 4, so 4095 becomes
    // 255.
    const int shift = precision > 8 ? static_cast<int>(precision) - 8 : 0;
    for (uint32_t i = 0; i < n; ++i) {
        const opj_image_comp_t& comp = image->comps[i];
        // Signed samples are moved into the unsigned range first: at precision 8, -128 becomes 0
        // and 127 becomes 255.
        const int64_t offset = comp.sgnd ? int64_t(1) << (precision - 1) : 0;
        uint8_t* o = samples.data() + i;
        for (size_t p = 0; p < pixels; ++p, o += n)
            *o = static_cast<uint8_t>((int64_t(comp.data[p]) + offset) >> shift);
    }
    std::vector<uint8_t> icc;
    // Here the profile is the one OpenJPEG attached while decoding, not one parsed by
    // ReadJP2Colour.
    if (*colorKind == 0 && image->icc_profile_buf != nullptr && image->icc_profile_len > 0)
        icc.assign(image->icc_profile_buf, image->icc_profile_buf + image->icc_profile_len);
    // The outputs are written only once everything has succeeded.
    out->samples = std::move(samples);
    out->width = static_cast<int32_t>(w);
    out->height = static_cast<int32_t>(h);
    out->components = static_cast<int32_t>(n);
    out->icc = std::move(icc);
    if (*colorKind == 0)
        *colorKind = kind;
    return 0;
}

// The settings both JPEG encoders below share: a JFIF file of the given size, colour and densities.
ImageIOJPEGRequest JFIFRequest(
    uint32_t width, int height, int colorSpace, int components, double xDPI, double yDPI, int quality, bool invert)
{
    ImageIOJPEGRequest request;
    request.width = width;
    request.height = height;
    request.components = components;
    request.colorSpace = colorSpace;
    request.quality = quality;
    request.jfif = true;
    // Each density goes through TruncatedDensity, so it is dpi truncated into 16 bits.
    request.xDensity = TruncatedDensity(xDPI);
    request.yDensity = TruncatedDensity(yDPI);
    request.invert = invert;
    return request;
}

} // namespace

void EncodeJPEGToMemory(uint32_t width, int height, const uint8_t* samples, int colorSpace, int components,
    uint8_t** output, double xDPI, double yDPI, size_t* outputLength, int quality, bool invertSamples)
{
    if (output == nullptr || outputLength == nullptr)
        return;
    *output = nullptr;
    *outputLength = 0;
    // Any std::bad_alloc from building the request or the result resets the outputs to (null, 0).
    try {
        ImageIOJPEGRequest request =
            JFIFRequest(width, height, colorSpace, components, xDPI, yDPI, quality, invertSamples);
        request.samples = samples;
        // Rows are tight, with a stride of width times components; a negative component count
        // counts as 0.
        request.stride = size_t(width) * size_t(components > 0 ? components : 0);
        const ImageIOResult result = ImageIOCompressJPEG(request);
        // A failed or empty compression leaves the (null, 0) set above.
        if (!result.ok() || result.bytes.empty())
            return;
        // The bytes are copied into a malloc'd block so that the caller can release it with
        // free().
        auto* block = static_cast<uint8_t*>(std::malloc(result.bytes.size()));
        if (block == nullptr)
            return;
        std::memcpy(block, result.bytes.data(), result.bytes.size());
        *output = block;
        *outputLength = result.bytes.size();
    } catch (const std::bad_alloc&) {
        *output = nullptr;
        *outputLength = 0;
    }
}

ImageIOResult EncodeJPEGRowsToFile(uint32_t width, int height,
    const uint8_t* (*rowAt)(const void* context, int32_t y, uint8_t* scratch), const void* rowContext, int colorSpace,
    int components, double xDPI, double yDPI, int quality, bool invertSamples, int outputFd)
{
    try {
        ImageIOJPEGRequest request =
            JFIFRequest(width, height, colorSpace, components, xDPI, yDPI, quality, invertSamples);
        // Rows are fetched through `rowAt` with `rowContext`, in place of a sample buffer, and the
        // output goes to `outputFd`.
        request.rowAt = rowAt;
        request.rowContext = rowContext;
        request.outputFd = outputFd;
        // Compression failures come back as the result's message. Only std::bad_alloc is turned
        // into a result below.
        return ImageIOCompressJPEG(request);
    } catch (const std::bad_alloc&) {
        ImageIOResult result;
        result.message = "out of memory";
        return result;
    }
}

int DecodeJPEG2000Data(std::span<const uint8_t> data, JPEG2000Decoded* out, int32_t* colorKind, uint64_t pixelLimit)
{
    try {
        // Vectors allocated while decoding can throw; such a throw becomes -1, and `out` has not
        // been assigned by then.
        return Decode2000(data, out, colorKind, pixelLimit);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int ReadJPEG2000Header(std::span<const uint8_t> data, JPEG2000Decoded* out, int32_t* colorKind, uint64_t pixelLimit)
{
    try {
        // The header path also allocates (the profile, the parsed boxes); its bad_alloc becomes -1
        // in the same way.
        return Header2000(data, out, colorKind, pixelLimit);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
