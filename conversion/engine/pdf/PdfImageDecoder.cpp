#include "engine/pdf/PdfImageDecoder.h"
#include "engine/pdf/PdfLimits.h"

#include "PlatformInflate.h"
#include "engine/pdf/XPDFFunction.h"
#include "imageio/MemoryCodecs.h"
#include "jbig2/Jbig2Decode.h"

#include "TestHooks.h"
#include "XBuffer.h"
#include "XCompressedData.h"
#include "XError.h"
#include "XImage.h"
#include "XJPEGMemoryDecode.h"
#include "XLimits.h"
#include "XMemoryStream.h"
#include "XPixelMap.h"
#include "XPredictDecode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Memory jbig2dec may take for one image: at most this, and at most its share of what the dictionary allows
// (kJbig2WorkFactor times the image's bytes, plus kJbig2WorkSlack for its symbol and pattern dictionaries).
constexpr uint64_t kMaxJbig2Bytes = 256ull * 1024 * 1024;
constexpr uint64_t kJbig2WorkFactor = 8;
constexpr uint64_t kJbig2WorkSlack = 32ull * 1024 * 1024;

// What a decode chain may produce beyond what the image's dictionary allows: a row of padding, a codec's
// markers and tables, an embedded profile.
constexpr uint64_t kDecodeSlackBytes = 1024 * 1024;
// A JPEG frame or JPX codestream may hold this many pixels more than the dictionary says (a block's rounding).
constexpr uint64_t kDecodeSlackPixels = 65536;
// Encoded data (DCT, CCITT, JBIG2) may be larger than the samples it holds, for noise at the highest quality:
// up to this many times their bytes, plus the slack. JPX data is judged by pixels: a codestream may hold up to
// five components of 16 bits, so this many bytes a pixel.
constexpr uint64_t kEncodedExpansion = 2;
constexpr uint64_t kJpxBytesPerPixel = 16;

void Refuse(const char* format, unsigned long long a, unsigned long long b)
{
    std::fprintf(stderr, "PDF image: ");
    std::fprintf(stderr, format, a, b);
    std::fprintf(stderr, "; the image is skipped\n");
}

// The width and height a JPEG's frame header (SOFn) gives, without decoding; false when there is none.
bool JpegFrameSize(const std::vector<uint8_t>& bytes, uint64_t* width, uint64_t* height)
{
    size_t i = 2;
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        return false;
    }
    while (i + 4 <= bytes.size()) {
        if (bytes[i] != 0xFF) {
            return false;
        }
        uint8_t marker = bytes[i + 1];
        if (marker == 0xFF) {
            ++i; // fill byte
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        size_t length = static_cast<size_t>(bytes[i + 2]) << 8 | bytes[i + 3];
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (i + 9 > bytes.size()) {
                return false;
            }
            *height = static_cast<uint64_t>(bytes[i + 5]) << 8 | bytes[i + 6];
            *width = static_cast<uint64_t>(bytes[i + 7]) << 8 | bytes[i + 8];
            return true;
        }
        if (marker == 0xDA || length < 2) {
            return false;
        }
        i += 2 + length;
    }
    return false;
}

// 64-bit FNV-1a of the bytes, as text: the cache key of an ICC profile.
std::string ProfileKey(const std::vector<uint8_t>& bytes)
{
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 1099511628211ull;
    }
    char text[40];
    std::snprintf(text, sizeof text, "pdf-icc-%016llx", static_cast<unsigned long long>(hash));
    return text;
}

XProfileHandle ProfileFromBytes(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) {
        return nullptr;
    }
    std::string key = ProfileKey(bytes);
    auto* space = new XICCBasedColorspace(key.c_str(), bytes.data(), bytes.size());
    XProfileHandle profile = space->m_Profile;
    space->Release();
    return profile;
}

int DeviceComponents(int32_t device)
{
    return device == 1 ? 1 : device == 2 ? 3 : device == 3 ? 4 : 0;
}

std::vector<double> DefaultRange(int components)
{
    std::vector<double> range;
    for (int i = 0; i < components; ++i) {
        range.push_back(0);
        range.push_back(1);
    }
    return range;
}

void ReadNumbers(const PdfObject& array, double* out, size_t count)
{
    std::vector<double> numbers = array.Numbers(count);
    for (size_t i = 0; i < numbers.size(); ++i) {
        out[i] = numbers[i];
    }
}

// Resolves a named space through the form's, then the page's /ColorSpace resources.
PdfObject ResolveNamed(const PdfImageContext& context, const std::string& name)
{
    PdfObject found = context.formColorSpaces.Get(name);
    if (found.IsNone()) {
        found = context.pageColorSpaces.Get(name);
    }
    return found;
}

std::shared_ptr<PdfColorSpace> ParseAtDepth(const PdfImageContext& context, const PdfObject& space, int depth);

// The alternate or base of a space: an array parsed, a name by the lookups, anything else gray.
std::shared_ptr<PdfColorSpace> ParseBase(const PdfImageContext& context, const PdfObject& base, int depth)
{
    if (base.IsArray() || base.IsName()) {
        return ParseAtDepth(context, base, depth + 1);
    }
    return MakeDeviceColorSpace(1);
}

bool LookupTable(const PdfObject& table, std::vector<uint8_t>* out)
{
    if (table.IsStream()) {
        PdfStreamData data = CopyStreamData(table, PdfStreamByteLimit());
        if (data.limitReached) {
            std::fprintf(stderr, "PDF image: a colour table longer than %llu bytes was not read\n",
                static_cast<unsigned long long>(PdfStreamByteLimit()));
            return false;
        }
        if (data.format != PdfStreamFormat::Raw) {
            return false;
        }
        *out = std::move(data.bytes);
        return true;
    }
    std::string bytes = table.StringBytes();
    out->assign(bytes.begin(), bytes.end());
    return true;
}

