// vellumax-jxr-helper MAX_PIXELS: decodes the JPEG XR file on standard input with jxrlib and writes the
// reply described in JXRProtocol.h to fd 3. jxrlib aborts on failed assertions and crashes on damaged
// files; it runs here, in a process of its own with limited address space and CPU time, so that such a
// file ends only this process. Built without sanitizers (they cannot allocate under RLIMIT_AS).

#include "JXRProtocol.h"
#include "PlatformIO.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// jxrlib's header defines min and max as macros: include it last and drop them.
#include <JXRGlue.h>
#undef min
#undef max

namespace {

// The address space limit starts from this base and grows by twice the input size, so a 10 MiB
// input allows 768 MiB + 20 MiB = 788 MiB.
constexpr rlim_t kBaseAddressSpace = 768ull << 20; // jxrlib's own state, the code and the band buffers
// The soft limit sends SIGXCPU after 10 s of CPU time, and the hard limit one second later kills
// the process outright.
constexpr rlim_t kCPUSeconds = 10;

void LimitResources(size_t inputSize)
{
    rlimit as{};
    // This is set before the input is read, so the input vector itself counts against the limit.
    as.rlim_cur = as.rlim_max = kBaseAddressSpace + 2 * static_cast<rlim_t>(inputSize);
    setrlimit(RLIMIT_AS, &as);
    rlimit cpu{};
    cpu.rlim_cur = kCPUSeconds;
    cpu.rlim_max = kCPUSeconds + 1;
    setrlimit(RLIMIT_CPU, &cpu);
}

// Saturates to 0..255: -3 becomes 0, and 300 becomes 255.
uint8_t Clamp(int64_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One sample of a decoded row as a byte, by jxrlib's bit depth code.
uint8_t SampleToByte(const uint8_t* pixel, size_t slot, int bitDepth)
{
    // Examples: BD_16 keeps the high byte (0xABCD gives 0xAB), BD_16S 4096 >> 5 gives 128 and 8192
    // >> 5 = 256 clamps to 255, BD_32S 0x00800000 >> 16 gives 128, BD_32F 0.5 gives 127 (127.5
    // truncated), and BD_32 keeps only the low byte.
    switch (bitDepth) {
    case BD_8: return pixel[slot];
    case BD_16: {
        uint16_t v;
        std::memcpy(&v, pixel + 2 * slot, 2);
        return static_cast<uint8_t>(v >> 8);
    }
    case BD_16S: {
        int16_t v;
        std::memcpy(&v, pixel + 2 * slot, 2);
        return Clamp(v >> 5);
    }
    case BD_32S: {
        int32_t v;
        std::memcpy(&v, pixel + 4 * slot, 4);
        return Clamp(v >> 16);
    }
    case BD_32F: {
        float v;
        std::memcpy(&v, pixel + 4 * slot, 4);
        if (std::isnan(v))
            return 0;
        const float scaled = v * 255.0f;
        if (scaled <= 0.0f)
            return 0;
        if (scaled >= 255.0f)
            return 255;
        return static_cast<uint8_t>(scaled);
    }
    case BD_32: {
        uint32_t v;
        std::memcpy(&v, pixel + 4 * slot, 4);
        return static_cast<uint8_t>(v & 0xFF);
    }
    default: return pixel[slot];
    }
}

// These packed, half-float and RGBE layouts have no case in SampleToByte, so they must be turned
// into 8-bit samples by jxrlib's converter first.
bool NeedsConverter(const PKPixelInfo& info)
{
    return info.bdBitDepth == BD_5 || info.bdBitDepth == BD_10 || info.bdBitDepth == BD_565 ||
        info.bdBitDepth == BD_16F || info.cfColorFormat == CF_RGBE;
}

// Run refuses YUV colour formats with kJXRHelperFormat.
bool IsYCC(const PKPixelInfo& info)
{
    return info.cfColorFormat == YUV_420 || info.cfColorFormat == YUV_422 || info.cfColorFormat == YUV_444;
}

// A result of 0 marks a depth that cannot be stepped through sample by sample; Run rejects it
// unless the depth is one bit.
int SampleBits(int bitDepth)
{
    switch (bitDepth) {
    case BD_8: return 8;
    case BD_16:
    case BD_16S:
    case BD_16F: return 16;
    case BD_32:
    case BD_32S:
    case BD_32F: return 32;
    default: return 0;
    }
}

// On every return path of Run, the converter is released before the decoder it was initialized
// with.
struct Decoder {
    PKImageDecode* decode = nullptr;
    PKFormatConverter* converter = nullptr;
    ~Decoder()
    {
        if (converter != nullptr)
            converter->Release(&converter);
        if (decode != nullptr)
            decode->Release(&decode);
    }
};

int Run(uint64_t maxPixels)
{
    struct stat st {};
    // st_size must be positive, so standard input has to be a file or memfd with a size; a pipe
    // reports 0 and gives kJXRHelperIO.
    if (fstat(STDIN_FILENO, &st) != 0 || st.st_size <= 0)
        return kJXRHelperIO;
    LimitResources(static_cast<size_t>(st.st_size));

    std::vector<uint8_t> input(static_cast<size_t>(st.st_size));
    if (PlatformReadAll(STDIN_FILENO, input.data(), input.size()) != PlatformIOResult::kDone)
        return kJXRHelperIO;

    WMPStream* stream = nullptr;
    if (CreateWS_Memory(&stream, input.data(), input.size()) < 0)
        return kJXRHelperDecode;
    Decoder d;
    if (PKImageDecode_Create_WMP(&d.decode) < 0) {
        // Until fStreamOwner is set, the decoder does not own the stream, so each early failure
        // closes it here.
        stream->Close(&stream);
        return kJXRHelperDecode;
    }
    if (d.decode->Initialize(d.decode, stream) < 0) {
        stream->Close(&stream);
        return kJXRHelperDecode;
    }
    // From here on, releasing the decoder also closes the stream, so later returns need no Close.
    d.decode->fStreamOwner = !0;

    PKPixelFormatGUID format;
    I32 width = 0;
    I32 height = 0;
    Float xdpi = 0;
    Float ydpi = 0;
    if (d.decode->GetPixelFormat(d.decode, &format) < 0 || d.decode->GetSize(d.decode, &width, &height) < 0 ||
        d.decode->GetResolution(d.decode, &xdpi, &ydpi) < 0)
        return kJXRHelperDecode;
    // The product is taken in 64 bits, so 70000 x 70000 (4.9e9) cannot wrap around before it is
    // compared.
    if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > maxPixels)
        return kJXRHelperTooLarge;

    PKPixelInfo info{};
    info.pGUIDPixFmt = &format;
    if (PixelFormatLookup(&info, LOOKUP_FORWARD) < 0 || IsYCC(info))
        return kJXRHelperFormat;

    // Packed and half-float formats go through jxrlib's converter to 8-bit samples.
    PKPixelInfo out = info;
    PKPixelFormatGUID target = format;
    const size_t sourceBits = info.cbitUnit;
    if (NeedsConverter(info)) {
        if (PKCodecFactory_CreateFormatConverter(&d.converter) < 0)
            return kJXRHelperFormat;
        // Gray or RGB is tried first, then RGBA; the first target the converter accepts is used,
        // and its lookup must give 8-bit samples.
        const PKPixelFormatGUID* candidates[2] = {
            info.cfColorFormat == Y_ONLY ? &GUID_PKPixelFormat8bppGray : &GUID_PKPixelFormat24bppRGB,
            &GUID_PKPixelFormat32bppRGBA};
        bool ready = false;
        for (const PKPixelFormatGUID* candidate : candidates) {
            if (d.converter->Initialize(d.converter, d.decode, nullptr, *candidate) >= 0) {
                target = *candidate;
                ready = true;
                break;
            }
        }
        if (!ready)
            return kJXRHelperFormat;
        out = PKPixelInfo{};
        out.pGUIDPixFmt = &target;
        if (PixelFormatLookup(&out, LOOKUP_FORWARD) < 0 || out.bdBitDepth != BD_8)
            return kJXRHelperFormat;
    }

    const bool hasAlpha = (out.grBit & PK_pixfmtHasAlpha) != 0;
    const bool bgr = (out.grBit & PK_pixfmtBGR) != 0;
    // Alpha is dropped from the count, so RGBA gives 3; any count other than 3 or 4 is written as
    // 1 channel.
    const size_t colourChannels = out.cChannel - (hasAlpha && out.cChannel > 0 ? 1 : 0);
    const uint32_t channels = colourChannels == 3 ? 3 : colourChannels == 4 ? 4 : 1;
    const int bitDepth = out.bdBitDepth;
    const bool oneBit = bitDepth == BD_1 || bitDepth == BD_1alt;
    const int sampleBits = SampleBits(bitDepth);
    // Each pixel unit must hold whole samples and at least `channels` of them; for example, 48-bit
    // RGB gives 48 % 16 = 0 and 48 / 16 = 3 >= 3.
    if (!oneBit &&
        (sampleBits == 0 || out.cbitUnit % sampleBits != 0 ||
            out.cbitUnit / sampleBits < (channels == 1 ? 1u : channels)))
        return kJXRHelperFormat;

    // The band buffer: the converter works in place, so its stride holds the larger pixel. jxrlib's packed
    // outputs (RGB565, RGB555) write outside the buffer when the stride is not a multiple of 16.
    const size_t w = static_cast<size_t>(width);
    const size_t unitBits = std::max<size_t>(sourceBits, out.cbitUnit);
    // Example: w = 100 and unitBits = 24 give 2400 bits = 300 bytes, rounded up to 304.
    const size_t stride = ((w * unitBits + 7) / 8 + 15) / 16 * 16;
    const size_t pixelBytes = out.cbitUnit / 8;
    std::vector<uint8_t> band(stride * 16);
    // One band of output: 16 rows of tight 8-bit samples.
    std::vector<uint8_t> reply(w * channels * 16);

    JXRReplyHeader header{kJXRReplyMagic, kJXRReplyVersion, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
        channels, static_cast<float>(xdpi), static_cast<float>(ydpi)};
    // The header goes out before any samples; a later failure returns a non-zero status, which the
    // client takes as no image whatever was written.
    if (PlatformWriteAll(kJXRReplyFd, &header, sizeof header) != PlatformIOResult::kDone)
        return kJXRHelperIO;

    // The image is decoded 16 rows at a time; a height of 40 gives bands of 16, 16 and 8 rows.
    for (I32 y = 0; y < height; y += 16) {
        const I32 rows = std::min<I32>(16, height - y);
        PKRect rect{0, y, width, rows};
        const ERR err = d.converter != nullptr
            ? d.converter->Copy(d.converter, &rect, band.data(), static_cast<U32>(stride))
            : d.decode->Copy(d.decode, &rect, band.data(), static_cast<U32>(stride));
        if (err < 0)
            return kJXRHelperDecode;
        uint8_t* o = reply.data();
        for (I32 r = 0; r < rows; ++r) {
            const uint8_t* row = band.data() + stride * static_cast<size_t>(r);
            for (size_t x = 0; x < w; ++x) {
                if (oneBit) {
                    // Bits are read most significant first; BD_1 maps a set bit to 255, while
                    // BD_1alt inverts it to 0.
                    const bool set = (row[x / 8] >> (7 - x % 8)) & 1;
                    *o++ = bitDepth == BD_1 ? (set ? 255 : 0) : (set ? 0 : 255);
                    continue;
                }
                const uint8_t* pixel = row + x * pixelBytes;
                for (uint32_t c = 0; c < channels; ++c) {
                    // For 3-channel BGR the slots are reversed, so red (c = 0) is read from slot
                    // 2.
                    const size_t slot = (bgr && channels == 3) ? 2 - c : c;
                    *o++ = SampleToByte(pixel, slot, bitDepth);
                }
            }
        }
        // Only the bytes filled for this band's rows are written, so the last, shorter band writes
        // less.
        if (PlatformWriteAll(kJXRReplyFd, reply.data(), static_cast<size_t>(o - reply.data())) !=
            PlatformIOResult::kDone)
            return kJXRHelperIO;
    }
    return kJXRHelperOK;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return kJXRHelperUsage;
    const std::string_view arg(argv[1]);
    uint64_t maxPixels = 0;
    // from_chars takes plain decimal digits only, so "12x", "+5", " 5" and "0" all end with
    // kJXRHelperUsage.
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), maxPixels);
    if (ec != std::errc() || end != arg.data() + arg.size() || maxPixels == 0)
        return kJXRHelperUsage;
    return Run(maxPixels);
}
