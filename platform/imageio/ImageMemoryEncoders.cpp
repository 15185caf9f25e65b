/*
 * Encodes 8-bit samples described by ImageIOSamples into JPEG, JPEG 2000, PNG, TIFF or BMP,
 * returning the bytes or a message in an ImageIOResult. Each public encoder first runs
 * CheckSamples, then reads rows either from a strided buffer or through the rowAt callback into a
 * scratch row, reordering blue-first or padded pixels where its library cannot. The JPEG, PNG and
 * TIFF encoders can write to an output descriptor instead of memory, gathering bytes in their
 * state structs and reporting the descriptor's errno in writeError. Library errors reach per-call
 * state objects through callbacks, which longjmp back to the encoder or keep the first message.
 */
#include "imageio/ImageMemoryEncoders.h"

#include "PlatformIO.h"
#include "PlatformTIFF.h"
#include "imageio/OpenJPEGLibrary.h"
#include "imageio/TiffLzwEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <jerror.h>
#include <jpeglib.h>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

namespace {

constexpr double kMetresPerInch = 0.0254;
constexpr uint64_t kBMPHeaders = 14 + 40; // BITMAPFILEHEADER, BITMAPINFOHEADER

// Builds a result carrying only a message; an empty message is replaced by a generic one so the
// result still says why it failed.
ImageIOResult Failure(std::string message)
{
    ImageIOResult result;
    result.message = message.empty() ? std::string("the image could not be encoded") : std::move(message);
    return result;
}

// Writes `length` bytes to an output descriptor; the errno of a failure (ENOSPC for a write that took
// nothing), 0 when every byte went.
int WriteToOutput(int fd, const uint8_t* bytes, size_t length)
{
    // errno is cleared first so that a failure which sets none is reported as EIO rather than as a
    // stale value.
    errno = 0;
    switch (PlatformWriteAll(fd, bytes, length)) {
    case PlatformIOResult::kDone: return 0;
    case PlatformIOResult::kShortCount: return ENOSPC;
    case PlatformIOResult::kFailed: break;
    }
    return errno != 0 ? errno : EIO;
}

// Bytes a pixel occupies in memory: pixelBytes when set, otherwise one per channel, so 0 means
// packed samples. Example: channels 3 with pixelBytes 0 gives 3; with pixelBytes 4 it gives 4.
int32_t PixelBytes(const ImageIOSamples& s)
{
    return s.pixelBytes != 0 ? s.pixelBytes : s.channels;
}

// "" when the samples can be read as described; otherwise what is wrong with them.
std::string CheckSamples(const ImageIOSamples& s, bool alphaAllowed)
{
    // A description needs a source, the sample buffer or the row callback, and at least one pixel
    // each way.
    if ((s.samples == nullptr && s.rowAt == nullptr) || s.width <= 0 || s.height <= 0)
        return "the image has no pixels";
    // Colour samples per pixel: CMYK 4 is tested before gray 1, otherwise RGB 3; an encoder taking
    // alpha also accepts one more. Example: gray samples with channels 3 fail with "takes 1 or 2
    // samples a pixel, not 3".
    const int32_t colours = s.cmyk ? 4 : s.gray ? 1 : 3;
    if (s.channels != colours && !(alphaAllowed && s.channels == colours + 1))
        return "the encoder takes " + std::to_string(colours) +
            (alphaAllowed ? " or " + std::to_string(colours + 1) : "") + " samples a pixel, not " +
            std::to_string(s.channels);
    // Padding is allowed, but a pixel may not be narrower than its samples nor wider than 8 bytes,
    // which bounds the stride product below.
    if (s.pixelBytes != 0 && (s.pixelBytes < s.channels || s.pixelBytes > 8))
        return "a pixel of " + std::to_string(s.pixelBytes) + " bytes cannot hold its samples";
    if (s.bgr && colours != 3)
        return "only RGB samples can be blue first";
    // width <= 2^31 and a pixel at most 8 bytes: the product cannot overflow 64 bits.
    if (s.rowAt == nullptr && s.stride < static_cast<uint64_t>(s.width) * static_cast<uint64_t>(PixelBytes(s)))
        return "the row stride of " + std::to_string(s.stride) + " bytes is shorter than a row";
    return {};
}

// Resolution is written only when both axes are finite and positive; NaN fails isfinite, so a
// half-set pair writes none.
bool HasResolution(const ImageIOSamples& s)
{
    return std::isfinite(s.xDPI) && std::isfinite(s.yDPI) && s.xDPI > 0 && s.yDPI > 0;
}

// Dots per inch as a whole number of dots per metre, within 1..2^31-1 (what PNG and BMP can hold).
uint32_t PerMetre(double dpi)
{
    // Example: 300 dpi / 0.0254 = 11811.02, rounded to 11811. NaN and values under 1 fail the
    // first test and become 1; huge values are clamped to 2^31-1.
    const double value = std::round(dpi / kMetresPerInch);
    if (!(value >= 1))
        return 1;
    if (value >= 2147483647.0)
        return 2147483647u;
    return static_cast<uint32_t>(value);
}

// Row y of plain samples.
const uint8_t* Row(const ImageIOSamples& s, int32_t y)
{
    // Used only when samples is set; the offset is computed in size_t so a tall image with a wide
    // stride does not overflow int.
    return s.samples + static_cast<size_t>(y) * s.stride;
}

// Row y as it lies (pixelBytes a pixel); `scratch` has room for a row.
const uint8_t* RowAt(const ImageIOSamples& s, int32_t y, uint8_t* scratch)
{
    // The callback receives scratch to fill, and the pointer it returns is used as the row.
    return s.rowAt != nullptr ? s.rowAt(s.rowContext, y, scratch) : Row(s, y);
}

// The streaming encoders' rows in one layout: `channels` samples a pixel in R, G, B order.
bool PlainRows(const ImageIOSamples& s)
{
    // True only when rows can be read straight from the buffer: no callback, no padding byte and
    // red first, as the JPEG 2000 encoder requires.
    return s.rowAt == nullptr && PixelBytes(s) == s.channels && !s.bgr;
}

// Row y turned into `channels` samples a pixel, R, G, B order, in `out`; `scratch` has room for a row.
void CopyPlainRow(const ImageIOSamples& s, int32_t y, uint8_t* scratch, uint8_t* out)
{
    const uint8_t* in = RowAt(s, y, scratch);
    const int32_t n = PixelBytes(s);
    const int32_t channels = s.channels;
    // Already in the target layout: one copy of width x channels bytes.
    if (n == channels && !s.bgr) {
        std::memcpy(out, in, static_cast<size_t>(s.width) * static_cast<size_t>(channels));
        return;
    }
    // Four-byte pixels, the rendered pages' layout, in loops of their own: the general one below costs as much
    // as the TIFF encoder's own work on such rows.
    if (n == 4 && channels == 3) {
        // r is the index of red in the source pixel: 0 for RGBx, 2 for BGRx; the fourth byte is
        // dropped. Example: BGRx bytes (10, 20, 30, 0) become (30, 20, 10).
        const int r = s.bgr ? 2 : 0;
        for (int32_t x = 0; x < s.width; ++x, in += 4, out += 3) {
            out[0] = in[r];
            out[1] = in[1];
            out[2] = in[2 - r];
        }
        return;
    }
    // Only blue-first rows reach this loop, since an unswapped four-channel row of four-byte
    // pixels was copied whole above.
    if (n == 4 && channels == 4) { // blue first, with alpha
        for (int32_t x = 0; x < s.width; ++x, in += 4, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = in[3];
        }
        return;
    }
    // General case: the first three samples are swapped when bgr, any fourth keeps its place, and
    // stepping by n skips padding bytes. Example: n 2 with channels 1 takes every other byte.
    for (int32_t x = 0; x < s.width; ++x, in += n, out += channels) {
        for (int32_t c = 0; c < channels; ++c)
            out[c] = in[s.bgr && c < 3 ? 2 - c : c];
    }
}

// ---- JPEG -------------------------------------------------------------------------------------------------

struct JpegState {
    // Must stay first: StateOf reinterprets the error-manager pointer libjpeg holds as the whole
    // JpegState.
    jpeg_error_mgr mgr;
    // Where JpegErrorExit returns to; set by setjmp in ImageIOCompressJPEG.
    jmp_buf jump;
    // The formatted text of the error that ended compression.
    char text[JMSG_LENGTH_MAX];
    // Handed to libjpeg as cinfo.dest; its callbacks fill `chunk` and drain it to `out` or `fd`.
    jpeg_destination_mgr destination;
    std::vector<uint8_t>* out;
    int fd = -1; // when >= 0 the chunks go here rather than to `out`
    // errno of the descriptor when a chunk could not be written; passed to the result.
    int writeError = 0;
    // Compressed output gathered between drains.
    JOCTET chunk[65536];
};

JpegState* StateOf(j_common_ptr cinfo)
{
    return reinterpret_cast<JpegState*>(cinfo->err);
}

// Replaces libjpeg's default exit: formats the message into the state and jumps back to the
// setjmp, where the caller destroys the compressor and reports the text.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo)
{
    JpegState* state = StateOf(cinfo);
    (*cinfo->err->format_message)(cinfo, state->text);
    longjmp(state->jump, 1);
}

// Warnings and trace messages are dropped.
void JpegSilence(j_common_ptr, int) {}

// Called at the start and after each drain: the whole chunk is free again.
void JpegInitDestination(j_compress_ptr cinfo)
{
    JpegState* state = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
    state->destination.next_output_byte = state->chunk;
    state->destination.free_in_buffer = sizeof state->chunk;
}

// Appends `count` bytes of the chunk; false when memory ran out.
bool JpegAppend(JpegState* state, size_t count)
{
    // With a descriptor each chunk is written at once and nothing accumulates in `out`.
    if (state->fd >= 0) {
        state->writeError = WriteToOutput(state->fd, state->chunk, count);
        return state->writeError == 0;
    }
    try {
        state->out->insert(state->out->end(), state->chunk, state->chunk + count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// libjpeg calls this only when the chunk is full, so the whole chunk is passed on.
boolean JpegEmptyBuffer(j_compress_ptr cinfo)
{
    JpegState* state = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (!JpegAppend(state, sizeof state->chunk)) {
        // A descriptor failure and a memory failure become different libjpeg errors so the message
        // tells them apart; ERREXIT does not return.
        if (state->writeError != 0)
            ERREXIT(cinfo, JERR_FILE_WRITE);
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    JpegInitDestination(cinfo);
    return TRUE;
}

void JpegTermDestination(j_compress_ptr cinfo)
{
    JpegState* state = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
    // At the end only the used part goes out: chunk size minus what is still free. Example: 1000
    // bytes free of 65536 appends 64536.
    if (!JpegAppend(state, sizeof state->chunk - state->destination.free_in_buffer)) {
        if (state->writeError != 0)
            ERREXIT(cinfo, JERR_FILE_WRITE);
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
}

// JFIF density is 16-bit; it is called only with finite positive values, so 0.4 dpi rounds to 0
// and is raised to 1, and 299.6 gives 300.
uint16_t JfifDensity(double dpi)
{
    const double value = std::round(dpi);
    return value >= 65535.0 ? 65535 : value < 1 ? 1 : static_cast<uint16_t>(value);
}

// ---- JPEG 2000 --------------------------------------------------------------------------------------------

// The encoded bytes of the JPEG 2000 encoder's output stream.
struct MemoryStream {
    std::vector<uint8_t> bytes;
    // Where the next write lands; seeks and skips move it anywhere within the refused-offset
    // limit.
    size_t position = 0;
    // Set on memory failure or an absurd offset so the caller reports "out of memory" whatever the
    // library says.
    bool failed = false;
};

// Moves the position, growing the bytes to reach it; false when memory runs out or the offset is absurd.
bool Reach(MemoryStream* s, uint64_t position)
{
    // Offsets above half of size_t's range are refused, which also keeps a position plus a write
    // length within size_t.
    if (position > std::numeric_limits<size_t>::max() / 2) {
        s->failed = true;
        return false;
    }
    try {
        // Only grows: moving back keeps the bytes already written, and moving forward zero-fills
        // the gap.
        if (position > s->bytes.size())
            s->bytes.resize(static_cast<size_t>(position));
    } catch (const std::bad_alloc&) {
        s->failed = true;
        return false;
    }
    s->position = static_cast<size_t>(position);
    return true;
}

// Writes at the position after growing the bytes; -1 cast to OPJ_SIZE_T reports failure. Example:
// position 10 and 5 bytes leave at least 15 bytes and position 15.
OPJ_SIZE_T StreamWrite(void* buffer, OPJ_SIZE_T size, void* data)
{
    auto* s = static_cast<MemoryStream*>(data);
    const size_t start = s->position;
    if (!Reach(s, static_cast<uint64_t>(start) + size))
        return static_cast<OPJ_SIZE_T>(-1);
    std::memcpy(s->bytes.data() + start, buffer, size);
    return size;
}

// Relative move; a backward skip past the start fails, and on success the count asked for is
// returned.
OPJ_OFF_T StreamSkip(OPJ_OFF_T count, void* data)
{
    auto* s = static_cast<MemoryStream*>(data);
    // The magnitude is taken in unsigned arithmetic so negating the most negative offset cannot
    // overflow.
    const uint64_t magnitude = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
    if (count < 0 && magnitude > s->position)
        return -1;
    if (!Reach(s, count < 0 ? s->position - magnitude : s->position + magnitude)) // Reach refuses > 2^63
        return -1;
    return count;
}

// Absolute move; negative offsets fail.
OPJ_BOOL StreamSeek(OPJ_OFF_T offset, void* data)
{
    auto* s = static_cast<MemoryStream*>(data);
    return offset >= 0 && Reach(s, static_cast<uint64_t>(offset)) ? OPJ_TRUE : OPJ_FALSE;
}

void OpjQuiet(const char*, void*) {}

// Keeps OpenJPEG's first error message.
void OpjError(const char* text, void* data)
{
    auto* message = static_cast<std::string*>(data);
    if (message->empty() && text != nullptr) {
        *message = text;
        while (!message->empty() && (message->back() == '\n' || message->back() == '\r'))
            message->pop_back();
    }
}

// Big-endian helpers for JP2 box fields: ReadBE32 and WriteBE32 work in place, PutBE32 and PutBE16
// append.
uint32_t ReadBE32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void WriteBE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void PutBE32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void PutBE16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// A resolution in grid points per metre as numerator, denominator and decimal exponent: value = n / d x 10^e
// (n and d 16-bit, e a signed byte).
struct JP2Rational {
    // The defaults give 1/1 x 10^0; JP2Resolution leaves d at 1.
    uint16_t n = 1;
    uint16_t d = 1;
    int8_t e = 0;
};

JP2Rational JP2Resolution(double dpi)
{
    // Grid points per metre, at least 1. Example: 300 dpi gives 11811, which fits 16 bits, so n
    // 11811, e 0.
    double value = std::round(dpi / kMetresPerInch);
    if (!(value >= 1))
        value = 1;
    JP2Rational r;
    // Divides by ten until the value fits 16 bits, counting the exponent. Example: 2,000,000 per
    // metre becomes 200,000, then 20,000, so n 20000, e 2.
    while (value > 65535 && r.e < 127) {
        value = std::round(value / 10);
        ++r.e;
    }
    // The clamp covers only an exponent that reached 127 before the value fit.
    r.n = static_cast<uint16_t>(value > 65535 ? 65535 : value);
    return r;
}

// Appends a capture-resolution superbox (ISO/IEC 15444-1 I.5.3.7) to the end of the JP2 header box, whose
// length grows by the box's size. False when the file holds no header box of the usual 32-bit length.
bool AppendResolutionBox(std::vector<uint8_t>& file, double xDPI, double yDPI)
{
    // Walks the top-level boxes, each beginning with a 32-bit big-endian length and a
    // four-character type.
    size_t at = 0;
    while (at + 8 <= file.size()) {
        uint64_t length = ReadBE32(&file[at]);
        const bool header = std::memcmp(&file[at + 4], "jp2h", 4) == 0;
        // Length 1: the real length is the 64-bit value after the type.
        if (length == 1) {
            if (at + 16 > file.size())
                return false;
            length = (uint64_t{ReadBE32(&file[at + 8])} << 32) | ReadBE32(&file[at + 12]);
        } else if (length == 0) {
            length = file.size() - at; // the box runs to the end of the file
        }
        // A length shorter than a box header or past the file's end stops the walk.
        if (length < 8 || length > file.size() - at)
            return false;
        if (header) {
            if (ReadBE32(&file[at]) < 8) // only a plain 32-bit length can be grown in place
                return false;
            // resc holds vertical before horizontal: both numerators and denominators, then the
            // two exponents.
            const JP2Rational v = JP2Resolution(yDPI);
            const JP2Rational h = JP2Resolution(xDPI);
            std::vector<uint8_t> box;
            PutBE32(box, 26); // 'res ': 8 + the 18 bytes of 'resc'
            box.insert(box.end(), {'r', 'e', 's', ' '});
            PutBE32(box, 18);
            box.insert(box.end(), {'r', 'e', 's', 'c'});
            PutBE16(box, v.n);
            PutBE16(box, v.d);
            PutBE16(box, h.n);
            PutBE16(box, h.d);
            box.push_back(static_cast<uint8_t>(v.e));
            box.push_back(static_cast<uint8_t>(h.e));
            // The grown header box must still fit its 32-bit length.
            if (length + box.size() > 0xFFFFFFFFu)
                return false;
            // The length is rewritten, then the 26 bytes are inserted at the header box's end so
            // they fall inside it; later boxes shift by 26.
            WriteBE32(&file[at], static_cast<uint32_t>(length + box.size()));
            file.insert(file.begin() + static_cast<std::ptrdiff_t>(at + length), box.begin(), box.end());
            return true;
        }
        at += static_cast<size_t>(length);
    }
    return false;
}

// ---- PNG --------------------------------------------------------------------------------------------------

struct PngState {
    std::vector<uint8_t> out; // with an output descriptor: the bytes not yet written there
    // First libpng error, kept by PngError.
    std::string message;
    std::vector<uint8_t> scratch; // one row, for rows made on demand
    int fd = -1;
    // errno of the descriptor's refused write.
    int writeError = 0;
};

// What PNG output gathers before it is written to a descriptor: libpng hands over chunks of a few KiB.
constexpr size_t kPngWriteBlock = size_t(64) << 10;

// Writes the gathered bytes to the descriptor; false (writeError set) when it refused them.
bool PngFlushOutput(PngState* state)
{
    // Nothing to do without a descriptor: `out` is then the result itself.
    if (state->fd < 0 || state->out.empty())
        return true;
    state->writeError = WriteToOutput(state->fd, state->out.data(), state->out.size());
    // Cleared even on failure; the error stays in writeError.
    state->out.clear();
    return state->writeError == 0;
}

// Keeps the first message, then returns through png_longjmp to the setjmp in ImageIOEncodePNG;
// PngWrite's own png_error calls end here too.
[[noreturn]] void PngError(png_structp png, png_const_charp text)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    if (state->message.empty())
        state->message = text != nullptr ? text : "libpng error";
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Returns false when memory ran out.
bool PngAppend(PngState* state, const uint8_t* data, size_t length)
{
    try {
        state->out.insert(state->out.end(), data, data + length);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// libpng's output callback: bytes are gathered in `out`; with a descriptor they go out each time
// 64 KiB is reached, otherwise `out` only grows.
void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    // png_error does not return: it ends in PngError's jump.
    if (!PngAppend(state, data, length))
        png_error(png, "out of memory");
    if (state->out.size() >= kPngWriteBlock && !PngFlushOutput(state))
        png_error(png, "the file cannot be written");
}

// Nothing to flush: gathered bytes go out in PngWrite and after png_write_end.
void PngFlush(png_structp) {}

// ---- TIFF -------------------------------------------------------------------------------------------------

// libtiff's file: bytes in memory, or an output descriptor (`fd` >= 0) written where libtiff seeks; its size
// is then the end of what was written.
struct TiffState {
    // Holds the file in memory; with a descriptor only its position and failed flag are used.
    MemoryStream stream;
    std::string message;
    int fd = -1;
    uint64_t fileSize = 0; // with `fd`: the end of the bytes written
    int writeError = 0; // with `fd`: errno of the first write the descriptor refused
    // With `fd`: bytes written one after another and not yet handed to the descriptor (libtiff writes a strip of
    // a few KiB at a time), and where they go.
    std::vector<uint8_t> pending;
    uint64_t pendingAt = 0;
};

// What a TIFF file gathers before it goes to the descriptor.
constexpr size_t kTiffWriteBlock = size_t(64) << 10;

// Hands the gathered bytes to the descriptor; false (writeError set) when it refused them.
bool TiffFlushPending(TiffState* state)
{
    // Nothing pending, or a refusal already recorded: the answer is whether no error is set, and a
    // recorded error stops further writes.
    if (state->pending.empty() || state->writeError != 0)
        return state->writeError == 0;
    // The run goes to the offset where it began, since libtiff may have sought elsewhere since.
    if (lseek(state->fd, static_cast<off_t>(state->pendingAt), SEEK_SET) < 0)
        state->writeError = errno != 0 ? errno : EIO;
    else
        state->writeError = WriteToOutput(state->fd, state->pending.data(), state->pending.size());
    state->pending.clear();
    return state->writeError == 0;
}

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* state = static_cast<TiffState*>(handle);
    auto* s = &state->stream;
    if (size < 0)
        return -1;
    // Pending bytes are written first so a read sees them; the read then comes from the file at
    // the current position.
    if (state->fd >= 0) {
        if (!TiffFlushPending(state))
            return -1;
        const ssize_t got =
            PlatformReadSomeAt(state->fd, buffer, static_cast<size_t>(size), static_cast<int64_t>(s->position));
        if (got > 0)
            s->position += static_cast<size_t>(got);
        return got;
    }
    // In memory a read past the end returns 0 bytes rather than failing.
    const size_t available = s->position < s->bytes.size() ? s->bytes.size() - s->position : 0;
    const size_t count = static_cast<size_t>(size) < available ? static_cast<size_t>(size) : available;
    if (count > 0)
        std::memcpy(buffer, s->bytes.data() + s->position, count);
    s->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t TiffWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* state = static_cast<TiffState*>(handle);
    auto* s = &state->stream;
    if (size < 0)
        return -1;
    if (state->fd >= 0) {
        // `follows` is true when this write continues the pending run; otherwise, or when the run
        // would pass 64 KiB, it is flushed first. Example: 4 KiB pending at offset 8 with position
        // 4104: a 2 KiB write follows and is appended.
        const bool follows = state->pendingAt + state->pending.size() == s->position;
        if ((!follows || state->pending.size() + static_cast<size_t>(size) > kTiffWriteBlock) &&
            !TiffFlushPending(state))
            return -1;
        // A new run starts at the current position.
        if (state->pending.empty())
            state->pendingAt = s->position;
        try {
            state->pending.insert(
                state->pending.end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
        } catch (const std::bad_alloc&) {
            s->failed = true;
            return -1;
        }
        s->position += static_cast<size_t>(size);
        // The furthest byte written is the file size that TiffSeek and TiffSize use for its end.
        state->fileSize = std::max<uint64_t>(state->fileSize, s->position);
        return size;
    }
    const size_t start = s->position;
    // In memory, Reach grows the bytes, zero-filling any gap a seek left, before the copy.
    if (!Reach(s, static_cast<uint64_t>(start) + static_cast<uint64_t>(size)))
        return -1;
    if (size > 0)
        std::memcpy(s->bytes.data() + start, buffer, static_cast<size_t>(size));
    return size;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* state = static_cast<TiffState*>(handle);
    auto* s = &state->stream;
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = s->position;
    else if (whence == SEEK_END)
        base = state->fd >= 0 ? state->fileSize : s->bytes.size();
    else if (whence != SEEK_SET)
        return static_cast<toff_t>(-1);
    // Refuses an offset that would overflow when added to the base.
    if (offset > std::numeric_limits<uint64_t>::max() - base)
        return static_cast<toff_t>(-1);
    // Seeking past the end must not grow the file by itself; a later write fills the gap.
    const uint64_t target = base + offset;
    // Same limit as Reach, so a later write there cannot overflow.
    if (target > std::numeric_limits<size_t>::max() / 2)
        return static_cast<toff_t>(-1);
    s->position = static_cast<size_t>(target);
    return target;
}

// Last chance to write pending bytes; a refusal returns -1 and stays in writeError.
int TiffClose(thandle_t handle)
{
    auto* state = static_cast<TiffState*>(handle);
    return state->fd < 0 || TiffFlushPending(state) ? 0 : -1;
}

toff_t TiffSize(thandle_t handle)
{
    const auto* state = static_cast<TiffState*>(handle);
    // With a descriptor, the furthest byte written; in memory, the buffer's length.
    return state->fd >= 0 ? state->fileSize : state->stream.bytes.size();
}

// Mapping is declined, so libtiff reads through TiffRead.
int TiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void TiffUnmap(thandle_t, void*, toff_t) {}

// Keeps the first message, prefixed by the module when there is one; text beyond 511 characters is
// cut.
int TiffError(TIFF*, void* data, const char* module, const char* format, va_list args)
{
    auto* state = static_cast<TiffState*>(data);
    if (state->message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        state->message = module != nullptr && module[0] != '\0' ? std::string(module) + ": " + text : text;
    }
    return 1; // handled: nothing reaches the process-wide handler
}

int TiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Accepts only these five values, each only when isCODECConfigured reports it nonzero.
bool TiffCompressionAllowed(const PlatformTIFF* tiff, int32_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS: return tiff->isCODECConfigured(static_cast<uint16_t>(compression)) != 0;
    default: return false;
    }
}

} // namespace

ImageIOResult ImageIOCompressJPEG(const ImageIOJPEGRequest& r)
{
    // A request is checked less than samples are: a source and 1 to 4 components.
    if ((r.samples == nullptr && r.rowAt == nullptr) || r.components < 1 || r.components > 4)
        return Failure("the image has no pixels");
    // libjpeg's dimension limit, checked so an oversize image fails before libjpeg is started.
    if (r.width > static_cast<uint32_t>(kImageIOMaxJPEGSide) || r.height > kImageIOMaxJPEGSide)
        return Failure("JPEG images are at most " + std::to_string(kImageIOMaxJPEGSide) + " pixels wide and high");
    ImageIOResult result;
    jpeg_compress_struct cinfo;
    // The state, with its 64 KiB chunk, is on the heap; cinfo.err points into it, so it must
    // outlive cinfo.
    auto state = std::make_unique<JpegState>();
    // One row in the encoder's layout, for the requests that make their rows or invert their samples.
    std::unique_ptr<uint8_t[]> scratch;
    // Chunks land in the result's own bytes unless outputFd is set.
    state->out = &result.bytes;
    state->fd = r.outputFd;
    cinfo.err = jpeg_std_error(&state->mgr);
    state->mgr.error_exit = JpegErrorExit;
    state->mgr.emit_message = JpegSilence;
    state->text[0] = '\0';
    if (r.invert || r.rowAt) {
        try {
            scratch.reset(new uint8_t[size_t(r.width) * size_t(r.components) + 1]);
        } catch (const std::bad_alloc&) {
            return Failure("out of memory");
        }
    }
    // libjpeg errors land here through JpegErrorExit; bytes gathered so far are dropped and a
    // descriptor error is passed on.
    if (setjmp(state->jump)) {
        jpeg_destroy_compress(&cinfo);
        result.bytes.clear();
        result.message = std::string("JPEG: ") + state->text;
        result.writeError = state->writeError;
        return result;
    }
    jpeg_create_compress(&cinfo);
    state->destination.init_destination = JpegInitDestination;
    state->destination.empty_output_buffer = JpegEmptyBuffer;
    state->destination.term_destination = JpegTermDestination;
    cinfo.dest = &state->destination;
    cinfo.image_width = static_cast<JDIMENSION>(r.width);
    // A negative height becomes 0, so no scanlines are written.
    cinfo.image_height = static_cast<JDIMENSION>(r.height < 0 ? 0 : r.height);
    cinfo.input_components = r.components;
    cinfo.in_color_space = static_cast<J_COLOR_SPACE>(r.colorSpace);
    jpeg_set_defaults(&cinfo);
    // Quality is clamped to libjpeg's 0..100; TRUE keeps the tables baseline-compatible.
    jpeg_set_quality(&cinfo, r.quality < 0 ? 0 : r.quality > 100 ? 100 : r.quality, TRUE);
    if (r.jfif) {
        cinfo.write_JFIF_header = TRUE;
        cinfo.density_unit = 1; // dots per inch
        cinfo.X_density = r.xDensity;
        cinfo.Y_density = r.yDensity;
    }
    // Markers must follow jpeg_start_compress and precede the first scanline.
    jpeg_start_compress(&cinfo, TRUE);
    if (r.icc != nullptr && r.iccLength > 0 && r.iccLength <= 0xFFFFFFFFu)
        jpeg_write_icc_profile(&cinfo, r.icc, static_cast<unsigned>(r.iccLength));
    // An APP1 marker holds at most 65533 data bytes; larger Exif is left out rather than failing.
    if (r.exif != nullptr && r.exifLength > 0 && r.exifLength <= 65533)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, r.exif, static_cast<unsigned>(r.exifLength));
    // XMP goes in its own APP1 after the namespace string and its terminating zero: sizeof kXMP is
    // 29, so the packet may be at most 65504 bytes.
    if (r.xmp != nullptr && r.xmpLength > 0 && r.xmpLength + 29 <= 65533) {
        static const char kXMP[] = "http://ns.adobe.com/xap/1.0/";
        jpeg_write_m_header(&cinfo, JPEG_APP0 + 1, static_cast<unsigned>(r.xmpLength + sizeof kXMP));
        for (char c : kXMP)
            jpeg_write_m_byte(&cinfo, static_cast<uint8_t>(c));
        for (size_t i = 0; i < r.xmpLength; ++i)
            jpeg_write_m_byte(&cinfo, r.xmp[i]);
    }
    // libjpeg advances next_scanline by one for each row written.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int32_t y = static_cast<int32_t>(cinfo.next_scanline);
        const uint8_t* in = r.rowAt ? r.rowAt(r.rowContext, y, scratch.get()) : r.samples + size_t(y) * r.stride;
        // Each byte becomes 255 minus itself in scratch; when the callback filled scratch, this
        // works in place.
        if (r.invert) {
            const size_t n = size_t(r.width) * size_t(r.components);
            for (size_t i = 0; i < n; ++i)
                scratch[i] = static_cast<uint8_t>(255 - in[i]);
            in = scratch.get();
        }
        JSAMPROW row = const_cast<JSAMPROW>(in);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Finishing calls JpegTermDestination, which drains the last part of the chunk.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return result;
}

ImageIOResult ImageIOEncodeJPEG(const ImageIOSamples& s, double quality)
{
    std::string problem = CheckSamples(s, false);
    if (!problem.empty())
        return Failure(problem);
    static_assert(kImageIOMaxJPEGSide == JPEG_MAX_DIMENSION);
    ImageIOJPEGRequest r;
    r.samples = s.samples;
    r.width = static_cast<uint32_t>(s.width);
    r.height = s.height;
    r.stride = s.stride;
    r.rowAt = s.rowAt;
    r.rowContext = s.rowContext;
    r.outputFd = s.outputFd;
    if (s.cmyk)
        return Failure("JPEG: CMYK samples are written by the CMYK JPEG encoder");
    // libjpeg-turbo reads RGB in either order, with or without a fourth byte; gray only as it is.
    const int32_t pixelBytes = PixelBytes(s);
    if (s.gray && pixelBytes != 1)
        return Failure("JPEG: gray samples are read one byte a pixel");
    if (!s.gray && pixelBytes != 3 && pixelBytes != 4)
        return Failure("JPEG: RGB samples are read three or four bytes a pixel");
    // Components count bytes, not samples: a padded four-byte RGB pixel is 4 components with an
    // extended colour space that skips the fourth.
    r.components = pixelBytes;
    // Example: blue-first four-byte pixels give JCS_EXT_BGRX.
    r.colorSpace = s.gray ? JCS_GRAYSCALE
        : pixelBytes == 4 ? (s.bgr ? JCS_EXT_BGRX : JCS_EXT_RGBX)
                          : (s.bgr ? JCS_EXT_BGR : JCS_RGB);
    r.icc = s.icc;
    r.iccLength = s.iccLength;
    r.exif = s.exif;
    r.exifLength = s.exifLength;
    r.xmp = s.xmp;
    r.xmpLength = s.xmpLength;
    // Quality runs 0..1; NaN or infinity becomes 0.8, then it is scaled and clamped to 1..100.
    // Example: 0.856 gives 86.
    const double q = std::isfinite(quality) ? quality : 0.8;
    const double level = std::round(q * 100);
    r.quality = level < 1 ? 1 : level > 100 ? 100 : static_cast<int>(level);
    if (HasResolution(s)) {
        r.jfif = true;
        r.xDensity = JfifDensity(s.xDPI);
        r.yDensity = JfifDensity(s.yDPI);
    }
    return ImageIOCompressJPEG(r);
}

ImageIOResult ImageIOEncodeJPEG2000(const ImageIOSamples& s, double quality)
{
    std::string problem = CheckSamples(s, true);
    if (!problem.empty())
        return Failure(problem);
    // The copy below reads the buffer through Row, so callbacks, padding and blue-first order are
    // refused.
    if (!PlainRows(s))
        return Failure("JPEG 2000: the encoder takes plain samples");
    // OpenJPEG is loaded at run time; without it JPEG 2000 fails with a message.
    const OpenJPEGLibrary* const opj = LoadOpenJPEGLibrary();
    if (opj == nullptr)
        return Failure("JPEG 2000 images cannot be written: OpenJPEG not found");
    const int channels = s.channels;
    // One parameter set per channel, at most four: 8-bit unsigned at full resolution.
    opj_image_cmptparm_t params[4];
    std::memset(params, 0, sizeof params);
    for (int c = 0; c < channels; ++c) {
        params[c].dx = params[c].dy = 1;
        params[c].w = static_cast<OPJ_UINT32>(s.width);
        params[c].h = static_cast<OPJ_UINT32>(s.height);
        params[c].prec = 8;
        params[c].sgnd = 0;
    }
    opj_image_t* image = opj->imageCreate(static_cast<OPJ_UINT32>(channels), params, OPJ_CLRSPC_SRGB);
    if (!image)
        return Failure("JPEG 2000: the image could not be allocated");
    image->x0 = image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(s.width);
    image->y1 = static_cast<OPJ_UINT32>(s.height);
    if (channels == 4)
        image->comps[3].alpha = 1; // declared in the channel-definition box
    // Interleaved samples are split into one plane per component, each width x height values.
    for (int32_t y = 0; y < s.height; ++y) {
        const uint8_t* row = Row(s, y);
        const size_t base = static_cast<size_t>(y) * static_cast<size_t>(s.width);
        for (int32_t x = 0; x < s.width; ++x) {
            for (int c = 0; c < channels; ++c)
                image->comps[c].data[base + static_cast<size_t>(x)] = row[static_cast<size_t>(x) * channels + c];
        }
    }
    opj_cparameters_t cp;
    opj->setDefaultEncoderParameters(&cp);
    // One quality layer; with cp_disto_alloc, tcp_rates[0] is read as a compression ratio.
    cp.tcp_numlayers = 1;
    cp.cp_disto_alloc = 1;
    cp.tcp_mct = 1;
    double q = std::isfinite(quality) ? quality : 0.8;
    // Quality 1 or more: reversible wavelet with rate 0, lossless. Below 1: irreversible with
    // ratio 1 + 49(1 - q), so 0.8 gives 10.8:1 and 0 gives 50:1.
    if (q >= 1) {
        cp.irreversible = 0;
        cp.tcp_rates[0] = 0; // lossless
    } else {
        if (q < 0)
            q = 0;
        cp.irreversible = 1;
        cp.tcp_rates[0] = static_cast<float>(1 + 49 * (1 - q));
    }
    // Fewer resolutions than the default for small images (each level halves the size).
    int levels = 6;
    // Levels drop until the smallest resolution keeps at least a pixel each way. Example: 20 x 10
    // pixels: 10 >> 5 and 10 >> 4 are 0, 10 >> 3 is 1, so 4 levels.
    while (levels > 1 && ((s.width >> (levels - 1)) < 1 || (s.height >> (levels - 1)) < 1))
        --levels;
    cp.numresolution = levels;

    std::string message;
    opj_codec_t* codec = opj->createCompress(OPJ_CODEC_JP2);
    MemoryStream memory;
    opj_stream_t* stream = nullptr;
    bool ok = false;
    // Each step runs only when the previous one succeeded; otherwise ok stays false and the
    // cleanup destroys whatever was made.
    if (codec) {
        opj->setErrorHandler(codec, OpjError, &message);
        opj->setWarningHandler(codec, OpjQuiet, nullptr);
        opj->setInfoHandler(codec, OpjQuiet, nullptr);
        // OPJ_FALSE makes an output stream.
        stream = opj->streamCreate(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    }
    if (stream) {
        opj->streamSetUserData(stream, &memory, nullptr);
        opj->streamSetWriteFunction(stream, StreamWrite);
        opj->streamSetSkipFunction(stream, StreamSkip);
        opj->streamSetSeekFunction(stream, StreamSeek);
        // The four calls stop at the first that fails.
        ok = opj->setupEncoder(codec, &cp, image) && opj->startCompress(codec, image, stream) &&
            opj->encode(codec, stream) && opj->endCompress(codec, stream);
    }
    if (stream)
        opj->streamDestroy(stream);
    if (codec)
        opj->destroyCodec(codec);
    opj->imageDestroy(image);
    // A memory failure is reported as such before any library message.
    if (!ok || memory.failed)
        return Failure("JPEG 2000: " +
            (memory.failed            ? std::string("out of memory")
                    : message.empty() ? std::string("the encoder failed")
                                      : message));
    ImageIOResult result;
    result.bytes = std::move(memory.bytes);
    // Resolution goes in after encoding, by editing the finished file's header box; not finding
    // one fails the whole encode.
    if (HasResolution(s) && !AppendResolutionBox(result.bytes, s.xDPI, s.yDPI))
        return Failure("JPEG 2000: the encoder wrote no header box to hold the resolution");
    return result;
}

ImageIOResult ImageIOEncodePNG(const ImageIOSamples& s)
{
    std::string problem = CheckSamples(s, true);
    if (!problem.empty())
        return Failure(problem);
    auto state = std::make_unique<PngState>();
    state->fd = s.outputFd;
    // One padding byte is dropped by png_set_filler below; more cannot be.
    if (PixelBytes(s) > s.channels + 1)
        return Failure("PNG: a pixel holds at most one byte besides its samples");
    // Scratch is needed only for the callback, which fills it with pixelBytes a pixel.
    if (s.rowAt) {
        try {
            state->scratch.resize(static_cast<size_t>(s.width) * static_cast<size_t>(PixelBytes(s)));
        } catch (const std::bad_alloc&) {
            return Failure("PNG: out of memory");
        }
    }
    // state is libpng's error pointer, read back in PngError.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state.get(), PngError, PngWarning);
    if (!png)
        return Failure("PNG: the encoder could not be created");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Failure("PNG: the encoder could not be created");
    }
    // libpng errors return here; partial bytes are freed with the state and writeError is passed
    // on.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ImageIOResult failed = Failure("PNG: " + state->message);
        failed.writeError = state->writeError;
        return failed;
    }
    png_set_write_fn(png, state.get(), PngWrite, PngFlush);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF); // PNG's own limit, not libpng's default of 10^6
    if (s.cmyk) {
        png_destroy_write_struct(&png, &info);
        return Failure("PNG holds no CMYK samples");
    }
    // Alpha is chosen by channel count: 2 for gray, 4 for RGB, as CheckSamples allows.
    const int colorType = s.gray ? (s.channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                 : (s.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height), 8, colorType,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (HasResolution(s))
        png_set_pHYs(png, info, PerMetre(s.xDPI), PerMetre(s.yDPI), PNG_RESOLUTION_METER);
    if (s.icc != nullptr && s.iccLength > 0 && s.iccLength <= 0x7FFFFFFF)
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, s.icc, static_cast<png_uint_32>(s.iccLength));
    // Longer than 6 bytes, so a stripped header still leaves data. Example: 100 bytes starting
    // "Exif\0\0" give a 94-byte eXIf chunk.
    if (s.exif != nullptr && s.exifLength > 6 && s.exifLength <= 0x7FFFFFFF) {
        // eXIf holds the TIFF structure without JPEG's "Exif\0\0" header.
        const bool header = std::memcmp(s.exif, "Exif\0\0", 6) == 0;
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(s.exifLength - (header ? 6 : 0)),
            const_cast<png_bytep>(s.exif + (header ? 6 : 0)));
    }
    // itxt_length with no compression makes the packet an uncompressed iTXt chunk under the XMP
    // keyword.
    png_text xmpText{};
    if (s.xmp != nullptr && s.xmpLength > 0) {
        xmpText.compression = PNG_ITXT_COMPRESSION_NONE;
        xmpText.key = const_cast<png_charp>("XML:com.adobe.xmp");
        xmpText.text = reinterpret_cast<png_charp>(const_cast<uint8_t*>(s.xmp));
        xmpText.itxt_length = s.xmpLength;
        xmpText.lang = const_cast<png_charp>("");
        xmpText.lang_key = const_cast<png_charp>("");
        png_set_text(png, info, &xmpText, 1);
    }
    // Transformations are set after png_write_info and before the rows.
    png_write_info(png, info);
    // libpng swaps blue-first rows to red first as it writes.
    if (s.bgr)
        png_set_bgr(png);
    if (PixelBytes(s) == s.channels + 1)
        png_set_filler(png, 0, PNG_FILLER_AFTER); // on writing: the byte after the samples is dropped
    // Rows come from the buffer or callback unchanged; libpng applies the swap and the filler.
    for (int32_t y = 0; y < s.height; ++y)
        png_write_row(png, RowAt(s, y, state->scratch.data()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Bytes still gathered after png_write_end go to the descriptor; without one they are the
    // result.
    if (!PngFlushOutput(state.get())) {
        ImageIOResult failed = Failure("PNG: the file cannot be written");
        failed.writeError = state->writeError;
        return failed;
    }
    ImageIOResult result;
    // With a descriptor the flush emptied `out`, so the result carries no bytes.
    result.bytes = std::move(state->out);
    return result;
}

ImageIOResult ImageIOEncodeTIFF(const ImageIOSamples& s, int32_t compression)
{
    std::string problem = CheckSamples(s, true);
    if (!problem.empty())
        return Failure(problem);
    // libtiff is loaded at run time; without it TIFF fails with a message naming the library.
    const PlatformTIFF* tiff = PlatformLoadTIFF();
    if (!tiff)
        return Failure(std::string("TIFF: ") + PlatformTIFFLibraryName() + " could not be loaded");
    if (!TiffCompressionAllowed(tiff, compression))
        return Failure("TIFF: compression " + std::to_string(compression) + " is not supported");
    auto state = std::make_unique<TiffState>();
    state->fd = s.outputFd;
    // The options carry the error handlers into clientOpenExt and are freed once it returns.
    TIFFOpenOptions* options = tiff->openOptionsAlloc();
    if (!options)
        return Failure("TIFF: out of memory");
    tiff->openOptionsSetErrorHandlerExtR(options, TiffError, state.get());
    tiff->openOptionsSetWarningHandlerExtR(options, TiffWarning, nullptr);
    // "w" writes a new file, "l" little-endian; the same state is the handle every callback
    // receives.
    TIFF* tif = tiff->clientOpenExt(
        "memory", "wl", state.get(), TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap, options);
    tiff->openOptionsFree(options);
    if (!tif) {
        ImageIOResult failed =
            Failure("TIFF: " + (state->message.empty() ? std::string("the file could not be opened") : state->message));
        failed.writeError = state->writeError; // the header goes out as the file is opened
        return failed;
    }
    const uint16_t channels = static_cast<uint16_t>(s.channels);
    // The fields are set in one chain that stops at the first refusal.
    bool ok = tiff->setField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(s.width)) &&
        tiff->setField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(s.height)) &&
        tiff->setField(tif, TIFFTAG_BITSPERSAMPLE, 8) && tiff->setField(tif, TIFFTAG_SAMPLESPERPIXEL, channels) &&
        tiff->setField(tif, TIFFTAG_PHOTOMETRIC,
            s.cmyk       ? PHOTOMETRIC_SEPARATED
                : s.gray ? PHOTOMETRIC_MINISBLACK
                         : PHOTOMETRIC_RGB) &&
        tiff->setField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        tiff->setField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
        tiff->setField(tif, TIFFTAG_COMPRESSION, static_cast<uint16_t>(compression));
    // One sample beyond the colours is declared as unassociated alpha.
    const uint16_t colours = s.cmyk ? 4 : s.gray ? 1 : 3;
    if (ok && channels == colours + 1) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        ok = tiff->setField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (ok && s.cmyk)
        ok = tiff->setField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    // An orientation of 1..8 replaces the top-left one set above.
    if (ok && s.orientation >= 1 && s.orientation <= 8)
        ok = tiff->setField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(s.orientation));
    if (ok && s.icc != nullptr && s.iccLength > 0 && s.iccLength <= 0xFFFFFFFFu)
        ok = tiff->setField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(s.iccLength), s.icc);
    if (ok && s.xmp != nullptr && s.xmpLength > 0 && s.xmpLength <= 0xFFFFFFFFu)
        ok = tiff->setField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(s.xmpLength), s.xmp);
    // For LZW the tag only declares what TiffHorizontalDifference does below, since raw strips
    // bypass libtiff's coding.
    if (ok &&
        (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
            compression == COMPRESSION_DEFLATE))
        ok = tiff->setField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (ok && HasResolution(s)) {
        ok = tiff->setField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
            tiff->setField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(s.xDPI)) &&
            tiff->setField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(s.yDPI));
    }
    // libtiff's suggested strip height, at least 1; it is written as a tag and bounds each LZW
    // strip.
    const uint32_t rowsPerStrip = ok ? std::max<uint32_t>(tiff->defaultStripSize(tif, 0), 1) : 1;
    if (ok)
        ok = tiff->setField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    // Bytes of a row in the file: channels samples a pixel, no padding.
    const size_t rowBytes = static_cast<size_t>(s.width) * channels;
    if (compression == COMPRESSION_LZW) {
        // LZW by our own compressor (TiffLzwEncoder), a strip at a time: the rows in the file's sample order,
        // differenced (the predictor above), then coded and handed to libtiff as the strip's bytes.
        std::vector<uint8_t> row, strip, coded, scratch;
        TiffLzwEncoder lzw;
        // A strip holds no more rows than the image. Example: 1000 rows with 64 a strip give 16
        // strips, the last of 40 rows.
        const size_t stripRows = std::min<size_t>(rowsPerStrip, static_cast<size_t>(s.height));
        if (ok) {
            try {
                row.resize(rowBytes);
                strip.resize(rowBytes * stripRows);
                if (s.rowAt)
                    scratch.resize(static_cast<size_t>(s.width) * static_cast<size_t>(PixelBytes(s)));
            } catch (const std::bad_alloc&) {
                state->message = "out of memory";
                ok = false;
            }
        }
        // index counts strips; y is advanced by the inner loop, so the outer one only moves to the
        // next strip.
        for (int32_t y = 0, index = 0; ok && y < s.height; ++index) {
            const int32_t rows = static_cast<int32_t>(std::min<int64_t>(stripRows, s.height - y));
            for (int32_t r = 0; r < rows; ++r, ++y) {
                CopyPlainRow(s, y, scratch.data(), row.data());
                // Each reordered row lands, differenced, at its place in the strip.
                TiffHorizontalDifference(
                    row.data(), strip.data() + static_cast<size_t>(r) * rowBytes, rowBytes, channels);
            }
            try {
                // Only rows x rowBytes are coded, so a short last strip carries no stale rows.
                const size_t length = lzw.EncodeStrip(strip.data(), static_cast<size_t>(rows) * rowBytes, coded);
                // writeRawStrip must take every coded byte; anything less is a failure.
                ok = tiff->writeRawStrip(tif, static_cast<uint32_t>(index), coded.data(),
                         static_cast<int64_t>(length)) == static_cast<int64_t>(length);
            } catch (const std::bad_alloc&) {
                state->message = "out of memory";
                ok = false;
            }
        }
    } else {
        // libtiff may change the row it encodes (the predictor works in place): each row goes through a copy,
        // made in the file's sample order.
        std::vector<uint8_t> row;
        std::vector<uint8_t> scratch;
        if (ok) {
            try {
                row.resize(rowBytes);
                if (s.rowAt)
                    scratch.resize(static_cast<size_t>(s.width) * static_cast<size_t>(PixelBytes(s)));
            } catch (const std::bad_alloc&) {
                state->message = "out of memory";
                ok = false;
            }
        }
        for (int32_t y = 0; ok && y < s.height; ++y) {
            CopyPlainRow(s, y, scratch.data(), row.data());
            // writeScanline returns 1 on success; the row is refilled each time since libtiff may
            // change it.
            ok = tiff->writeScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
        }
    }
    // flush writes out the directory before close.
    if (ok)
        ok = tiff->flush(tif) == 1;
    // close runs even after a failure; it calls TiffClose, which writes pending bytes.
    tiff->close(tif);
    // Callback failures show only in the state: memory, or the descriptor's errno.
    if (!ok || state->stream.failed || state->writeError != 0) {
        ImageIOResult failed = Failure("TIFF: " +
            (state->stream.failed            ? std::string("out of memory")
                    : state->message.empty() ? std::string("the encoder failed")
                                             : state->message));
        failed.writeError = state->writeError;
        return failed;
    }
    ImageIOResult result;
    // With a descriptor the stream's bytes were never filled, so the result carries none.
    result.bytes = std::move(state->stream.bytes);
    return result;
}