// The byte of a tint output `value` on the alternate's range of component k.
uint8_t OutputByte(const PdfColorSpace& alternate, size_t k, double value)
{
    double low = 0;
    double high = 1;
    if (alternate.family == kPdfFamilyLab) {
        if (k == 0) {
            high = 100;
        } else if (alternate.range.size() >= 2 * k) {
            low = alternate.range[2 * k - 2];
            high = alternate.range[2 * k - 1];
        }
    } else if (alternate.family == kPdfFamilyICCBased && alternate.range.size() >= 2 * k + 2) {
        low = alternate.range[2 * k];
        high = alternate.range[2 * k + 1];
    }
    if (std::isnan(value) || !(high > low)) {
        return 0;
    }
    double scaled = std::round((value - low) * 255.0 / (high - low));
    return static_cast<uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

// Runs tint inputs (m per pixel, already the function's inputs) through the function into the alternate's
// bytes. False when the function stopped (a limit) or cannot give the alternate's components.
bool RunTint(
    PdfColorSpace& space, const std::vector<double>& inputs, size_t m, size_t pixels, std::vector<uint8_t>* out)
{
    XPDFFunction& function = *space.tint;
    const PdfColorSpace& alternate = *space.base;
    size_t o = static_cast<size_t>(alternate.components);
    if (function.outputCount < o) {
        return false;
    }
    out->assign(pixels * o, 0);
    XPDFWorkBudget budget{PdfPageWorkLimit()};
    for (size_t p = 0; p < pixels; ++p) {
        if (EvaluatePDFFunction(&function, inputs.data() + p * m, static_cast<int>(m), &budget).stopped) {
            return false;
        }
        for (size_t k = 0; k < o; ++k) {
            (*out)[p * o + k] = OutputByte(alternate, k, function.outputs[k]);
        }
    }
    return true;
}

std::shared_ptr<PdfColorSpace> ParseArray(const PdfImageContext& context, const PdfObject& array, int depth)
{
    std::string family = array.ArrayItem(0).Name();
    if (array.ArraySize() == 1) {
        int32_t count = 0;
        return MakeDeviceColorSpace(DeviceSpaceForName(family, &count));
    }
    auto space = std::make_shared<PdfColorSpace>();
    if (family == "ICCBased") {
        PdfObject stream = array.ArrayItem(1);
        if (!stream.IsStream()) {
            return nullptr;
        }
        int64_t n = stream.Get("N").IntegerValue();
        int32_t alternate = DeviceSpaceForName(stream.Get("Alternate").Name(), nullptr);
        if (alternate == 0) {
            alternate = n == 4 ? 3 : n == 3 ? 2 : n == 1 ? 1 : 0;
        }
        if (n < 1 || n > XLimits::kMaxPdfColorComponents) {
            return nullptr;
        }
        std::vector<double> range = stream.Get("Range").Numbers(static_cast<size_t>(2 * n));
        if (range.size() != static_cast<size_t>(2 * n)) {
            range = DefaultRange(static_cast<int>(n));
        }
        PdfStreamData data = CopyStreamData(stream, PdfStreamByteLimit());
        if (data.limitReached) {
            std::fprintf(stderr, "PDF image: an ICC profile longer than %llu bytes was not read\n",
                static_cast<unsigned long long>(PdfStreamByteLimit()));
            return nullptr;
        }
        if (data.format == PdfStreamFormat::Raw) {
            space->profile = ProfileFromBytes(data.bytes);
        }
        if (space->profile && (n == 1 || n == 3 || n == 4)) {
            space->family = kPdfFamilyICCBased;
            space->components = static_cast<int32_t>(n);
            space->device = n == 1 ? 1 : n == 3 ? 2 : 3;
            space->range = range;
            return space;
        }
        // The profile failed: the alternate is the result.
        if (alternate == 0 || DeviceComponents(alternate) != n) {
            return nullptr;
        }
        return MakeDeviceColorSpace(alternate);
    }
    if (family == "Indexed" || family == "I") {
        std::shared_ptr<PdfColorSpace> base = ParseBase(context, array.ArrayItem(1), depth);
        PdfObject hival = array.ArrayItem(2);
        if (!base || !hival.IsNumber()) {
            return nullptr;
        }
        double h = hival.NumberValue();
        if (!(h >= 0 && h <= 255) || base->family == kPdfFamilyIndexed) {
            return nullptr;
        }
        space->family = kPdfFamilyIndexed;
        space->components = 1;
        space->hival = static_cast<int32_t>(h);
        if (!LookupTable(array.ArrayItem(3), &space->lookup)) {
            return nullptr;
        }
        size_t n = static_cast<size_t>(base->components);
        size_t entries = std::min(space->lookup.size() / n, static_cast<size_t>(space->hival) + 1);
        if (entries == 0) {
            return nullptr;
        }
        // A short table clamps to its last whole entry.
        space->lookup.resize(entries * n);
        if (base->family == kPdfFamilySeparation || base->family == kPdfFamilyDeviceN) {
            size_t m = static_cast<size_t>(base->components); // 1 for Separation, the colourants for DeviceN
            std::vector<double> inputs(space->lookup.size());
            for (size_t i = 0; i < inputs.size(); ++i) {
                inputs[i] = space->lookup[i] / 255.0;
            }
            std::vector<uint8_t> converted;
            if (!RunTint(*base, inputs, m, space->lookup.size() / m, &converted)) {
                std::fprintf(stderr, "PDF image: the tint transform of a colour table failed\n");
                return nullptr;
            }
            space->lookup = std::move(converted);
            base = base->base;
        }
        space->base = base;
        return space;
    }
    if (family == "CalRGB" || family == "CalGray" || family == "Lab") {
        PdfObject dictionary = array.ArrayItem(1);
        bool gray = family == "CalGray";
        bool lab = family == "Lab";
        space->family = gray ? kPdfFamilyCalGray : lab ? kPdfFamilyLab : kPdfFamilyCalRGB;
        space->components = gray ? 1 : 3;
        space->device = gray ? 1 : 2;
        if (!dictionary.Get("WhitePoint").IsArray()) {
            return MakeDeviceColorSpace(gray ? 1 : 2);
        }
        double white[3] = {0, 0, 1};
        ReadNumbers(dictionary.Get("WhitePoint"), white, 3);
        if (gray) {
            PdfObject gamma = dictionary.Get("Gamma");
            space->profile = MakeCalGrayProfile(white, gamma.IsNumber() ? gamma.NumberValue() : 1.0);
        } else if (lab) {
            double range[4] = {-100, 100, -100, 100};
            ReadNumbers(dictionary.Get("Range"), range, 4);
            space->range.assign(range, range + 4);
            space->profile = MakeLabProfile(white);
        } else {
            double gamma[3] = {1, 1, 1};
            double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            ReadNumbers(dictionary.Get("Gamma"), gamma, 3);
            ReadNumbers(dictionary.Get("Matrix"), matrix, 9);
            space->profile = MakeCalRGBProfile(white, gamma, matrix);
        }
        if (!space->profile) {
            return lab ? nullptr : MakeDeviceColorSpace(gray ? 1 : 2);
        }
        return space;
    }
    if (family == "Separation" || family == "DeviceN") {
        bool separation = family == "Separation";
        size_t inputs = 1;
        if (!separation) {
            inputs = array.ArrayItem(1).ArraySize();
            if (inputs < 1 || inputs > static_cast<size_t>(XLimits::kMaxPdfColorComponents)) {
                return nullptr;
            }
        }
        std::shared_ptr<PdfColorSpace> alternate = ParseBase(context, array.ArrayItem(2), depth);
        if (!alternate || alternate->family == kPdfFamilyIndexed || alternate->family == kPdfFamilySeparation ||
            alternate->family == kPdfFamilyDeviceN) {
            return nullptr;
        }
        std::unique_ptr<XPDFFunction> tint = ReadPDFFunction(array.ArrayItem(3));
        if (!tint) {
            std::fprintf(stderr, "PDF image: a tint transform could not be read\n");
            return nullptr;
        }
        space->family = separation ? kPdfFamilySeparation : kPdfFamilyDeviceN;
        space->components = static_cast<int32_t>(inputs);
        space->device = alternate->device;
        space->base = alternate;
        space->tint = std::move(tint);
        return space;
    }
    return nullptr;
}

std::shared_ptr<PdfColorSpace> ParseAtDepth(const PdfImageContext& context, const PdfObject& space, int depth)
{
    if (depth > XLimits::kMaxPdfColorSpaceDepth) {
        return nullptr;
    }
    if (space.IsName()) {
        int32_t count = 0;
        int32_t device = DeviceSpaceForName(space.Name(), &count);
        if (device != 0) {
            return MakeDeviceColorSpace(device);
        }
        PdfObject resolved = ResolveNamed(context, space.Name());
        if (resolved.IsArray() || resolved.IsName()) {
            return ParseAtDepth(context, resolved, depth + 1);
        }
        return nullptr;
    }
    if (space.IsArray()) {
        return ParseArray(context, space, depth);
    }
    return nullptr;
}

// ---- Samples ----

// Rows of `perRow` samples of `bits` each (rows start on a byte boundary) unpacked to one byte a sample:
// 1, 2, 4 scaled by 255, 85, 17; 8 kept; 16 keeps the high byte.
void UnpackTo8(const uint8_t* packed, size_t rowBytes, size_t perRow, size_t rows, int bits, uint8_t* out)
{
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t* row = packed + y * rowBytes;
        uint8_t* o = out + y * perRow;
        switch (bits) {
        case 8: std::memcpy(o, row, perRow); break;
        case 16:
            for (size_t i = 0; i < perRow; ++i) {
                o[i] = row[2 * i];
            }
            break;
        default: {
            int scale = bits == 1 ? 255 : bits == 2 ? 85 : 17;
            int mask = (1 << bits) - 1;
            for (size_t i = 0; i < perRow; ++i) {
                size_t bit = i * static_cast<size_t>(bits);
                int v = (row[bit >> 3] >> (8 - bits - static_cast<int>(bit & 7))) & mask;
                o[i] = static_cast<uint8_t>(v * scale);
            }
        }
        }
    }
}

// The raw value (0..2^bits-1) of sample i of a row.
uint32_t RawSample(const uint8_t* row, size_t i, int bits)
{
    if (bits == 8) {
        return row[i];
    }
    if (bits == 16) {
        return static_cast<uint32_t>(row[2 * i] << 8 | row[2 * i + 1]);
    }
    size_t bit = i * static_cast<size_t>(bits);
    return (row[bit >> 3] >> (8 - bits - static_cast<int>(bit & 7))) & ((1u << bits) - 1);
}

// The default decode range of component k of a space whose samples are not indices or tints.
void DefaultDecode(const PdfColorSpace& space, size_t k, double* low, double* high)
{
    *low = 0;
    *high = 1;
    if (space.family == kPdfFamilyLab) {
        if (k == 0) {
            *high = 100;
        } else if (space.range.size() >= 2 * k) {
            *low = space.range[2 * k - 2];
            *high = space.range[2 * k - 1];
        }
    } else if (space.family == kPdfFamilyICCBased && space.range.size() >= 2 * k + 2) {
        *low = space.range[2 * k];
        *high = space.range[2 * k + 1];
    }
}

bool CheckedMul(uint64_t a, uint64_t b, uint64_t* out)
{
    if (a != 0 && b > UINT64_MAX / a) {
        return false;
    }
    *out = a * b;
    return true;
}

struct Layout {
    int32_t width = 0;
    int32_t height = 0;
    int bits = 8;
    size_t perPixel = 0;
    size_t rowBytes = 0;
    uint64_t totalBytes = 0;
};

