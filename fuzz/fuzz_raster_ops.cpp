// The software back-end driven by a balanced call sequence read from the input, into a 64 x 64 RGBA map: paths
// of raw doubles (NaN, infinities and 1e300 included), stroke states with any caps, joins, miter limits,
// dashes and phases, matrices (singular ones included), clips, masks, groups with any blend mode and the
// knockout flag, and tiles with any steps and views. Whatever the input: only the library's codes are thrown,
// every scope is closed, the context returns to the page, nothing is written outside the map, no hang, and
// the layers stay under the (lowered) layer-byte limit.
#include "XColorSpace.h"
#include "XError.h"
#include "XPath.h"
#include "XPixelMap.h"
#include "raster/XMDrawingContext.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// 16 KiB caps the input, and with it the work of one run.
constexpr size_t kMaxInput = 16 << 10;

// Reads past the end yield 0, so every parse finishes on short input.
class Reader {
public:
    Reader(const uint8_t* d, size_t n) : data(d), size(n) {}
    bool Empty() const { return pos >= size; }
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    // Below 200 the value is small, e.g. kind 104 then 128 gives 3 + 0.5 = 3.5. Otherwise the next
    // eight bytes, most significant first, become the double's bits. At the end of the input the
    // kind reads as 0, giving -75.
    double Double()
    {
        // Small numbers mostly, raw bit patterns on request.
        const uint8_t kind = Byte();
        if (kind < 200)
            return (kind - 100) * 0.75 + Byte() / 256.0;
        double v = 0;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | Byte();
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // Case 1 scales only, case 3 takes all four entries from the input, and case 2 has determinant
    // 1 * 4 - 2 * 2 = 0.
    XMatrix Matrix()
    {
        switch (Byte() % 4) {
        case 0: return XMatrix::Identity();
        case 1: return XMatrix{Double() / 8, 0, 0, Double() / 8, Double(), Double()};
        case 2: return XMatrix{1, 2, 2, 4, 0, 0}; // singular
        default: return XMatrix{Double() / 8, Double() / 8, Double() / 8, Double() / 8, Double(), Double()};
        }
    }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

// The path always starts with a MoveTo, followed by 0..11 more elements; adding 32 centres small
// values on the 64 x 64 map.
void ReadPath(Reader& in, XPath* path)
{
    const int elements = in.Byte() % 12;
    path->MoveTo(in.Double() + 32, in.Double() + 32);
    for (int i = 0; i < elements; ++i) {
        switch (in.Byte() % 4) {
        case 0: path->MoveTo(in.Double() + 32, in.Double() + 32); break;
        case 1: path->LineTo(in.Double() + 32, in.Double() + 32); break;
        case 2:
            path->CurveTo(in.Double() + 32, in.Double() + 32, in.Double() + 32, in.Double() + 32, in.Double() + 32,
                in.Double() + 32);
            break;
        default: path->ClosePath(); break;
        }
    }
}

// Caps and joins take 0..4 so the values beyond the usual ones are tried too; at most 4 dashes,
// which fits values.
void ReadStroke(Reader& in, XStrokeState* s)
{
    s->startCap = in.Byte() % 5;
    s->endCap = in.Byte() % 5;
    s->dashCap = in.Byte() % 5;
    s->lineJoin = in.Byte() % 5;
    s->lineWidth = in.Double();
    s->miterLimit = in.Double();
    const int dashes = in.Byte() % 5;
    double values[4];
    for (int i = 0; i < dashes; ++i)
        values[i] = in.Double();
    s->SetDashes(values, dashes);
    s->dashPhase = in.Double();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A 1 MiB layer-byte limit, so deep groups and tiles hit the limit quickly.
    XSetRasterLayerByteLimit(1 << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    Reader in(data, size);
    const XIRect bounds{0, 0, 64, 64};
    XPixelMapRef target(XPixelMap::Create(GetDeviceRGB(), &bounds, nullptr));
    if (!target)
        return 0;
    target->premultiplied = 1;
    std::unique_ptr<XMDrawingContext> dc = XMDrawingContext::Create(target.get());
    // open records, for each scope that really pushed, the call that closes it; depth never
    // exceeds 64, the array's size.
    enum Closer { kPopClip, kEndGroup, kEndTile };
    Closer open[64];
    int depth = 0;
    const double colour[3] = {0.8, 0.3, 0.1};
    int steps = 0;
    auto close = [&](Closer c) {
        switch (c) {
        case kPopClip: dc->PopClip(); break;
        case kEndGroup: dc->EndGroup(); break;
        case kEndTile: dc->EndTile(); break;
        }
    };
    // At most 199 operations run, which bounds the time of one input.
    while (!in.Empty() && ++steps < 200) {
        XPath path;
        const uint8_t op = in.Byte() % 10;
        const XMatrix m = in.Matrix();
        // Top() before the call, compared afterwards, shows whether an opener pushed.
        const int32_t before = dc->Top();
        Closer closer = kPopClip;
        bool opener = false;
        try {
            switch (op) {
            case 0:
                ReadPath(in, &path);
                dc->FillPath(&path, in.Byte() & 1, &m, GetDeviceRGB(), colour, in.Byte() / 255.0);
                break;
            case 1: {
                ReadPath(in, &path);
                XStrokeState s;
                ReadStroke(in, &s);
                dc->StrokePath(&path, &s, &m, GetDeviceRGB(), colour, 1);
                break;
            }
            case 2:
                if (depth < 64) {
                    ReadPath(in, &path);
                    opener = true;
                    // opener is set before the call so that a throwing opener is still checked
                    // against before.
                    dc->ClipPath(&path, nullptr, in.Byte() & 1, &m);
                }
                break;
            case 3:
                if (depth < 64) {
                    ReadPath(in, &path);
                    XStrokeState s;
                    ReadStroke(in, &s);
                    opener = true;
                    dc->ClipStrokePath(&path, nullptr, &s, &m);
                }
                break;
            case 4:
                if (depth < 64) {
                    const XRect area{in.Double() + 32, in.Double() + 32, in.Double() + 32, in.Double() + 32};
                    opener = true;
                    // The mask is begun, filled and ended in one step; its entry stays open and is
                    // closed later with the default PopClip.
                    dc->BeginMask(&area, in.Byte() & 1, GetDeviceRGB(), colour, 0);
                    ReadPath(in, &path);
                    dc->FillPath(&path, 0, &m, GetDeviceRGB(), colour, 1);
                    dc->EndMask();
                }
                break;
            case 5:
                if (depth < 64) {
                    const XRect area{in.Double() + 32, in.Double() + 32, in.Double() + 32, in.Double() + 32};
                    opener = true;
                    closer = kEndGroup;
                    // The blend mode takes any value 0..63, not only the defined ones.
                    dc->BeginGroup(&area, 1, in.Byte() & 1, in.Byte() & 63, in.Byte() / 255.0);
                }
                break;
            case 6:
                if (depth < 64) {
                    const XRect area{in.Double(), in.Double(), in.Double(), in.Double()};
                    const XRect view{0, 0, in.Double(), in.Double()};
                    opener = true;
                    closer = kEndTile;
                    // The same matrix is passed twice, with steps read raw, so zero, NaN and huge
                    // steps all reach BeginTile.
                    dc->BeginTile(&area, &view, &m, &m, 1, in.Double(), in.Double(), 0, 0);
                }
                break;
            // Ops 7..9 close the innermost open scope, so three of the ten ops close.
            default:
                if (depth > 0)
                    close(open[--depth]);
                break;
            }
        } catch (const XError&) {
            // An opener that throws has popped what it pushed; drawing failures leave the stack alone.
        }
        // A push that raised Top() is recorded. One that left Top() unchanged is not, and any
        // other change traps.
        if (opener && dc->Top() > before)
            open[depth++] = closer;
        else if (opener && dc->Top() != before)
            __builtin_trap();
    }
    // Scopes still open are closed innermost first, matching the order in which they were pushed.
    while (depth > 0)
        close(open[--depth]);
    // After closing, the context must be back at the page and own no maps.
    if (dc->Top() != 0 || dc->OwnedMapCount() != 0)
        __builtin_trap();
    return 0;
}