bool ImageIOBMPFits(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return false;
    // Each row is 3 bytes a pixel padded to a multiple of 4. Example: width 5 gives 15, padded to
    // 16.
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * 3 + 3) / 4 * 4;
    const uint64_t pixelBytes = rowBytes * static_cast<uint64_t>(height); // < 2^33 x 2^31: no overflow
    // The file size must fit BMP's 32-bit field after the 54 header bytes.
    return pixelBytes <= 0xFFFFFFFFu - kBMPHeaders;
}

ImageIOResult ImageIOEncodeBMP(const ImageIOSamples& s)
{
    std::string problem = CheckSamples(s, false);
    if (!problem.empty())
        return Failure(problem);
    if (s.gray || s.cmyk)
        return Failure("BMP: the encoder takes RGB samples");
    if (!ImageIOBMPFits(s.width, s.height))
        return Failure("BMP: an image of " + std::to_string(s.width) + " x " + std::to_string(s.height) +
            " pixels does not fit in a BMP file");
    constexpr uint64_t kHeaders = kBMPHeaders;
    const uint64_t rowBytes = (static_cast<uint64_t>(s.width) * 3 + 3) / 4 * 4;
    const uint64_t pixelBytes = rowBytes * static_cast<uint64_t>(s.height);
    ImageIOResult result;
    try {
        // Zero-filled, so row padding and the unused header fields need no writes.
        result.bytes.assign(static_cast<size_t>(kHeaders + pixelBytes), 0);
    } catch (const std::bad_alloc&) {
        return Failure("BMP: out of memory");
    }
    uint8_t* p = result.bytes.data();
    // Little-endian writers that advance p through the header in order.
    auto le16 = [&p](uint32_t v) {
        *p++ = static_cast<uint8_t>(v);
        *p++ = static_cast<uint8_t>(v >> 8);
    };
    auto le32 = [&p](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            *p++ = static_cast<uint8_t>(v >> (8 * i));
    };
    const bool resolution = HasResolution(s);
    // BITMAPFILEHEADER
    *p++ = 'B';
    *p++ = 'M';
    // File size, two reserved 16-bit fields as one zero, then the offset of the pixels.
    le32(static_cast<uint32_t>(kHeaders + pixelBytes));
    le32(0);
    le32(static_cast<uint32_t>(kHeaders));
    // BITMAPINFOHEADER: a positive height means rows bottom-up.
    le32(40);
    le32(static_cast<uint32_t>(s.width));
    le32(static_cast<uint32_t>(s.height));
    // One plane, 24 bits a pixel, uncompressed, then the pixel array's size.
    le16(1);
    le16(24);
    le32(0); // BI_RGB
    le32(static_cast<uint32_t>(pixelBytes));
    // Pixels per metre, 0 when unknown; then zero colours used and important.
    le32(resolution ? PerMetre(s.xDPI) : 0);
    le32(resolution ? PerMetre(s.yDPI) : 0);
    le32(0);
    le32(0);
    std::vector<uint8_t> scratch;
    const int32_t n = PixelBytes(s);
    if (s.rowAt) {
        try {
            scratch.resize(static_cast<size_t>(s.width) * static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            return Failure("BMP: out of memory");
        }
    }
    // BMP stores blue first.
    const int32_t blue = s.bgr ? 0 : 2;
    for (int32_t y = 0; y < s.height; ++y) {
        // Output row y takes source row height - 1 - y, so the bottom row is written first.
        const uint8_t* in = RowAt(s, s.height - 1 - y, scratch.data());
        uint8_t* out = result.bytes.data() + kHeaders + static_cast<size_t>(y) * rowBytes;
        // Stepping by n skips a padding byte.
        for (int32_t x = 0; x < s.width; ++x, in += n, out += 3) {
            out[0] = in[blue];
            out[1] = in[1];
            out[2] = in[2 - blue];
        }
    }
    return result;
}

namespace {

// Opaque RGB samples, as the two encoders below take them.
ImageIOSamples RGBSamples(const uint8_t* rgb, int32_t width, int32_t height, size_t stride)
{
    // Sets only the source and geometry; every other field keeps the value a default-constructed
    // ImageIOSamples has.
    ImageIOSamples s;
    s.samples = rgb;
    s.width = width;
    s.height = height;
    s.stride = stride;
    return s;
}

} // namespace

// The message is dropped: the caller sees only the bytes of the result.
std::vector<uint8_t> ImageIOEncodeJPEG(const uint8_t* rgb, int32_t width, int32_t height, size_t stride, double quality)
{
    return ImageIOEncodeJPEG(RGBSamples(rgb, width, height, stride), quality).bytes;
}

std::vector<uint8_t> ImageIOEncodeJPEG2000(
    const uint8_t* rgb, int32_t width, int32_t height, size_t stride, double quality)
{
    return ImageIOEncodeJPEG2000(RGBSamples(rgb, width, height, stride), quality).bytes;
}