bool MakeLayout(int64_t width, int64_t height, int bits, size_t perPixel, Layout* layout)
{
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
        return false;
    }
    uint64_t pixels = 0;
    if (!CheckedMul(static_cast<uint64_t>(width), static_cast<uint64_t>(height), &pixels) ||
        pixels > XImageDecodePixelLimit() || pixels > XLimits::kMaxImagePixels) {
        return false;
    }
    uint64_t rowBits = 0;
    if (!CheckedMul(static_cast<uint64_t>(width) * perPixel, static_cast<uint64_t>(bits), &rowBits)) {
        return false;
    }
    uint64_t rowBytes = (rowBits + 7) / 8;
    uint64_t total = 0;
    if (!CheckedMul(rowBytes, static_cast<uint64_t>(height), &total) || total > XLimits::kMaxPdfStreamBytes * 4) {
        return false;
    }
    layout->width = static_cast<int32_t>(width);
    layout->height = static_cast<int32_t>(height);
    layout->bits = bits;
    layout->perPixel = perPixel;
    layout->rowBytes = static_cast<size_t>(rowBytes);
    layout->totalBytes = total;
    return true;
}

int64_t IntegerOf(const PdfObject& stream, const char* key, const char* shortKey, int64_t fallback)
{
    PdfObject value = stream.Get(key);
    if (value.IsNone()) {
        value = stream.Get(shortKey);
    }
    if (value.IsNone()) {
        return fallback;
    }
    return value.IsNumber() ? static_cast<int64_t>(value.NumberValue()) : -1;
}

PdfObject ValueOf(const PdfObject& stream, const char* key, const char* shortKey)
{
    PdfObject value = stream.Get(key);
    return value.IsNone() ? stream.Get(shortKey) : value;
}

// CCITT data through the fax decoder, read only as far as the layout needs.
bool DecodeCCITT(const PdfStreamData& data, const Layout& layout, std::vector<uint8_t>* out)
{
    XBuffer* buffer = new XBuffer;
    XMemoryStream* stream = nullptr;
    bool ok = false;
    try {
        buffer->AppendData(data.bytes.data(), data.bytes.size());
        XCompressedData compressed;
        compressed.kind = kCompressionCCITTFax;
        compressed.param1 = static_cast<int32_t>(std::clamp<int64_t>(data.ccitt.columns, 1, INT32_MAX));
        compressed.param2 = static_cast<int32_t>(std::clamp<int64_t>(data.ccitt.rows, 0, INT32_MAX));
        compressed.param3 = static_cast<int32_t>(std::clamp<int64_t>(data.ccitt.k, INT32_MIN, INT32_MAX));
        compressed.param4 = data.ccitt.endOfLine ? 1 : 0;
        compressed.param5 = data.ccitt.encodedByteAlign ? 1 : 0;
        compressed.param6 = data.ccitt.endOfBlock ? 1 : 0;
        compressed.param7 = data.ccitt.blackIs1 ? 1 : 0;
        compressed.buffer = buffer;
        stream = CreateImageDecodeFilter(&compressed, nullptr);
        out->assign(static_cast<size_t>(layout.totalBytes), 0);
        int64_t got = 0;
        int64_t need = static_cast<int64_t>(layout.totalBytes);
        while (got < need) {
            int64_t n = ReadDecodedBytes(stream, out->data() + got, need - got);
            if (n <= 0) {
                break;
            }
            got += n;
        }
        ok = got == need;
    } catch (XError&) {
        ok = false;
    } catch (std::bad_alloc&) {
        ok = false;
    }
    if (stream) {
        stream->Release();
    }
    buffer->Release();
    return ok;
}

// The longest row a /Predictor of the stream's /DecodeParms (or /DP) works on: ceil(Columns x Colors x
// BitsPerComponent / 8) bytes; 0 without a predictor. The predictor's decoder holds rows of that size.
double PredictorRowBytes(const PdfObject& stream)
{
    PdfObject parms = ValueOf(stream, "DecodeParms", "DP");
    double longest = 0;
    const size_t count = parms.IsArray() ? parms.ArraySize() : 1;
    for (size_t i = 0; i < count; ++i) {
        PdfObject one = parms.IsArray() ? parms.ArrayItem(i) : parms;
        if (!one.IsDictionary() || one.Get("Predictor").NumberValue() < 2) {
            continue;
        }
        const auto number = [&](const char* key, double fallback) {
            PdfObject value = one.Get(key);
            return value.IsNumber() ? std::fabs(value.NumberValue()) : fallback;
        };
        double row = std::ceil(number("Columns", 1) * number("Colors", 1) * number("BitsPerComponent", 8) / 8);
        longest = std::max(longest, std::isnan(row) ? HUGE_VAL : row);
    }
    return longest;
}

} // namespace

int32_t DeviceSpaceForName(std::string_view name, int32_t* components)
{
    int32_t device = 0;
    if (name == "DeviceRGB" || name == "RGB") {
        device = 2;
    } else if (name == "DeviceCMYK" || name == "CMYK") {
        device = 3;
    } else if (name == "DeviceGray" || name == "G") {
        device = 1;
    }
    if (components) {
        *components = DeviceComponents(device);
    }
    return device;
}

int32_t DeviceSpaceForFamily(int32_t family)
{
    return family >= 1 && family <= 3 ? family : 0;
}

std::shared_ptr<PdfColorSpace> MakeDeviceColorSpace(int32_t device)
{
    if (DeviceComponents(device) == 0) {
        return nullptr;
    }
    auto space = std::make_shared<PdfColorSpace>();
    space->family = kPdfFamilyNone;
    space->device = device;
    space->components = DeviceComponents(device);
    return space;
}

std::shared_ptr<PdfColorSpace> ColorSpaceFromICCProfile(const std::vector<uint8_t>& bytes)
{
    XProfileHandle profile = ProfileFromBytes(bytes);
    if (!profile) {
        return nullptr;
    }
    auto space = std::make_shared<PdfColorSpace>();
    space->profile = profile;
    space->family = kPdfFamilyICCBased;
    // The component count the profile's colour space has; only 1, 3 and 4 are images' counts here.
    std::vector<uint8_t> probe(4, 0);
    uint8_t result[3];
    for (int n : {1, 3, 4}) {
        if (ConvertPixelsFromProfile(profile, n, probe.data(), 1, result)) {
            space->components = n;
            space->device = n == 1 ? 1 : n == 3 ? 2 : 3;
            space->range = DefaultRange(n);
            return space;
        }
    }
    return nullptr;
}

std::shared_ptr<PdfColorSpace> ParsePDFColorSpace(
    const PdfImageContext& context, const PdfObject& space, int32_t* family, int32_t* components, int depth)
{
    std::shared_ptr<PdfColorSpace> parsed = ParseAtDepth(context, space, depth);
    *family = parsed ? parsed->family : kPdfFamilyNone;
    *components = parsed ? parsed->components : 0;
    return parsed;
}

namespace {

#ifdef VELLUMAX_TEST_HOOKS
std::atomic<bool> g_wholeFlateForTesting{false};
std::atomic<uint64_t> g_flateWindowForTesting{0};
#endif

// Flate data is held a window at a time: this many bytes, or a sixteenth of the encoded data when that is more
// (each window reads the stream again from its start, so the data is read at most some eight times over).
constexpr uint64_t kFlateWindowBytes = 256 * 1024;
constexpr uint64_t kFlateWindowShare = 16;

// A predictor of a Flate stream's /DecodeParms (PDF 32000-1, 7.4.4.4): 1 none, 2 TIFF, 10 to 15 PNG (each row
// carries its own PNG filter type).
struct FlatePredictor {
    int64_t predictor = 1;
    int64_t colors = 1;
    int64_t bits = 8;
    int64_t columns = 1;
    size_t rowBytes = 0; // ceil(columns x colors x bits / 8)
    size_t pixelBytes = 1; // ceil(colors x bits / 8), at least 1
};

// The stream's filter is one FlateDecode with parameters every reader takes the same way (integers in the ranges
// PDF allows, a known predictor, nothing else of note): its data may be inflated here, a band at a time. Any other
// chain or parameter is left to the stream reader.
bool SingleFlateStream(const PdfObject& stream, FlatePredictor* predictor)
{
    PdfObject filter = stream.Get("Filter");
    PdfObject parms = stream.Get("DecodeParms");
    if (!stream.Get("F").IsNone() || !stream.Get("DP").IsNone()) {
        return false;
    }
    if (filter.IsArray()) {
        if (filter.ArraySize() != 1) {
            return false;
        }
        filter = filter.ArrayItem(0);
        if (parms.IsArray()) {
            if (parms.ArraySize() != 1) {
                return false;
            }
            parms = parms.ArrayItem(0);
        } else if (!parms.IsNone()) {
            return false;
        }
    }
    if (!(filter.IsNamed("FlateDecode") || filter.IsNamed("Fl"))) {
        return false;
    }
    if (parms.GetKind() == PdfObject::Kind::Null || parms.IsNone()) {
        return true;
    }
    if (!parms.IsDictionary()) {
        return false;
    }
    for (const char* key : {"Predictor", "Colors", "BitsPerComponent", "Columns"}) {
        PdfObject value = parms.Get(key);
        if (!value.IsNone() && !value.IsInteger()) {
            return false;
        }
    }
    const auto integer = [&](const char* key, int64_t fallback) {
        PdfObject value = parms.Get(key);
        return value.IsNone() ? fallback : value.IntegerValue();
    };
    FlatePredictor p;
    p.predictor = integer("Predictor", 1);
    if (p.predictor == 1) {
        *predictor = p;
        return true;
    }
    if (!(p.predictor == 2 || (p.predictor >= 10 && p.predictor <= 15)) || parms.Get("Columns").IsNone()) {
        return false;
    }
    p.colors = integer("Colors", 1);
    p.bits = integer("BitsPerComponent", 8);
    p.columns = integer("Columns", 1);
    if (p.colors < 1 || p.colors > XLimits::kMaxPdfColorComponents || p.columns < 1 || p.columns > INT32_MAX ||
        !(p.bits == 1 || p.bits == 2 || p.bits == 4 || p.bits == 8 || p.bits == 16)) {
        return false;
    }
    const uint64_t rowBits =
        static_cast<uint64_t>(p.columns) * static_cast<uint64_t>(p.colors) * static_cast<uint64_t>(p.bits);
    if (rowBits / 8 >= INT32_MAX) {
        return false;
    }
    p.rowBytes = static_cast<size_t>((rowBits + 7) / 8);
    p.pixelBytes = std::max<size_t>(1, static_cast<size_t>((p.colors * p.bits + 7) / 8));
    *predictor = p;
    return true;
}

// Flate image data inflated as its rows are asked for: the predictor undone row by row, the bytes cut into the
// image's rows. The stream reader decodes such a stream whole, and the image takes its first `limit` bytes when
// more than that come before any damage, or when the data ends cleanly with at least that many; these are the
// same bytes with the same verdict, without the whole. The steps follow the stream reader's own: the encoded
// data in the pieces it reads them in, each inflate step's output taken only when the step succeeds.
class FlateRows {
public:
    // Reads the first window of the encoded data; false when it cannot be read here (the stream reader then
    // decides). Windows of `window` bytes: the encoded data is held a window at a time.
    bool Open(const PdfObject& stream, const FlatePredictor& predictor, uint64_t limit, uint64_t window)
    {
        stream_ = stream;
        window_ = window;
        data_ = CopyEncodedStreamData(stream, 0, window_);
        if (!data_.readable) {
            return false;
        }
        VELLUMAX_TEST_HOOK(NotePdfImageBytesReadForTesting(data_.bytes.size()));
        predictor_ = predictor;
        limit_ = limit;
        if (predictor_.predictor != 1) {
            const size_t incoming = predictor_.rowBytes + (predictor_.predictor >= 10 ? 1 : 0);
            current_.assign(incoming, 0);
            previous_.assign(incoming, 0);
            decoded_.assign(predictor_.rowBytes, 0);
        }
        return true;
    }

    // The next `length` bytes of the image, valid until the next call; null when the data ends or fails first.
    const uint8_t* Read(size_t length)
    {
        while (pending_.size() - start_ < length) {
            if (!Pump()) {
                return nullptr;
            }
        }
        if (taken_ + length == limit_ && !Settle()) {
            return nullptr;
        }
        const uint8_t* bytes = pending_.data() + start_;
        start_ += length;
        taken_ += length;
        return bytes;
    }

private:
    // The image's bytes are all there: the whole reading would have kept them when more came after them, or when
    // the data ended cleanly; damage met first fails it.
    bool Settle()
    {
        while (!overflowed_ && !ended_ && !failed_) {
            Pump();
        }
        return overflowed_ || ended_;
    }

    // One step of the inflater. False once nothing more can come.
    bool Pump()
    {
        if (start_ > 0 && start_ * 2 >= pending_.size()) {
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
            start_ = 0;
        }
        if (overflowed_ || ended_ || failed_) {
            return false;
        }
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        PlatformInflater::Step step = finishing_ ? inflater_.Finish(&bytes, &length) : inflater_.Next(&bytes, &length);
        if (step == PlatformInflater::Step::NeedInput) {
            const Piece piece = GiveNextPiece();
            if (piece == Piece::Given) {
                return true;
            }
            if (piece == Piece::End) {
                finishing_ = true;
                return true;
            }
            step = PlatformInflater::Step::Failed; // the reading failed: what came before stays
        }
        if (step == PlatformInflater::Step::Output) {
            Unpredict(bytes, length);
            return true;
        }
        // The reading's end: a partial predictor row goes out as it stands, its missing bytes zero.
        if (predictor_.predictor != 1 && filled_ > 0) {
            EndRow();
        }
        if (step == PlatformInflater::Step::Ended) {
            ended_ = true;
        } else {
            failed_ = true;
        }
        return true;
    }

    enum class Piece { Given, End, Failed };

    // The next piece to the inflater, from the window or the next window.
    Piece GiveNextPiece()
    {
        while (piece_ < data_.pieces.size() && pieceRepeat_ >= data_.pieces[piece_].count) {
            ++piece_;
            pieceRepeat_ = 0;
        }
        if (piece_ >= data_.pieces.size()) {
            if (!data_.more) {
                return data_.failed ? Piece::Failed : Piece::End;
            }
            const uint64_t from = windowStart_ + data_.bytes.size();
            data_ = PdfEncodedStreamData();
            data_ = CopyEncodedStreamData(stream_, from, window_);
            windowStart_ = from;
            piece_ = 0;
            pieceRepeat_ = 0;
            offset_ = 0;
            if (data_.pieces.empty()) {
                return data_.more || data_.failed || !data_.readable ? Piece::Failed : Piece::End;
            }
        }
        const size_t length = std::min<size_t>(data_.pieces[piece_].length, data_.bytes.size() - offset_);
        inflater_.Give(data_.bytes.data() + offset_, length);
        offset_ += length;
        ++pieceRepeat_;
        return Piece::Given;
    }

    // Decoded bytes, as the stream reader keeps them: at most `limit_`, and a byte more marks the rest as
    // not needed.
    void Emit(const uint8_t* bytes, size_t length)
    {
        if (overflowed_) {
            return;
        }
        const uint64_t room = limit_ - delivered_;
        if (length > room) {
            length = static_cast<size_t>(room);
            overflowed_ = true;
        }
        pending_.insert(pending_.end(), bytes, bytes + length);
        delivered_ += length;
    }

    void Unpredict(const uint8_t* bytes, size_t length)
    {
        if (predictor_.predictor == 1) {
            Emit(bytes, length);
            return;
        }
        while (length > 0 && !overflowed_) {
            const size_t take = std::min(length, current_.size() - filled_);
            std::memcpy(current_.data() + filled_, bytes, take);
            filled_ += take;
            bytes += take;
            length -= take;
            if (filled_ == current_.size()) {
                EndRow();
            }
        }
    }

    // The predictor row in `current_` undone and emitted; `current_` zeroed for the next.
    void EndRow()
    {
        if (predictor_.predictor >= 10) {
            UndoPNGRow();
            std::swap(current_, previous_);
        } else {
            UndoTIFFRow();
        }
        Emit(decoded_.data(), decoded_.size());
        std::fill(current_.begin(), current_.end(), 0);
        filled_ = 0;
    }

    // PNG filter types, the row above starting at zero.
    void UndoPNGRow()
    {
        uint8_t* row = current_.data() + 1;
        XUndoPNGFilter(current_[0], row, previous_.data() + 1, predictor_.rowBytes, predictor_.pixelBytes);
        std::memcpy(decoded_.data(), row, predictor_.rowBytes);
    }

    // TIFF predictor 2 (TIFF 6.0, section 14): each sample the difference from the same component of the pixel
    // on its left, modulo 2^bits; the bits after the row's last sample zero.
    void UndoTIFFRow()
    {
        const size_t n = predictor_.rowBytes;
        const uint8_t* in = current_.data();
        uint8_t* out = decoded_.data();
        const size_t colors = static_cast<size_t>(predictor_.colors);
        const size_t columns = static_cast<size_t>(predictor_.columns);
        if (predictor_.bits == 8) {
            for (size_t i = 0; i < n; ++i) {
                out[i] = static_cast<uint8_t>(in[i] + (i >= colors ? out[i - colors] : 0));
            }
            return;
        }
        if (predictor_.bits == 16) {
            for (size_t i = 0; i + 1 < n; i += 2) {
                unsigned v = static_cast<unsigned>(in[i]) << 8 | in[i + 1];
                if (i >= 2 * colors) {
                    v += static_cast<unsigned>(out[i - 2 * colors]) << 8 | out[i - 2 * colors + 1];
                }
                out[i] = static_cast<uint8_t>(v >> 8);
                out[i + 1] = static_cast<uint8_t>(v);
            }
            return;
        }
        const unsigned bits = static_cast<unsigned>(predictor_.bits);
        const unsigned mask = (1u << bits) - 1;
        std::fill(decoded_.begin(), decoded_.end(), 0);
        const size_t samples = columns * colors;
        for (size_t i = 0; i < samples; ++i) {
            const size_t bit = i * bits;
            const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
            unsigned v = (in[bit / 8] >> shift) & mask;
            if (i >= colors) {
                const size_t left = (i - colors) * bits;
                v += (out[left / 8] >> (8 - bits - static_cast<unsigned>(left % 8))) & mask;
            }
            out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | ((v & mask) << shift));
        }
    }

    PdfObject stream_;
    uint64_t window_ = 0;
    uint64_t windowStart_ = 0;
    PdfEncodedStreamData data_;
    size_t piece_ = 0;
    uint32_t pieceRepeat_ = 0;
    size_t offset_ = 0;
    PlatformInflater inflater_;
    bool finishing_ = false;
    bool ended_ = false;
    bool failed_ = false;
    bool overflowed_ = false;
    FlatePredictor predictor_;
    std::vector<uint8_t> current_; // the predictor row being filled (PNG: its filter type first)
    std::vector<uint8_t> previous_; // PNG: the row above, undone
    std::vector<uint8_t> decoded_;
    size_t filled_ = 0;
    uint64_t limit_ = 0;
    uint64_t delivered_ = 0;
    uint64_t taken_ = 0;
    std::vector<uint8_t> pending_; // decoded bytes not yet read, from `start_`
    size_t start_ = 0;
};

// What the image dictionary says of the image's size and depth, checked before anything is read.
struct ImageHeader {
    int64_t width = 0;
    int64_t height = 0;
    int64_t bits = 8; // 1 for a stencil mask
    bool imageMask = false;
    bool jpx = false; // the last filter is JPXDecode: the codestream may carry the colour space
    bool encoded = false; // the last filter is an image codec's: the data is shorter than its samples
};

// The samples as the filters leave them: rows of `layout`, `bits` per component, `perPixel` components.
struct PackedSamples {
    Layout layout;
    int64_t bits = 8;
    size_t perPixel = 1;
    std::vector<uint8_t> bytes; // every row, except for JPEG data
    // JPEG data is decoded a row at a time, into `jpegRow`, from `jpegData`.
    std::vector<uint8_t> jpegData;
    std::unique_ptr<XJPEGMemoryRows> jpeg;
    std::vector<uint8_t> jpegRow;
    // Flate data is inflated a band at a time.
    std::unique_ptr<FlateRows> flate;
};

// Layout: /Width, /Height, /BitsPerComponent and /ImageMask (or their inline abbreviations). False for a size
// or depth no image has, or more pixels than an image may decode to.
bool ReadImageHeader(const PdfObject& stream, ImageHeader* header)
{
    header->width = IntegerOf(stream, "Width", "W", 0);
    header->height = IntegerOf(stream, "Height", "H", 0);
    header->bits = IntegerOf(stream, "BitsPerComponent", "BPC", 8);
    header->imageMask = ValueOf(stream, "ImageMask", "IM").BooleanValue();
    if (header->imageMask) {
        header->bits = 1;
    }
    const int64_t bits = header->bits;
    if (header->width <= 0 || header->height <= 0 ||
        !(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16)) {
        return false;
    }
    uint64_t pixelCount = 0;
    if (!CheckedMul(static_cast<uint64_t>(header->width), static_cast<uint64_t>(header->height), &pixelCount) ||
        pixelCount > PdfPageImageByteLimit() / 4) {
        Refuse("a %llu x %llu image would decode to more than the page limit",
            static_cast<unsigned long long>(header->width), static_cast<unsigned long long>(header->height));
        return false;
    }
    if (pixelCount > XImageDecodePixelLimit()) {
        return false;
    }
    PdfObject filter = ValueOf(stream, "Filter", "F");
    std::string lastFilter = filter.IsArray() ? filter.ArrayItem(filter.ArraySize() - 1).Name() : filter.Name();
    header->jpx = lastFilter == "JPXDecode";
    header->encoded = header->jpx || lastFilter == "DCTDecode" || lastFilter == "DCT" ||
        lastFilter == "CCITTFaxDecode" || lastFilter == "CCF" || lastFilter == "JBIG2Decode";
    return true;
}

// Colour space, before the data is read: a stencil mask is gray; a space that cannot be built is no image, except
// an unknown name on a 1-bit image (gray); no space is gray, except for JPX data, whose codestream may name
// one (the space stays null). False for no image.
bool ReadImageColorSpace(const PdfImageContext& context, const PdfObject& stream, const ImageHeader& header,
    std::shared_ptr<PdfColorSpace>* space)
{
    PdfObject spaceObject = ValueOf(stream, "ColorSpace", "CS");
    if (header.imageMask) {
        *space = MakeDeviceColorSpace(1);
    } else if (!spaceObject.IsNone()) {
        int32_t family = 0;
        int32_t count = 0;
        *space = ParsePDFColorSpace(context, spaceObject, &family, &count);
        if (!*space && spaceObject.IsName() && header.bits == 1 && !header.jpx) {
            *space = MakeDeviceColorSpace(1);
        }
        if (!*space) {
            return false;
        }
    } else if (!header.jpx) {
        *space = MakeDeviceColorSpace(1);
    }
    return !(*space && (*space)->components > XLimits::kMaxPdfColorComponents);
}

// JPEG data through the memory decoder, started here and read a row at a time: the data's own kind decides the
// space when the PDF's has another count.
bool StartJPEGRows(PdfStreamData* data, std::shared_ptr<PdfColorSpace>* space, PackedSamples* packed)
{
    packed->jpegData = std::move(data->bytes);
    auto rows = std::make_unique<XJPEGMemoryRows>();
    if (rows->Open(packed->jpegData.data(), packed->jpegData.size()) != 0) {
        return false;
    }
    int32_t n = rows->Components();
    if (!*space || n != (*space)->components) {
        *space = MakeDeviceColorSpace(n == 1 ? 1 : n == 3 ? 2 : 3); // the device space of the data's kind
    }
    if (!MakeLayout(rows->Width(), rows->Height(), 8, static_cast<size_t>(n), &packed->layout)) {
        return false;
    }
    packed->bits = 8;
    packed->perPixel = static_cast<size_t>(n);
    packed->jpegRow.resize(packed->layout.rowBytes);
    packed->jpeg = std::move(rows);
    return true;
}

// JPEG 2000 data through the memory decoder: without a PDF colour space the codestream's profile, else its kind,
// gives one; an extra channel (JPX RGB plus alpha) is dropped.
bool DecodeJPXSamples(
    const PdfStreamData& data, uint64_t imagePixels, std::shared_ptr<PdfColorSpace>* space, PackedSamples* packed)
{
    // The codestream's own size may not pass the dictionary's: the decoder refuses it before decoding.
    const uint64_t pixelLimit = std::min(XImageDecodePixelLimit(), imagePixels + kDecodeSlackPixels);
    JPEG2000Decoded decoded;
    const PdfColorSpace* given = space->get();
    int32_t kind = given ? (given->device == 1 ? 1 : given->device == 2 ? 2 : given->device == 3 ? 3 : 0) : 0;
    JPEG2000Decoded header;
    int32_t headerKind = kind;
    if (ReadJPEG2000Header(std::span<const uint8_t>(data.bytes.data(), data.bytes.size()), &header, &headerKind,
            XImageDecodePixelLimit()) == 0 &&
        static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height) > pixelLimit) {
        Refuse("a JPEG 2000 codestream of %llu pixels is larger than the image's %llu",
            static_cast<unsigned long long>(header.width) * static_cast<unsigned long long>(header.height),
            static_cast<unsigned long long>(imagePixels));
        return false;
    }
    if (DecodeJPEG2000Data(
            std::span<const uint8_t>(data.bytes.data(), data.bytes.size()), &decoded, &kind, pixelLimit) != 0) {
        return false;
    }
    if (!*space) {
        *space = ColorSpaceFromICCProfile(decoded.icc);
        if (!*space || (*space)->components > decoded.components) {
            *space = MakeDeviceColorSpace(DeviceSpaceForFamily(kind));
        }
        if (!*space) {
            return false;
        }
    }
    size_t n = static_cast<size_t>((*space)->components);
    size_t have = static_cast<size_t>(std::max(decoded.components, 0));
    if (have < n || !MakeLayout(decoded.width, decoded.height, 8, n, &packed->layout)) {
        return false;
    }
    size_t pixels = static_cast<size_t>(packed->layout.width) * static_cast<size_t>(packed->layout.height);
    if (decoded.samples.size() < pixels * have) {
        return false;
    }
    packed->bits = 8;
    packed->perPixel = n;
    if (have == n) {
        packed->bytes = std::move(decoded.samples);
    } else {
        packed->bytes.resize(pixels * n);
        for (size_t p = 0; p < pixels; ++p) {
            std::memcpy(packed->bytes.data() + p * n, decoded.samples.data() + p * have, n);
        }
    }
    return true;
}

// Filters: the stream's data decoded into packed rows. Raw data is read only as far as the layout needs and must
// fill it (no zero fill); CCITT and JBIG2 give 1-bit gray; JPEG and JPX bring their own size and may set the
// space. False for no image.
bool DecodeImageFilters(
    const PdfObject& stream, const ImageHeader& header, std::shared_ptr<PdfColorSpace>* space, PackedSamples* packed)
{
    packed->bits = header.bits;
    packed->perPixel = *space ? static_cast<size_t>((*space)->components) : 1;
    Layout& layout = packed->layout;
    if (!MakeLayout(header.width, header.height, static_cast<int>(header.bits), packed->perPixel, &layout)) {
        return false;
    }
    // The samples are held beside their 8-bit expansion and the pixel map: their bytes count against the limit too
    // (16-bit and CMYK samples pass the pixels' own count).
    if (layout.totalBytes > PdfPageImageByteLimit()) {
        Refuse("the image's %llu bytes of samples are more than the page limit of %llu MiB",
            static_cast<unsigned long long>(layout.totalBytes),
            static_cast<unsigned long long>(PdfPageImageByteLimit() >> 20));
        return false;
    }
    // Nothing of the chain may work on more than the dictionary allows: a predictor's rows first.
    const double predictorRow = PredictorRowBytes(stream);
    if (predictorRow > static_cast<double>(layout.totalBytes + kDecodeSlackBytes)) {
        Refuse("a predictor row of %llu bytes is longer than the image's %llu bytes",
            static_cast<unsigned long long>(std::min(predictorRow, 1e18)),
            static_cast<unsigned long long>(layout.totalBytes));
        return false;
    }
    // One FlateDecode: its rows are inflated as they are read (its encoded data, a fraction of them, is held).
    FlatePredictor predictor;
    bool wholeFlate = false;
    VELLUMAX_TEST_HOOK(wholeFlate = g_wholeFlateForTesting.load());
    if (!header.encoded && !wholeFlate && SingleFlateStream(stream, &predictor)) {
        auto flate = std::make_unique<FlateRows>();
        const int64_t encoded = stream.Get("Length").IntegerValue();
        uint64_t window = std::max<uint64_t>(
            kFlateWindowBytes, static_cast<uint64_t>(std::max<int64_t>(encoded, 0)) / kFlateWindowShare);
        VELLUMAX_TEST_HOOK(window = g_flateWindowForTesting.load() ? g_flateWindowForTesting.load() : window);
        if (flate->Open(stream, predictor, layout.totalBytes, window)) {
            packed->flate = std::move(flate);
            return true;
        }
    }
    // Samples the filters only unpack are as long as the layout: room for them is taken at once.
    PdfStreamData data = CopyStreamData(stream, layout.totalBytes, header.encoded ? 0 : layout.totalBytes);
    if (data.format == PdfStreamFormat::Unsupported || data.format == PdfStreamFormat::Unreadable) {
        return false;
    }
    if (data.format != PdfStreamFormat::Raw && data.limitReached) {
        // Encoded data: as long as the samples it may hold, read at most once more.
        const uint64_t pixels = static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height);
        const uint64_t allowed = data.format == PdfStreamFormat::JPEG2000
            ? pixels * kJpxBytesPerPixel + kDecodeSlackBytes
            : layout.totalBytes * kEncodedExpansion + kDecodeSlackBytes;
        const uint64_t limit = std::min(allowed, PdfStreamByteLimit());
        data = CopyStreamData(stream, limit);
        VELLUMAX_TEST_HOOK(NotePdfImageBytesReadForTesting(data.bytes.size()));
        if (data.limitReached) {
            std::fprintf(stderr, "PDF image: image data longer than %llu bytes was not read\n",
                static_cast<unsigned long long>(limit));
            return false;
        }
    }
    VELLUMAX_TEST_HOOK(NotePdfImageBytesReadForTesting(data.bytes.size()));
    switch (data.format) {
    case PdfStreamFormat::Raw:
        if (data.bytes.size() < layout.totalBytes) {
            return false; // fewer samples than the layout needs: no zero fill
        }
        packed->bytes = std::move(data.bytes);
        return true;
    case PdfStreamFormat::CCITT:
        if (static_cast<uint64_t>(std::max<int64_t>(data.ccitt.columns, 0)) / 8 >
            layout.totalBytes + kDecodeSlackBytes) {
            Refuse("a fax row of %llu columns is longer than the image's %llu bytes",
                static_cast<unsigned long long>(data.ccitt.columns),
                static_cast<unsigned long long>(layout.totalBytes));
            return false;
        }
        return packed->perPixel == 1 && header.bits == 1 && DecodeCCITT(data, layout, &packed->bytes);
    case PdfStreamFormat::JBIG2: {
        // jbig2dec's memory is capped; rows follow the decoded page.
        Jbig2Bitmap page;
        if (packed->perPixel != 1 || header.bits != 1 ||
            !DecodeJBIG2(data.bytes.data(), data.bytes.size(), data.jbig2Globals.data(), data.jbig2Globals.size(),
                std::min(kMaxJbig2Bytes, layout.totalBytes * kJbig2WorkFactor + kJbig2WorkSlack), &page) ||
            !MakeLayout(page.width, page.height, 1, 1, &layout)) {
            return false;
        }
        packed->bytes.resize(static_cast<size_t>(layout.totalBytes));
        for (int32_t y = 0; y < layout.height; ++y) {
            std::memcpy(packed->bytes.data() + static_cast<size_t>(y) * layout.rowBytes,
                page.rows.data() + static_cast<size_t>(y) * page.stride, layout.rowBytes);
        }
        return true;
    }
    case PdfStreamFormat::JPEG: {
        // The frame may not be larger than the dictionary's image.
        uint64_t w = 0;
        uint64_t h = 0;
        const uint64_t pixels = static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height);
        if (JpegFrameSize(data.bytes, &w, &h) && w * h > pixels + kDecodeSlackPixels) {
            Refuse("a JPEG frame of %llu pixels is larger than the image's %llu",
                static_cast<unsigned long long>(w * h), static_cast<unsigned long long>(pixels));
            return false;
        }
        return StartJPEGRows(&data, space, packed);
    }
    case PdfStreamFormat::JPEG2000:
        return DecodeJPXSamples(
            data, static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height), space, packed);
    default: return false;
    }
}

// Decode array: two numbers per component, or none (a shorter array is ignored).
std::vector<double> ReadDecodeArray(const PdfObject& stream, size_t components)
{
    std::vector<double> decode = ValueOf(stream, "Decode", "D").Numbers(2 * components);
    if (decode.size() < 2 * components) {
        decode.clear();
    }
    return decode;
}

// The samples of one packed row: in place, or the next row of the JPEG decoder. Null on a decoding error.
const uint8_t* PackedRow(PackedSamples& packed, int32_t y)
{
    if (packed.flate) {
        return packed.flate->Read(packed.layout.rowBytes);
    }
    if (!packed.jpeg) {
        return packed.bytes.data() + static_cast<size_t>(y) * packed.layout.rowBytes;
    }
    return packed.jpeg->ReadRow(packed.jpegRow.data()) == 0 ? packed.jpegRow.data() : nullptr;
}

// Masks, colour key: alpha 0 where every raw sample (an index for Indexed) of the row lies in its key range.
void ColorKeyRow(
    const std::vector<double>& ranges, const uint8_t* row, int32_t width, size_t n, int depth, uint8_t* alpha)
{
    for (int32_t x = 0; x < width; ++x) {
        bool inside = true;
        for (size_t k = 0; k < n && inside; ++k) {
            double v = RawSample(row, static_cast<size_t>(x) * n + k, depth);
            inside = v >= ranges[2 * k] && v <= ranges[2 * k + 1];
        }
        alpha[x] = inside ? 0 : 255;
    }
}

// The raw values of an Indexed space (after /Decode: the pair applies to the raw index, rounded and clamped to
// 0..hival) as offsets into the table.
std::vector<size_t> IndexOffsets(const PdfColorSpace& space, int depth, const std::vector<double>& decode)
{
    const uint32_t maxRaw = (1u << depth) - 1;
    const size_t bn = static_cast<size_t>(space.base->components);
    const size_t entries = space.lookup.size() / bn;
    std::vector<size_t> offsets(static_cast<size_t>(maxRaw) + 1);
    for (uint32_t raw = 0; raw <= maxRaw; ++raw) {
        double index = raw;
        if (!decode.empty()) {
            index = std::round(decode[0] + raw * (decode[1] - decode[0]) / maxRaw);
        }
        index = std::clamp(std::isnan(index) ? 0.0 : index, 0.0, static_cast<double>(space.hival));
        offsets[raw] = std::min(static_cast<size_t>(index), entries - 1) * bn;
    }
    return offsets;
}

// Indexed samples of a row through the table.
void ExpandIndexedRow(const PdfColorSpace& space, const std::vector<size_t>& offsets, const uint8_t* row, int32_t width,
    int depth, uint8_t* out)
{
    const size_t bn = static_cast<size_t>(space.base->components);
    const uint8_t* table = space.lookup.data();
    for (int32_t x = 0; x < width; ++x) {
        std::memcpy(
            out + static_cast<size_t>(x) * bn, table + offsets[RawSample(row, static_cast<size_t>(x), depth)], bn);
    }
}

// Any other space: a row's samples to 8 bits, then per component the decoded value on the space's default
// range, back to a byte (`tables`: 256 bytes a component, empty without /Decode).
void ExpandPlainRow(const uint8_t* row, size_t rowBytes, size_t perRow, size_t n, int depth,
    const std::vector<uint8_t>& tables, uint8_t* out)
{
    UnpackTo8(row, rowBytes, perRow, 1, depth, out);
    if (tables.empty()) {
        return;
    }
    for (size_t i = 0; i < perRow; ++i) {
        out[i] = tables[(i % n) * 256 + out[i]];
    }
}

std::vector<uint8_t> PlainDecodeTables(const PdfColorSpace& space, size_t n, const std::vector<double>& decode)
{
    std::vector<uint8_t> tables;
    if (decode.empty()) {
        return tables;
    }
    tables.resize(n * 256);
    for (size_t k = 0; k < n; ++k) {
        double low = 0;
        double high = 1;
        DefaultDecode(space, k, &low, &high);
        for (int v = 0; v < 256; ++v) {
            double value = decode[2 * k] + v / 255.0 * (decode[2 * k + 1] - decode[2 * k]);
            double byte = high > low ? std::round((value - low) * 255.0 / (high - low)) : 0;
            tables[k * 256 + static_cast<size_t>(v)] =
                static_cast<uint8_t>(std::clamp(std::isnan(byte) ? 0.0 : byte, 0.0, 255.0));
        }
    }
    return tables;
}

// Separation and DeviceN samples through the tint transform, a row at a time. Inputs: Dmin + raw x (Dmax - Dmin)
// / (2^bpc - 1), default [0 1]. One input of at most 8 bits goes through a 256-entry table when every
// evaluation sets every output; otherwise each pixel is evaluated in order, under one budget for the image.
class TintRows {
public:
    // False when the function cannot give the alternate's components.
    bool Start(PdfColorSpace* space, size_t n, int depth, const std::vector<double>& decode)
    {
        space_ = space;
        n_ = n;
        depth_ = depth;
        decode_ = decode;
        o_ = static_cast<size_t>(space->base->components);
        maxRaw_ = (1u << depth) - 1;
        return space->tint->outputCount >= o_;
    }

    // False (with a line) when the transform stopped.
    bool Row(const uint8_t* row, int32_t width, uint8_t* out)
    {
        if (!Run(row, width, out)) {
            std::fprintf(stderr, "PDF image: the tint transform failed; the image is skipped\n");
            return false;
        }
        return true;
    }

private:
    double Input(uint32_t raw, size_t k) const
    {
        return decode_.empty() ? double(raw) / maxRaw_
                               : decode_[2 * k] + raw * (decode_[2 * k + 1] - decode_[2 * k]) / maxRaw_;
    }

    void Store(size_t k0, uint8_t* out) const
    {
        const PdfColorSpace& alternate = *space_->base;
        for (size_t k = 0; k < o_; ++k) {
            out[k] = OutputByte(alternate, k, space_->tint->outputs[k0 + k]);
        }
    }

    bool Run(const uint8_t* row, int32_t width, uint8_t* out)
    {
        XPDFFunction& function = *space_->tint;
        if (n_ == 1 && depth_ <= 8) {
            if (!tableTried_) {
                tableTried_ = true;
                table_.resize(256 * o_);
                bool complete = true;
                std::vector<double> saved = function.outputs;
                for (int v = 0; v < 256 && complete; ++v) {
                    double t = Input(std::min(static_cast<uint32_t>(v), maxRaw_), 0);
                    XPDFEvaluation result = EvaluatePDFFunction(&function, &t, 1, &budget_);
                    if (result.stopped) {
                        return false;
                    }
                    complete = static_cast<size_t>(result.outputsSet) >= o_;
                    Store(0, table_.data() + static_cast<size_t>(v) * o_);
                }
                tableComplete_ = complete;
                if (!complete) {
                    function.outputs = saved;
                    table_.clear();
                }
            }
            for (int32_t x = 0; x < width; ++x, out += o_) {
                const uint32_t raw = RawSample(row, static_cast<size_t>(x), depth_);
                if (tableComplete_) {
                    std::memcpy(out, table_.data() + raw * o_, o_);
                    continue;
                }
                double t = Input(raw, 0);
                if (EvaluatePDFFunction(&function, &t, 1, &budget_).stopped) {
                    return false;
                }
                Store(0, out);
            }
            return true;
        }
        inputs_.resize(n_);
        for (int32_t x = 0; x < width; ++x, out += o_) {
            for (size_t k = 0; k < n_; ++k) {
                inputs_[k] = Input(RawSample(row, static_cast<size_t>(x) * n_ + k, depth_), k);
            }
            if (EvaluatePDFFunction(&function, inputs_.data(), static_cast<int>(n_), &budget_).stopped) {
                return false;
            }
            Store(0, out);
        }
        return true;
    }

    PdfColorSpace* space_ = nullptr;
    size_t n_ = 1;
    size_t o_ = 1;
    int depth_ = 8;
    uint32_t maxRaw_ = 255;
    std::vector<double> decode_;
    std::vector<double> inputs_;
    std::vector<uint8_t> table_;
    bool tableTried_ = false;
    bool tableComplete_ = false;
    XPDFWorkBudget budget_{PdfPageWorkLimit()};
};

// Masks, mask image: the /SMask (or else the stencil /Mask) decoded by itself, its first component kept at its own
// size (a stencil's 1 masks out) and resampled, nearest neighbour, a row at a time. False when the mask does
// not decode.
bool ReadMaskImage(const PdfImageContext& context, const PdfObject& maskStream, bool stencil,
    std::vector<uint8_t>* gray, int32_t* width, int32_t* height)
{
    PdfBitmap mask;
    if (!DecodePDFImage(context, maskStream, &mask, false) || mask.components < 1) {
        return false;
    }
    const size_t pixels = static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height);
    const size_t n = static_cast<size_t>(mask.components);
    if (n == 1) {
        *gray = std::move(mask.samples);
    } else {
        gray->resize(pixels);
        for (size_t p = 0; p < pixels; ++p) {
            (*gray)[p] = mask.samples[p * n];
        }
    }
    if (stencil) {
        for (uint8_t& v : *gray) {
            v = static_cast<uint8_t>(255 - v);
        }
    }
    *width = mask.width;
    *height = mask.height;
    return true;
}

// Pixels converted at a time: colour-profile transforms are made once a band, so CIE-based images take bands of
// about a million pixels; the others go a few rows at a time.
constexpr size_t kProfileBandPixels = 1u << 20;
constexpr size_t kBandPixels = 1u << 16;

} // namespace

struct PdfImageRows::State {
    std::shared_ptr<PdfColorSpace> space;
    PdfColorSpace* final = nullptr; // the space the expanded samples are in
    PackedSamples packed;
    std::vector<double> decode;
    std::vector<size_t> indexOffsets;
    std::vector<uint8_t> plainTables;
    TintRows tint;
    std::vector<double> keyRanges; // a colour key, or empty
    std::vector<uint8_t> maskGray; // a mask image at its own size, or empty
    int32_t maskWidth = 0;
    int32_t maskHeight = 0;
    bool hasAlpha = false;
    bool cmykToRGB = false; // CMYK given alpha turns RGB
    int32_t components = 0;
    int32_t next = 0;
    size_t bandRows = 1;
    std::vector<uint8_t> expanded; // a band in the expanded space
    std::vector<uint8_t> converted; // a band converted through a profile
    std::vector<uint8_t> withAlpha; // a band of CMYK plus alpha for the conversion to RGB
    std::vector<uint8_t> rgba;
};

PdfImageRows::PdfImageRows() = default;
PdfImageRows::~PdfImageRows() = default;

int32_t PdfImageRows::Width() const
{
    return state_ ? state_->packed.layout.width : 0;
}

int32_t PdfImageRows::Height() const
{
    return state_ ? state_->packed.layout.height : 0;
}

int32_t PdfImageRows::Components() const
{
    return state_ ? state_->components : 0;
}

bool PdfImageRows::HasAlpha() const
{
    return state_ && state_->hasAlpha;
}

bool PdfImageRows::Open(const PdfImageContext& context, const PdfObject& stream, bool masks)
{
    state_.reset();
    if (!stream.IsStream()) {
        return false;
    }
    auto state = std::make_unique<State>();
    ImageHeader header;
    PackedSamples& packed = state->packed;
    if (!ReadImageHeader(stream, &header) || !ReadImageColorSpace(context, stream, header, &state->space) ||
        !DecodeImageFilters(stream, header, &state->space, &packed) || !state->space) {
        return false;
    }
    PdfColorSpace& space = *state->space;
    const int depth = static_cast<int>(packed.bits);
    state->decode = ReadDecodeArray(stream, packed.perPixel);

    // Masks apply for the formats that keep transparency; a colour key reads the raw samples.
    const bool wantMasks = masks &&
        (context.imageType == 2 || context.imageType == 3 || context.imageType == 7 || context.imageType == 10);
    PdfObject maskObject = stream.Get("Mask");
    PdfObject softMask = stream.Get("SMask");
    if (wantMasks && softMask.IsNone() && maskObject.IsArray()) {
        std::vector<double> ranges = maskObject.Numbers(2 * packed.perPixel);
        if (ranges.size() == 2 * packed.perPixel) {
            state->keyRanges = std::move(ranges);
        }
    }

    state->final = &space;
    if (space.family == kPdfFamilyIndexed) {
        state->indexOffsets = IndexOffsets(space, depth, state->decode);
        state->final = space.base.get();
    } else if (space.family == kPdfFamilySeparation || space.family == kPdfFamilyDeviceN) {
        if (!state->tint.Start(&space, packed.perPixel, depth, state->decode)) {
            std::fprintf(stderr, "PDF image: the tint transform failed; the image is skipped\n");
            return false;
        }
        state->final = space.base.get();
    } else {
        state->plainTables = PlainDecodeTables(space, packed.perPixel, state->decode);
    }
    const PdfColorSpace& final = *state->final;
    if (final.profile) {
        state->components = final.components == 1 ? 1 : 3;
    } else {
        state->components = DeviceComponents(final.device);
        if (state->components != final.components) {
            return false;
        }
    }

    // An /SMask wins over /Mask.
    if (wantMasks && (softMask.IsStream() || maskObject.IsStream())) {
        bool stencil = !softMask.IsStream();
        ReadMaskImage(
            context, stencil ? maskObject : softMask, stencil, &state->maskGray, &state->maskWidth, &state->maskHeight);
    }
    state->hasAlpha = !state->keyRanges.empty() || !state->maskGray.empty();
    if (state->hasAlpha && state->components == 4) {
        state->cmykToRGB = true;
        state->components = 3;
    }
    const size_t width = static_cast<size_t>(packed.layout.width);
    const size_t band = final.profile ? kProfileBandPixels : kBandPixels;
    state->bandRows = std::clamp<size_t>(band / width, 1, static_cast<size_t>(packed.layout.height));
    state->expanded.resize(state->bandRows * width * static_cast<size_t>(final.components));
    state_ = std::move(state);
    return true;
}

bool PdfImageRows::ReadRows(int32_t count, uint8_t* samples, uint8_t* alpha)
{
    if (!state_ || count < 0 || count > Height() - state_->next) {
        return false;
    }
    State& s = *state_;
    PackedSamples& packed = s.packed;
    const Layout& layout = packed.layout;
    const size_t width = static_cast<size_t>(layout.width);
    const int depth = static_cast<int>(packed.bits);
    const size_t n = packed.perPixel;
    const PdfColorSpace& final = *s.final;
    const size_t fn = static_cast<size_t>(final.components);
    const size_t out = static_cast<size_t>(s.components);
    while (count > 0) {
        const size_t rows = std::min(s.bandRows, static_cast<size_t>(count));
        const size_t pixels = rows * width;
        for (size_t r = 0; r < rows; ++r) {
            const int32_t y = s.next + static_cast<int32_t>(r);
            const uint8_t* row = PackedRow(packed, y);
            if (row == nullptr) {
                return false;
            }
            uint8_t* expanded = s.expanded.data() + r * width * fn;
            if (alpha && !s.keyRanges.empty()) {
                ColorKeyRow(s.keyRanges, row, layout.width, n, depth, alpha + r * width);
            }
            if (s.space->family == kPdfFamilyIndexed) {
                ExpandIndexedRow(*s.space, s.indexOffsets, row, layout.width, depth, expanded);
            } else if (s.space->family == kPdfFamilySeparation || s.space->family == kPdfFamilyDeviceN) {
                if (!s.tint.Row(row, layout.width, expanded)) {
                    return false;
                }
            } else {
                ExpandPlainRow(row, layout.rowBytes, width * n, n, depth, s.plainTables, expanded);
            }
            if (alpha && !s.maskGray.empty()) {
                const size_t sy = static_cast<size_t>(static_cast<int64_t>(y) * s.maskHeight / layout.height);
                const uint8_t* maskRow = s.maskGray.data() + sy * static_cast<size_t>(s.maskWidth);
                uint8_t* a = alpha + r * width;
                for (int32_t x = 0; x < layout.width; ++x) {
                    a[x] = maskRow[static_cast<size_t>(static_cast<int64_t>(x) * s.maskWidth / layout.width)];
                }
            }
        }
        // Into the output's samples: device spaces as they are, CIE-based ones to sRGB or gray.
        const uint8_t* colour = s.expanded.data();
        if (final.profile) {
            s.converted.resize(pixels * (final.components == 1 ? 1 : 3));
            const double* labRange =
                final.family == kPdfFamilyLab && final.range.size() == 4 ? final.range.data() : nullptr;
            if (!ConvertPixelsFromProfile(
                    final.profile, final.components, s.expanded.data(), pixels, s.converted.data(), labRange)) {
                return false;
            }
            colour = s.converted.data();
        }
        if (s.cmykToRGB) {
            s.withAlpha.resize(pixels * 5);
            s.rgba.resize(pixels * 4);
            for (size_t p = 0; p < pixels; ++p) {
                std::memcpy(s.withAlpha.data() + p * 5, colour + p * 4, 4);
                s.withAlpha[p * 5 + 4] = 255;
            }
            GetDeviceCMYK()->ConvertPixels(s.withAlpha.data(), GetDeviceRGB(), s.rgba.data(), pixels);
            for (size_t p = 0; p < pixels; ++p) {
                std::memcpy(samples + p * 3, s.rgba.data() + p * 4, 3);
            }
        } else {
            std::memcpy(samples, colour, pixels * out);
        }
        samples += pixels * out;
        if (alpha) {
            alpha += pixels;
        }
        s.next += static_cast<int32_t>(rows);
        count -= static_cast<int32_t>(rows);
    }
    return true;
}

bool DecodePDFImage(const PdfImageContext& context, const PdfObject& stream, PdfBitmap* out, bool masks)
{
    PdfImageRows rows;
    if (!rows.Open(context, stream, masks)) {
        return false;
    }
    PdfBitmap bitmap;
    bitmap.width = rows.Width();
    bitmap.height = rows.Height();
    bitmap.components = rows.Components();
    const size_t pixels = static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height);
    bitmap.samples.resize(pixels * static_cast<size_t>(bitmap.components));
    if (rows.HasAlpha()) {
        bitmap.alpha.resize(pixels);
    }
    if (!rows.ReadRows(bitmap.height, bitmap.samples.data(), rows.HasAlpha() ? bitmap.alpha.data() : nullptr)) {
        return false;
    }
    *out = std::move(bitmap);
    return true;
}

std::shared_ptr<const EngineImage> ImageFromPdfBitmap(PdfBitmap bitmap)
{
    XColorSpace* space = bitmap.components == 1 ? GetDeviceGray()
        : bitmap.components == 3                ? GetDeviceRGB()
        : bitmap.components == 4                ? GetDeviceCMYK()
                                                : nullptr;
    if (!space) {
        return nullptr;
    }
    try {
        XPixelMapRef map(new XPixelMap);
        map->Init(space, bitmap.width, bitmap.height, nullptr);
        size_t pixels = static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height);
        size_t n = static_cast<size_t>(bitmap.components);
        uint8_t* o = map->samples;
        for (size_t p = 0; p < pixels; ++p, o += n + 1) {
            std::memcpy(o, bitmap.samples.data() + p * n, n);
            o[n] = bitmap.alpha.empty() ? 255 : bitmap.alpha[p];
        }
        map->premultiplied = 0;
        EngineImageInfo info;
        info.pixelWidth = bitmap.width;
        info.pixelHeight = bitmap.height;
        info.model = n == 1 ? EngineColorModel::Gray : n == 4 ? EngineColorModel::CMYK : EngineColorModel::RGB;
        info.hasAlpha = !bitmap.alpha.empty();
        info.premultiplied = false;
        return EngineImage::FromPixelMap(map.release(), std::move(info));
    } catch (XError&) {
        return nullptr;
    } catch (std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<const EngineImage> CreateImageFromPDFStream(const PdfImageContext& context, const PdfObject& stream)
{
    PdfBitmap bitmap;
    try {
        if (!DecodePDFImage(context, stream, &bitmap)) {
            return nullptr;
        }
    } catch (std::bad_alloc&) {
        return nullptr;
    }
    return ImageFromPdfBitmap(std::move(bitmap));
}

#ifdef VELLUMAX_TEST_HOOKS
void SetWholeFlateImagesForTesting(bool whole)
{
    g_wholeFlateForTesting = whole;
}

void SetFlateWindowForTesting(uint64_t bytes)
{
    g_flateWindowForTesting = bytes;
}
#endif
