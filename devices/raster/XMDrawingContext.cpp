/*
 * Paints into a pixel map through a stack of states. Each state holds a scissor rectangle, a
 * destination map, optional mask and shape maps, blend flags, group alpha and tile data; state 0
 * is the target and is never popped. Fills, strokes, text, shadings and images draw into the
 * current destination (and shape), clipped to its scissor, with path outlines built by the
 * flattening routines. Clips, masks, groups, tiles and knockout push a state, usually with fresh
 * transparent layers from MakeLayer, and the matching PopClip, EndGroup, EndTile or CloseKnockout
 * composites the layer into its parent before popping. A pushing call that throws pops what it
 * pushed, and layers count against a process-wide byte limit while their state lives.
 */
#include "XMDrawingContext.h"
#include "PlatformKeptMemory.h"

#include "XColorSpace.h"
#include "XError.h"
#include "XErrorCodes.h"
#include "XFlatten.h"
#include "XFont.h"
#include "XLimits.h"
#include "XPaint.h"
#include "XPaintImage.h"
#include "XPixelMap.h"
#include "XRasterTestHooks.h"
#include "XShade.h"
#include "XText.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Upper bound on one context's live layers plus the one being made; atomic so it can be changed
// while contexts draw.
std::atomic<uint64_t> layerByteLimit{XLimits::kMaxRasterLayerBytes};

const XIRect kNothing{0, 0, 0, 0};

bool IsEmpty(const XIRect& r)
{
    // An infinite rectangle also counts as empty here, so it never stands for an area to draw in.
    return r.x2 <= r.x1 || r.y2 <= r.y1 || r.IsInfinite();
}

XIRect Intersect(const XIRect& a, const XIRect& b)
{
    XIRect r;
    XIRect::Intersect(&r, &a, &b);
    // Every empty result becomes kNothing, so empty areas look alike wherever they travel.
    return IsEmpty(r) ? kNothing : r;
}

XIRect PixelRect(const XRect& r)
{
    XIRect i;
    XRect::ToIRect(&i, &r);
    return i;
}

double Expansion(const XMatrix* m)
{
    // The square root of the determinant's magnitude, the geometric mean of the two scales: a = 4
    // and d = 1 give 2.
    return std::sqrt(std::fabs(m->a * m->d - m->b * m->c));
}

// 255 x value truncated, clamped to 0 .. 255; NaN is 0.
uint8_t ToByte(double value)
{
    const double v = value * 255;
    if (!(v > 0))
        return 0;
    // Example: 0.5 gives 127.5, truncated to 127.
    return uint8_t(std::min(v, 255.0));
}

// A colour component converted into the target's space, as a byte. The conversions carry single-precision
// weights: white's gray is 0.3f + 0.59f + 0.11f = 1 - 1.5e-8, which truncated would be 254, so a white
// luminosity mask would dim what it should let through. Values that close below a byte step count as on it.
uint8_t ConvertedByte(double value)
{
    return ToByte(value + 1e-7);
}

// Widens `area` to the pixels of `map` that hold a non-zero sample: first the rows (whole rows compared at
// once), then, within those rows only, the columns.
void WidenToInkedPixels(const XPixelMap* map, XIRect* area)
{
    if (!map || !map->samples || map->m_Width <= 0 || map->m_Channels <= 0)
        return;
    const int32_t n = map->m_Channels;
    const size_t rowBytes = size_t(map->m_Width) * size_t(n);
    // A row is blank when its first byte is 0 and it equals itself shifted by one byte, which
    // means every byte equals the first; rowBytes is at least 1 here.
    const auto inked = [&](int32_t y) {
        const uint8_t* row = map->Row(y - map->m_Y);
        return row[0] != 0 || std::memcmp(row, row + 1, rowBytes - 1) != 0;
    };
    int32_t first = map->m_Y, last = map->m_Y + map->m_Height;
    // Blank rows are trimmed from the top, then from the bottom; an all-blank map leaves `area`
    // unchanged.
    while (first < last && !inked(first))
        ++first;
    while (last > first && !inked(last - 1))
        --last;
    if (first >= last)
        return;
    // Byte columns [left, right) holding ink; each row is searched only outside the columns already found.
    size_t left = rowBytes, right = 0;
    for (int32_t y = first; y < last; ++y) {
        const uint8_t* row = map->Row(y - map->m_Y);
        size_t i = 0;
        // Each row can only widen the range already found, so the scans stop at `left` from the
        // left and at `right` from the right.
        while (i < left && row[i] == 0)
            ++i;
        left = std::min(left, i);
        size_t j = rowBytes;
        while (j > right && row[j - 1] == 0)
            --j;
        right = std::max(right, j);
    }
    if (left >= right)
        return;
    const XIRect inkedArea{
        map->m_X + int32_t(left / size_t(n)), first, map->m_X + int32_t((right - 1) / size_t(n)) + 1, last};
    // An empty `area` is replaced rather than merged, so a kNothing start does not pull in the
    // origin.
    if (area->x1 >= area->x2 || area->y1 >= area->y2)
        *area = inkedArea;
    else
        XIRect::Union(area, area, &inkedArea);
}

// The part `area` of `map` (which holds it) with its flags: the map itself when that is all of it, a view of
// its rows when it spans the whole width, else a copy of those pixels.
XPixelMapRef PartOf(XPixelMap* map, const XIRect& area)
{
    if (area.x1 == map->m_X && area.x2 == map->m_X + map->m_Width && area.y1 == map->m_Y &&
        area.y2 == map->m_Y + map->m_Height)
        return XKeepRef(map);
    const bool wholeRows = area.x1 == map->m_X && area.x2 == map->m_X + map->m_Width;
    // For whole rows the part is created over the map's own row pointer, which is the view;
    // otherwise its rows are copied in below.
    XPixelMapRef part(XPixelMap::Create(map->colorSpace, &area, wholeRows ? map->Row(area.y1 - map->m_Y) : nullptr));
    // A part that cannot be made counts as an oversized layer.
    if (!part)
        throw XError(XErrorCodes::kRasterLayerTooLarge);
    part->premultiplied = map->premultiplied;
    if (!wholeRows) {
        const size_t n = size_t(map->m_Channels), bytes = size_t(area.x2 - area.x1) * n;
        for (int32_t y = area.y1; y < area.y2; ++y)
            std::memcpy(part->Row(y - area.y1), map->Row(y - map->m_Y) + size_t(area.x1 - map->m_X) * n, bytes);
    }
    return part;
}

// Finished group layers, made transparent again, kept for the next layer of the same kind and size: a layer is
// otherwise a fresh mapping whose pages the kernel faults in and zeroes at every group, and pages often hold
// many groups of one size (a page-sized Canvas with an Opacity each). Shared by every context of the process,
// bounded in count and bytes; a map is kept only while nothing else refers to it. One of the process's lists
// of kept memory (PlatformKeptMemory.h), emptied by its release.
class LayerRecycler final : public PlatformKeptMemory {
public:
    // At most four maps and 64 MiB of samples are kept.
    static constexpr size_t kMaxMaps = 4;
    static constexpr size_t kMaxBytes = size_t(64) << 20;

    LayerRecycler() { joined = PlatformJoinKeptMemory(this); }

    // A kept map of this colour space and size, moved to `area`, or null.
    XPixelMapRef Take(XColorSpace* space, const XIRect& area)
    {
        // The first kept map with the same colour space pointer and the exact size wins; only its
        // origin changes, and its samples are already zero.
        std::lock_guard<std::mutex> hold(lock);
        for (size_t i = 0; i < maps.size(); ++i) {
            XPixelMap* map = maps[i].get();
            if (map->colorSpace == space && map->m_Width == area.x2 - area.x1 && map->m_Height == area.y2 - area.y1) {
                XPixelMapRef taken = std::move(maps[i]);
                maps.erase(maps.begin() + std::ptrdiff_t(i));
                bytes -= taken->SampleCount();
                taken->m_X = area.x1;
                taken->m_Y = area.y1;
                return taken;
            }
        }
        return nullptr;
    }

    // Keeps `map`, whose samples are all 0 again, when it is the only reference and there is room. The maps let
    // go are released once the list is unlocked.
    void Give(XPixelMapRef map)
    {
        // A map is kept only when the recycler is registered, the map is the sole reference, owns
        // its samples and has no mask; otherwise `map` is just dropped on return.
        if (!joined || !map || map->refs.load() != 1 || !map->ownsSamples || !map->samples || map->mask)
            return;
        const size_t size = map->SampleCount();
        if (size > kMaxBytes)
            return;
        std::vector<XPixelMapRef> gone;
        gone.reserve(kMaxMaps);
        std::lock_guard<std::mutex> hold(lock);
        maps.reserve(kMaxMaps); // so that nothing below can fail half-way
        size_t drop = 0;
        size_t keptBytes = bytes;
        // Oldest first: maps are dropped from the front until there is room for one more and the
        // bytes fit. Example: four kept maps of 1 MiB and a new one of 1 MiB drop exactly the
        // oldest.
        while (drop < maps.size() && (maps.size() - drop >= kMaxMaps || keptBytes + size > kMaxBytes))
            keptBytes -= maps[drop++]->SampleCount();
        for (size_t i = 0; i < drop; ++i)
            gone.push_back(std::move(maps[i]));
        maps.erase(maps.begin(), maps.begin() + std::ptrdiff_t(drop));
        bytes = keptBytes + size;
        maps.push_back(std::move(map));
    }

    size_t KeptBytes() override
    {
        std::lock_guard<std::mutex> hold(lock);
        return bytes;
    }

    void ReleaseKept() noexcept override
    {
        // The maps are swapped out under the lock and released when `all` goes out of scope, after
        // unlocking.
        std::vector<XPixelMapRef> all;
        {
            std::lock_guard<std::mutex> hold(lock);
            all.swap(maps);
            bytes = 0;
        }
    }

private:
    std::mutex lock;
    std::vector<XPixelMapRef> maps;
    size_t bytes = 0;
    bool joined = false; // a recycler the registry cannot reach keeps nothing
};

// Never destroyed: the maps hold colour spaces, which may be gone by the time statics are destroyed.
LayerRecycler& Recycler()
{
    // Created on first use; function-local static initialisation runs once even with concurrent
    // callers.
    static LayerRecycler* recycler = new LayerRecycler;
    return *recycler;
}

// Makes the `inked` part of a finished layer transparent and keeps the layer for reuse.
void RecycleLayer(XPixelMapRef layer, const XIRect& inked)
{
    if (!layer)
        return;
    XIRect bounds, r;
    layer->GetBounds(&bounds);
    // Only `inked`, clipped to the layer, is cleared; the caller must see to it that the rest is
    // already zero, since Give keeps the map as transparent.
    XIRect::Intersect(&r, &inked, &bounds);
    if (!IsEmpty(r)) {
        const size_t n = size_t(layer->m_Channels);
        for (int32_t y = r.y1; y < r.y2; ++y)
            std::memset(layer->Row(y - layer->m_Y) + size_t(r.x1 - layer->m_X) * n, 0, size_t(r.x2 - r.x1) * n);
    }
    Recycler().Give(std::move(layer));
}

} // namespace

uint64_t XRasterLayerByteLimit()
{
    return layerByteLimit.load();
}

void XSetRasterLayerByteLimit(uint64_t bytes)
{
    layerByteLimit = bytes;
}

std::unique_ptr<XMDrawingContext> XMDrawingContext::Create(XPixelMap* target)
{
    // Uses the process's default anti-aliasing context.
    return Create(target, GetAntiAliasContext());
}

std::unique_ptr<XMDrawingContext> XMDrawingContext::Create(XPixelMap* target, const XAntiAlias* antiAlias)
{
    // A null target gives no context.
    if (!target)
        return nullptr;
    return std::unique_ptr<XMDrawingContext>(new XMDrawingContext(target, antiAlias));
}

XMDrawingContext::XMDrawingContext(XPixelMap* target, const XAntiAlias* antiAlias) : edgeList(antiAlias)
{
    states = inlineStates.data();
    // The base state holds its own reference to the target and starts with the target's whole
    // bounds as its scissor.
    target->Keep();
    states[0].destination.reset(target);
    target->GetBounds(&states[0].scissor);
}

XMDrawingContext::~XMDrawingContext()
{
    // Unfinished clips, groups and layers are popped without being composited.
    AbortPage();
}

void XMDrawingContext::AbortPage()
{
    while (top > 0)
        Pop();
}

int32_t XMDrawingContext::OwnedMapCount() const
{
    int32_t count = 0;
    // Counts references, not distinct maps: a layer inherited by a pushed state counts once for
    // each state holding it, and the target never counts.
    for (int32_t i = 1; i <= top; ++i)
        for (const XPixelMapRef* map : {&states[i].destination, &states[i].mask, &states[i].shape})
            count += *map && map->get() != states[0].destination.get();
    return count;
}

XMDrawingContext::XMState& XMDrawingContext::Push()
{
    // The stack doubles when full and the states move into the new array, so an XMState reference
    // taken before a Push may dangle; callers read what they need from the parent before pushing.
    if (top + 1 >= capacity) {
        const int64_t grown = capacity * 2;
        std::unique_ptr<XMState[]> bigger(new XMState[size_t(grown)]);
        for (int32_t i = 0; i <= top; ++i)
            bigger[size_t(i)] = std::move(states[i]);
        heapStates = std::move(bigger);
        states = heapStates.get();
        capacity = grown;
    }
    // The child inherits scissor, destination, shape, flags, alpha and tile data; only the mask
    // starts empty, so a mask belongs to a single state.
    const XMState& parent = states[top];
    XMState& s = states[++top];
    s.scissor = parent.scissor;
    s.destination = XKeepRef(parent.destination.get());
    s.mask.reset();
    s.shape = XKeepRef(parent.shape.get());
    s.flags = parent.flags;
    s.luminosity = parent.luminosity;
    s.alpha = parent.alpha;
    s.tileMatrix = parent.tileMatrix;
    s.tileArea = parent.tileArea;
    s.xStep = parent.xStep;
    s.yStep = parent.yStep;
    return s;
}

void XMDrawingContext::Pop()
{
    // The base state is never popped.
    if (top == 0)
        return;
    XMState& s = states[top];
    // Popping only drops references; compositing is left to the matching end call.
    s.destination.reset();
    s.mask.reset();
    s.shape.reset();
    // A popped state can no longer receive accumulated text clips.
    if (textClipState == top)
        textClipState = -1;
    --top;
}

uint64_t XMDrawingContext::LiveLayerBytes() const
{
    uint64_t bytes = 0;
    for (int32_t i = 1; i <= top; ++i) {
        const XMState& s = states[i];
        const XMState& p = states[i - 1];
        // Only maps a state owns are counted: destination and shape when they differ from the
        // parent's, and masks always, since Push never inherits them.
        if (s.destination && s.destination.get() != p.destination.get())
            bytes += s.destination->SampleCount();
        if (s.mask)
            bytes += s.mask->SampleCount();
        if (s.shape && s.shape.get() != p.shape.get())
            bytes += s.shape->SampleCount();
    }
    return bytes;
}

XPixelMapRef XMDrawingContext::MakeLayer(XColorSpace* space, const XIRect& area)
{
    // Colour components plus alpha; a null space gives a one-channel alpha layer, as masks and
    // shapes use. Example: RGB at 100 × 50 pixels needs 20000 bytes.
    const uint64_t channels = space ? uint64_t(space->m_Components) + 1 : 1;
    const uint64_t bytes =
        uint64_t(std::max(0, area.x2 - area.x1)) * uint64_t(std::max(0, area.y2 - area.y1)) * channels;
    // The limit covers this context's live layers together with the new one.
    bool fail = LiveLayerBytes() + bytes > XRasterLayerByteLimit();
    VELLUMAX_TEST_HOOK(fail = fail || XRasterTestHooks::FailAllocation());
    // Created zero-filled (transparent), or a kept layer made transparent again: no second clearing pass.
    XPixelMapRef map;
    if (!fail) {
        // A recycled layer of the same space and size is tried first.
        map = Recycler().Take(space, area);
        if (!map)
            map.reset(XPixelMap::Create(space, &area, nullptr));
    }
    if (!map)
        throw XError(XErrorCodes::kRasterLayerTooLarge);
    // Layers hold premultiplied samples.
    map->premultiplied = 1;
    return map;
}

void XMDrawingContext::ColourBytes(XColorSpace* space, const double* colour, double alpha, uint8_t* bytes) const
{
    const XMState& s = states[top];
    XColorSpace* target = s.destination && s.destination->colorSpace ? s.destination->colorSpace : GetDeviceGray();
    const int32_t n = s.destination ? s.destination->m_Channels : 1;
    // A one-channel destination, or none, takes only the alpha byte.
    if (n == 1) {
        bytes[0] = ToByte(alpha);
        return;
    }
    // Up to 32 components are converted, and without a colour they stay 0. `bytes` must hold as
    // many bytes as the destination has channels.
    double converted[32] = {};
    if (space && colour) {
        double source[32] = {};
        std::copy(colour, colour + std::min<int32_t>(space->m_Components, 32), source);
        space->ConvertColor(source, target, converted);
    }
    for (int32_t k = 0; k < n - 1 && k < 32; ++k)
        bytes[k] = ConvertedByte(converted[k]);
    bytes[n - 1] = ToByte(alpha);
}

bool XMDrawingContext::Outline(const XPath* path, const XStrokeState* stroke, const XMatrix* m)
{
    // Reset comes first, so a false return leaves an empty edge list clipped to the scissor.
    edgeList.Reset(&Current().scissor);
    if (!path || !XMatrix::IsUsable(m) || IsEmpty(Current().scissor))
        return false;
    const double expansion = Expansion(m);
    // About 0.3 device pixels, expressed in user units.
    const double flatness = double(0.3f) / expansion;
    if (!stroke) {
        FlattenFillPath(path, &edgeList, m, flatness);
    } else {
        double width = stroke->lineWidth;
        // Widths under a tenth of a device pixel, and NaN, become one device pixel: 0.05 at
        // expansion 1 becomes 1.
        if (!(width * expansion >= double(0.1f)))
            width = 1 / expansion;
        if (stroke->dashCount > 0)
            FlattenDashPath(path, &edgeList, stroke, m, flatness, width);
        else
            FlattenStrokePath(path, &edgeList, stroke, m, flatness, width);
    }
    // An overflowed edge list is not drawn at all.
    if (edgeList.Overflowed())
        return false;
    edgeList.Sort();
    return edgeList.EdgeCount() > 0;
}

void XMDrawingContext::DrawOutline(const XPath* path, int evenOdd, const XStrokeState* stroke, const XMatrix* m,
    XColorSpace* colorSpace, const double* colour, double alpha)
{
    if (!Outline(path, stroke, m))
        return;
    XIRect bounds;
    edgeList.GetBounds(&bounds);
    // Scan conversion is limited to where the edges and the scissor meet.
    const XIRect area = Intersect(bounds, Current().scissor);
    if (IsEmpty(area))
        return;
    const bool knockout = Current().flags & XBlendKnockout;
    // In a knockout group the drawing goes into its own layer first, which CloseKnockout then
    // composites.
    if (knockout)
        OpenKnockout();
    // The knockout layer's level: after an exception it is popped only if nothing is left above
    // it.
    const int32_t layer = top;
    try {
        uint8_t bytes[33];
        ColourBytes(colorSpace, colour, alpha, bytes);
        // Strokes always use the non-zero rule, which their overlapping outlines rely on.
        edgeList.ScanConvert(stroke ? 0 : evenOdd, &area, Current().destination.get(), bytes);
        if (Current().shape) {
            // Strokes mark the shape fully; fills mark it with their alpha.
            const uint8_t shapeByte = stroke ? 255 : ToByte(alpha);
            // The edge list is built again from the same path before the shape's pass.
            Outline(path, stroke, m);
            edgeList.ScanConvert(stroke ? 0 : evenOdd, &area, Current().shape.get(), &shapeByte);
        }
    } catch (...) {
        // The knockout layer goes without being composited.
        if (knockout && top == layer)
            Pop();
        throw;
    }
    if (knockout)
        CloseKnockout();
}

void XMDrawingContext::FillPath(
    const XPath* path, int evenOdd, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha)
{
    DrawOutline(path, evenOdd, nullptr, m, colorSpace, colour, alpha);
}

void XMDrawingContext::StrokePath(const XPath* path, const XStrokeState* stroke, const XMatrix* m,
    XColorSpace* colorSpace, const double* colour, double alpha)
{
    // Without a stroke state nothing is drawn.
    if (stroke)
        DrawOutline(path, 0, stroke, m, colorSpace, colour, alpha);
}

void XMDrawingContext::MakeMaskLayer(const XIRect& area)
{
    try {
        // Runs right after the caller's Push, so top - 1 is the parent. The new state draws into
        // its own layer in the parent's colour space, with a mask, plus a shape when the parent
        // has one, all over `area`.
        XMState& s = Current();
        XColorSpace* space = states[top - 1].destination ? states[top - 1].destination->colorSpace : nullptr;
        const bool parentShape = bool(states[top - 1].shape);
        s.mask = MakeLayer(nullptr, area);
        s.destination = MakeLayer(space, area);
        if (parentShape)
            s.shape = MakeLayer(nullptr, area);
        s.flags |= XBlendIsolated;
        s.scissor = area;
    } catch (...) {
        // Pops the caller's state, so a failed clip leaves the stack as it was before the call.
        Pop();
        throw;
    }
}

void XMDrawingContext::ClipOutline(
    const XPath* path, const XRect* rect, int evenOdd, const XStrokeState* stroke, const XMatrix* m)
{
    const bool drawn = Outline(path, stroke, m);
    // Read before Push, which may move the states.
    const XIRect parent = Current().scissor;
    // Exactly one state is pushed on every path, matching one PopClip.
    Push();
    XIRect area = kNothing;
    if (drawn) {
        XIRect bounds;
        edgeList.GetBounds(&bounds);
        area = Intersect(bounds, parent);
        if (rect) {
            XIRect r;
            if (stroke)
                XRect::ToIRectRounded(&r, rect);
            else
                XRect::ToIRect(&r, rect);
            if (!rect->IsInfinite())
                area = Intersect(area, r);
        }
    }
    // A filled rectangle needs no mask: narrowing the scissor to the pixels it covers is enough.
    if (!IsEmpty(area) && !stroke && edgeList.IsRectangle()) {
        // A rectangle on pixel boundaries does not take the pixels beyond its right and bottom edges.
        XIRect covered;
        edgeList.GetCoveredBounds(&covered);
        Current().scissor = Intersect(area, covered);
        return;
    }
    // Nothing to clip to, so the empty scissor drops all drawing until PopClip.
    if (IsEmpty(area)) {
        Current().scissor = area;
        return;
    }
    MakeMaskLayer(area);
    try {
        // Only coverage, with no colour, goes into the mask; drawing then happens in the fresh
        // layer.
        edgeList.ScanConvert(stroke ? 0 : evenOdd, &area, Current().mask.get(), nullptr);
    } catch (...) {
        Pop();
        throw;
    }
}

void XMDrawingContext::ClipPath(const XPath* path, const XRect* rect, int evenOdd, const XMatrix* m)
{
    ClipOutline(path, rect, evenOdd, nullptr, m);
}

void XMDrawingContext::ClipStrokePath(
    const XPath* path, const XRect* rect, const XStrokeState* stroke, const XMatrix* m)
{
    if (!stroke) {
        // Pushes a state with an empty scissor, so the caller's PopClip still balances.
        Push();
        Current().scissor = kNothing;
        return;
    }
    ClipOutline(path, rect, 0, stroke, m);
}

void XMDrawingContext::PopClip()
{
    if (top == 0)
        return;
    XMState& s = states[top];
    XMState& p = states[top - 1];
    // Only masked states composite: the layer is painted into the parent through the mask, and an
    // own shape likewise. Rectangle and empty clips are just popped.
    if (s.mask && s.destination && p.destination) {
        XPixelMap::PaintWithMask(s.destination.get(), p.destination.get(), s.mask.get());
        if (s.shape && p.shape && s.shape.get() != p.shape.get())
            XPixelMap::PaintWithMask(s.shape.get(), p.shape.get(), s.mask.get());
    }
    Pop();
}

void XMDrawingContext::BeginMask(
    const XRect* area, int luminosity, XColorSpace* colorSpace, const double* colour, int /*brushKind*/)
{
    const XIRect parent = Current().scissor;
    Push();
    XMState& s = Current();
    s.luminosity = luminosity;
    // Mask content never reaches a shape.
    s.shape.reset();
    // A null area masks everything out, and an infinite one takes the parent's scissor.
    const XIRect r = area ? Intersect(area->IsInfinite() ? parent : PixelRect(*area), parent) : kNothing;
    s.scissor = r;
    if (IsEmpty(r)) {
        s.destination.reset();
        return;
    }
    try {
        // The mask is drawn as gray plus alpha.
        s.destination = MakeLayer(GetDeviceGray(), r);
    } catch (...) {
        Pop();
        throw;
    }
    // A luminosity mask starts filled with its backdrop colour turned to gray and rounded, so 0.5
    // becomes 128; an alpha mask starts transparent.
    if (luminosity) {
        double gray = 0;
        if (colorSpace && colour) {
            double source[32] = {};
            std::copy(colour, colour + std::min<int32_t>(colorSpace->m_Components, 32), source);
            colorSpace->ConvertColor(source, GetDeviceGray(), &gray);
        }
        s.destination->ClearWithValue(
            int32_t(std::lround(std::clamp(std::isfinite(gray) ? gray : 0.0, 0.0, 1.0) * 255)));
    }
}

void XMDrawingContext::EndMask()
{
    if (top == 0)
        return;
    XMState& s = Current();
    // Without a two-channel gray layer, the state becomes an empty clip on the parent's
    // destination with no mask, so PopClip only pops it.
    if (!s.destination || s.destination->m_Channels != 2 || IsEmpty(s.scissor)) {
        s.destination = XKeepRef(states[top - 1].destination.get());
        s.mask.reset();
        s.scissor = kNothing;
        return;
    }
    try {
        XPixelMapRef gray = std::move(s.destination);
        // The gray layer becomes the alpha mask, read by luminosity or by its alpha as the state's
        // flag says.
        s.mask.reset(gray->AlphaFromGray(s.luminosity));
        XIRect bounds;
        s.mask->GetBounds(&bounds);
        XColorSpace* space = states[top - 1].destination ? states[top - 1].destination->colorSpace : nullptr;
        // From here on the state acts like a path clip: later drawing goes into fresh layers over
        // the mask's bounds.
        s.destination = MakeLayer(space, bounds);
        if (states[top - 1].shape)
            s.shape = MakeLayer(nullptr, bounds);
        s.flags |= XBlendIsolated;
        s.scissor = bounds;
    } catch (...) {
        Pop();
        throw;
    }
}

void XMDrawingContext::OpenKnockout()
{
    // Read before Push, which may move the states.
    const XIRect area = Current().scissor;
    const int32_t flags = Current().flags;
    XPixelMap* current = Current().destination.get();
    XColorSpace* space = current ? current->colorSpace : nullptr;
    Push();
    try {
        XMState& s = Current();
        s.destination = MakeLayer(space, area);
        s.shape = MakeLayer(nullptr, area);
        // A non-isolated layer starts with the pixels of the nearest lower state whose destination
        // is a different map with the same channel count.
        if (!(flags & XBlendIsolated)) {
            for (int32_t i = top - 1; i >= 0; --i) {
                if (states[i].destination.get() != current && states[i].destination &&
                    states[i].destination->m_Channels == s.destination->m_Channels) {
                    XIRect r = area;
                    XPixelMap::CopyRect(states[i].destination.get(), s.destination.get(), &r);
                    break;
                }
            }
        }
        // The layer keeps the parent's flags, including the knockout bit that EndGroup and EndTile
        // test for, but not its blend mode (the low four bits).
        s.flags = flags & ~15;
    } catch (...) {
        Pop();
        throw;
    }
}

void XMDrawingContext::CloseKnockout()
{
    if (top == 0) {
        std::fputs("unexpected knockout end", stderr);
        return;
    }
    XMState& s = states[top];
    XMState& p = states[top - 1];
    // A layer is composited only over a knockout parent; otherwise it is dropped.
    if ((p.flags & XBlendKnockout) && s.destination && p.destination) {
        if ((p.flags & 15) || s.shape.get() != p.shape.get())
            // The layer replaces the group's pixels wherever it has shape: the shape-reading kernel, whatever
            // the group's isolated flag (which BeginGroup always sets, and which would make knockout a no-op).
            XPixelMap::Blend(s.destination.get(), p.destination.get(), 255, p.flags & 15, 0, s.shape.get());
        else
            XPixelMap::Paint(s.destination.get(), p.destination.get(), 255);
        // The layer's shape is added to the parent's shape.
        if (s.shape && p.shape && s.shape.get() != p.shape.get())
            XPixelMap::Paint(s.shape.get(), p.shape.get(), 255);
    }
    Pop();
}

void XMDrawingContext::BeginGroup(const XRect* area, int /*isolated*/, int knockout, int blendMode, double alpha)
{
    // Inside a knockout group, the new group goes into a knockout layer first, which EndGroup
    // closes.
    const bool knockoutLayer = Current().flags & XBlendKnockout;
    if (knockoutLayer)
        OpenKnockout();
    const XIRect parent = Current().scissor;
    XColorSpace* space = Current().destination ? Current().destination->colorSpace : nullptr;
    Push();
    XMState& s = Current();
    // A null area gives an empty group, and an infinite one takes the parent's scissor.
    const XIRect r = area ? Intersect(area->IsInfinite() ? parent : PixelRect(*area), parent) : kNothing;
    s.scissor = r;
    // A NaN alpha counts as 0.
    s.alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 0;
    // Every group is isolated; the knockout bit comes from either argument.
    s.flags = (blendMode & 15) | XBlendIsolated | ((knockout || (blendMode & XBlendKnockout)) ? XBlendKnockout : 0);
    s.mask.reset();
    // An empty group keeps the parent's destination with an empty scissor, so nothing is drawn and
    // EndGroup only pops.
    if (IsEmpty(r))
        return;
    try {
        s.destination = MakeLayer(space, r);
        // A shape layer is needed only for a blend mode or a partial alpha.
        if ((blendMode & 15) != 0 || s.alpha != 1)
            s.shape = MakeLayer(nullptr, r);
    } catch (...) {
        // Unwinds both pushes.
        Pop();
        if (knockoutLayer)
            Pop();
        throw;
    }
}

void XMDrawingContext::EndGroup()
{
    if (top == 0)
        return;
    XMState& s = states[top];
    XMState& p = states[top - 1];
    // The group alpha as a byte, truncated: 0.5 gives 127.
    const int32_t a = int32_t(255 * s.alpha);
    // Only a group with its own layer of the parent's channel count is composited; any other is
    // simply popped.
    if (s.destination && p.destination && s.destination.get() != p.destination.get() &&
        s.destination->m_Channels == p.destination->m_Channels) {
        // Pixels where the group (and its shape) hold nothing change nothing below (every kernel gives the
        // backdrop back for a zero source and shape): only the rectangle that was painted is composited.
        const bool ownShape = s.shape && s.shape.get() != p.shape.get();
        XIRect inked = kNothing;
        WidenToInkedPixels(s.destination.get(), &inked);
        if (ownShape)
            WidenToInkedPixels(s.shape.get(), &inked);
        if (!IsEmpty(inked)) {
            // Only the inked part is composited, as a view or a copy of the layer.
            XPixelMapRef source = PartOf(s.destination.get(), inked);
            XPixelMapRef shape = ownShape ? PartOf(s.shape.get(), inked) : XKeepRef(s.shape.get());
            // A blend mode blends through the shape. A plain group without its own shape paints
            // with the group alpha, and a plain group with one (from partial alpha) blends with
            // mode 0.
            if (s.flags & 15)
                XPixelMap::Blend(source.get(), p.destination.get(), a, s.flags & 15, (s.flags & XBlendIsolated) ? 1 : 0,
                    shape.get());
            else if (!ownShape)
                XPixelMap::Paint(source.get(), p.destination.get(), a);
            else
                XPixelMap::Blend(
                    source.get(), p.destination.get(), a, 0, (s.flags & XBlendIsolated) ? 1 : 0, shape.get());
            // The group's shape is added to the parent's shape at the group alpha.
            if (ownShape && p.shape)
                XPixelMap::Paint(shape.get(), p.shape.get(), a);
        }
        // Every non-zero sample of the layers lies in `inked`: cleared there, they can serve another group.
        if (ownShape)
            RecycleLayer(std::move(s.shape), inked);
        RecycleLayer(std::move(s.destination), inked);
    }
    Pop();
    // Closes the knockout layer that BeginGroup opened when the group sat inside a knockout group.
    if (top > 0 && (Current().flags & XBlendKnockout) && (states[top - 1].flags & XBlendKnockout))
        CloseKnockout();
}

void XMDrawingContext::DrawGlyph(
    const uint8_t* colour, XPixelMap* destination, const XPixelMap* glyph, int32_t x, int32_t y, const XIRect* clip)
{
    // Only one-channel coverage glyphs are drawn.
    if (!destination || !glyph || !glyph->samples || glyph->m_Channels != 1)
        return;
    XIRect bounds, moved;
    glyph->GetBounds(&bounds);
    XIRect::Translate(&moved, &bounds, x, y);
    // The glyph's bounds are moved to (x, y), then clipped to `clip` and to the destination.
    XIRect r = clip ? Intersect(moved, *clip) : moved;
    XIRect db;
    destination->GetBounds(&db);
    r = Intersect(r, db);
    if (IsEmpty(r))
        return;
    // One-channel destinations take the coverage alone; multi-channel ones need a colour.
    const uint8_t* c = destination->m_Channels == 1 ? nullptr : colour;
    if (!c && destination->m_Channels != 1)
        return;
    for (int32_t row = r.y1; row < r.y2; ++row) {
        // Glyph rows are indexed from the moved glyph's origin.
        const uint8_t* coverage = glyph->Row(row - moved.y1) + (r.x1 - moved.x1);
        destination->PaintCoverageSpan(r.x1, row, coverage, r.x2 - r.x1, c);
    }
}

void XMDrawingContext::DrawText(XText* text, const XStrokeState* stroke, const XMatrix* m, XColorSpace* colorSpace,
    const double* colour, double alpha, XPixelMap* maskTarget)
{
    if (!text || !text->font || !XMatrix::IsUsable(m) || IsEmpty(Current().scissor))
        return;
    uint8_t bytes[33];
    // The colour is converted once for all the glyphs.
    ColourBytes(colorSpace, colour, alpha, bytes);
    const uint8_t full = 255;
    for (int32_t i = 0; i < text->count; ++i) {
        const XTextItem& item = text->items[i];
        // Negative glyph ids are skipped.
        if (item.glyph < 0)
            continue;
        // The font matrix is placed at the item's position, then taken to device space through m.
        XMatrix user = text->fontMatrix;
        user.e = item.x;
        user.f = item.y;
        XMatrix trm;
        XMatrix::Concat(&trm, &user, m);
        // Positions that are not finite or lie beyond 1e9 device units are skipped, keeping the
        // integer conversions below in range.
        if (!std::isfinite(trm.e) || !std::isfinite(trm.f) || std::fabs(trm.e) > 1e9 || std::fabs(trm.f) > 1e9)
            continue;
        const double ex = std::floor(trm.e), ey = std::floor(trm.f);
        XMatrix fitted = trm;
        // The device origin splits into an integer offset and a fraction rounded down to fifths:
        // 10.47 gives offset 10 and fraction 0.4. So at most five fractions per axis reach the
        // glyph cache.
        fitted.e = int32_t((trm.e - ex) * 5) / 5.0;
        fitted.f = int32_t((trm.f - ey) * 5) / 5.0;
        const int32_t ox = int32_t(ex), oy = int32_t(ey);
        XPixelMapRef glyph(stroke ? text->font->StrokedGlyph(item.glyph, &trm, m, stroke)
                                  : text->font->RenderGlyphCached(item.glyph, &fitted));
        if (glyph && stroke) {
            // Stroked glyphs come at their device position.
            DrawGlyph(maskTarget ? nullptr : bytes, maskTarget ? maskTarget : Current().destination.get(), glyph.get(),
                0, 0, &Current().scissor);
            if (!maskTarget && Current().shape)
                DrawGlyph(&full, Current().shape.get(), glyph.get(), 0, 0, &Current().scissor);
            continue;
        }
        // Coverage glyphs are placed at the integer offset, and a shape layer gets full coverage.
        if (glyph && glyph->m_Channels == 1) {
            DrawGlyph(maskTarget ? nullptr : bytes, maskTarget ? maskTarget : Current().destination.get(), glyph.get(),
                ox, oy, &Current().scissor);
            if (!maskTarget && Current().shape)
                DrawGlyph(&full, Current().shape.get(), glyph.get(), ox, oy, &Current().scissor);
            continue;
        }
        // Any other map is a colour glyph, painted as an image at its own size and origin with the
        // colour's alpha byte; a mask target takes none of these.
        if (glyph) {
            if (maskTarget)
                continue;
            const XMatrix place{double(glyph->m_Width), 0, 0, double(glyph->m_Height), double(ox + glyph->m_X),
                double(oy + glyph->m_Y)};
            XPaintImage(Current().destination.get(), &Current().scissor, Current().shape.get(), glyph.get(), &place,
                bytes[Current().destination->m_Channels - 1]);
            continue;
        }
        // No map (too large for the cache, or a dashed stroke): the outline.
        if (stroke) {
            // The stroke outline stays in user space and goes through m, so pen widths are in user
            // units.
            std::unique_ptr<XPath> outline = text->font->GlyphOutline(item.glyph, &user);
            if (!outline)
                continue;
            if (maskTarget) {
                // For a mask target, the outline's coverage goes straight into the mask.
                if (Outline(outline.get(), stroke, m)) {
                    XIRect bounds;
                    edgeList.GetBounds(&bounds);
                    const XIRect area = Intersect(bounds, Current().scissor);
                    if (!IsEmpty(area))
                        edgeList.ScanConvert(0, &area, maskTarget, nullptr);
                }
            } else {
                StrokePath(outline.get(), stroke, m, colorSpace, colour, alpha);
            }
            continue;
        }
        // The fill outline is already in device space through trm, so it is drawn with the
        // identity.
        std::unique_ptr<XPath> outline = text->font->GlyphOutline(item.glyph, &trm);
        if (!outline)
            continue;
        const XMatrix identity = XMatrix::Identity();
        if (maskTarget) {
            if (Outline(outline.get(), nullptr, &identity)) {
                XIRect bounds;
                edgeList.GetBounds(&bounds);
                const XIRect area = Intersect(bounds, Current().scissor);
                if (!IsEmpty(area))
                    edgeList.ScanConvert(0, &area, maskTarget, nullptr);
            }
        } else {
            FillPath(outline.get(), 0, &identity, colorSpace, colour, alpha);
        }
    }
}

void XMDrawingContext::FillText(
    XText* text, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha)
{
    const bool knockout = Current().flags & XBlendKnockout;
    if (knockout)
        OpenKnockout();
    const int32_t layer = top;
    try {
        DrawText(text, nullptr, m, colorSpace, colour, alpha, nullptr);
    } catch (...) {
        // The knockout layer goes without being composited.
        if (knockout && top == layer)
            Pop();
        throw;
    }
    if (knockout)
        CloseKnockout();
}

void XMDrawingContext::StrokeText(XText* text, const XStrokeState* stroke, const XMatrix* m, XColorSpace* colorSpace,
    const double* colour, double alpha)
{
    // Without a stroke state nothing is drawn.
    if (!stroke)
        return;
    const bool knockout = Current().flags & XBlendKnockout;
    if (knockout)
        OpenKnockout();
    const int32_t layer = top;
    try {
        DrawText(text, stroke, m, colorSpace, colour, alpha, nullptr);
    } catch (...) {
        // The knockout layer goes without being composited.
        if (knockout && top == layer)
            Pop();
        throw;
    }
    if (knockout)
        CloseKnockout();
}

void XMDrawingContext::ClipText(XText* text, const XMatrix* m, int accumulate)
{
    const XIRect parent = Current().scissor;
    // When accumulating (2 or more) with a live earlier text clip, the glyphs are added to its
    // mask and no state is pushed.
    if (accumulate >= 2 && textClipState > 0 && textClipState <= top && states[textClipState].mask) {
        // The glyphs go into the mask of the state made by an earlier ClipText.
        const int32_t saved = top;
        XPixelMap* mask = states[textClipState].mask.get();
        // Draw with that state's scissor as the current one.
        const XIRect scissor = Current().scissor;
        // Temporarily uses that state's scissor, restored on both paths through the saved index.
        Current().scissor = states[textClipState].scissor;
        try {
            DrawText(text, nullptr, m, GetDeviceGray(), nullptr, 1, mask);
        } catch (...) {
            states[saved].scissor = scissor;
            throw;
        }
        states[saved].scissor = scissor;
        return;
    }
    XIRect area = parent;
    // Modes 0 and 2 or more clip to the text's device bounds; mode 1 keeps the whole parent
    // scissor.
    if (accumulate == 0 || accumulate >= 2) {
        XRect bounds{0, 0, 0, 0};
        if (text && XMatrix::IsUsable(m))
            text->GetBounds(&bounds, m);
        area = bounds.IsEmpty() ? kNothing : Intersect(PixelRect(bounds), parent);
    }
    // No text, or an unusable matrix, clips everything away.
    if (!text || !XMatrix::IsUsable(m))
        area = kNothing;
    // Exactly one state is pushed, matching one PopClip.
    Push();
    if (IsEmpty(area)) {
        Current().scissor = kNothing;
        return;
    }
    MakeMaskLayer(area);
    // Recorded so that later accumulating calls can add to this mask.
    textClipState = top;
    try {
        DrawText(text, nullptr, m, GetDeviceGray(), nullptr, 1, Current().mask.get());
    } catch (...) {
        Pop();
        throw;
    }
}

void XMDrawingContext::ClipStrokeText(XText* text, const XStrokeState* stroke, const XMatrix* m)
{
    const XIRect parent = Current().scissor;
    XIRect area = kNothing;
    if (text && stroke && XMatrix::IsUsable(m)) {
        XRect bounds;
        text->GetBounds(&bounds, m);
        // The bounds grow by the pen times the miter limit (at least 1), plus one pixel: width 2,
        // expansion 1 and miter limit 10 give 21.
        const double grow = std::fabs(stroke->lineWidth) * Expansion(m) * std::max(1.0, stroke->miterLimit) + 1;
        if (!bounds.IsEmpty() && std::isfinite(grow)) {
            XRect::Adjust(&bounds, &bounds, -grow, -grow, grow, grow);
            area = Intersect(PixelRect(bounds), parent);
        }
    }
    Push();
    if (IsEmpty(area)) {
        Current().scissor = kNothing;
        return;
    }
    MakeMaskLayer(area);
    try {
        DrawText(text, stroke, m, GetDeviceGray(), nullptr, 1, Current().mask.get());
    } catch (...) {
        Pop();
        throw;
    }
}

// Invisible text leaves no mark here.
void XMDrawingContext::IgnoreText(XText*, const XMatrix*) {}

void XMDrawingContext::FillShade(XShade* shade, const XMatrix* m, int /*stroke*/, double alpha)
{
    // A shading needs a destination with a colour space.
    if (!shade || !XMatrix::IsUsable(m) || !Current().destination || !Current().destination->colorSpace)
        return;
    const XRect box = shade->GetBounds(m);
    // An infinite shading covers the whole scissor.
    const XIRect area = Intersect(box.IsInfinite() ? Current().scissor : PixelRect(box), Current().scissor);
    // A zero, negative or NaN alpha draws nothing.
    if (IsEmpty(area) || !(alpha > 0))
        return;
    const bool knockout = Current().flags & XBlendKnockout;
    if (knockout)
        OpenKnockout();
    const int32_t layer = top;
    try {
        XMState& s = Current();
        XPixelMapRef target, targetShape;
        XPixelMap* dest = s.destination.get();
        XPixelMap* shape = s.shape.get();
        // With partial alpha the shading goes into temporary layers, which are then composited at
        // that alpha.
        if (alpha < 1) {
            // Temporaries count as layers while they live.
            target = MakeLayer(dest->colorSpace, area);
            if (shape)
                targetShape = MakeLayer(nullptr, area);
            dest = target.get();
            shape = targetShape.get();
        }
        // The backdrop fills the area opaquely before the shading paints over it.
        if (shade->m_UseBackdrop && shade->m_ColorSpace) {
            uint8_t bytes[33];
            double converted[32] = {};
            shade->m_ColorSpace->ConvertColor(shade->m_Backdrop, dest->colorSpace, converted);
            for (int32_t k = 0; k < dest->m_Channels - 1 && k < 32; ++k)
                bytes[k] = ConvertedByte(converted[k]);
            bytes[dest->m_Channels - 1] = 255;
            for (int32_t y = area.y1; y < area.y2; ++y)
                dest->PaintSolidSpan(area.x1, area.x2, y, bytes);
        }
        shade->Paint(m, dest, &area);
        // The shape is marked over the whole area.
        if (shape)
            for (int32_t y = area.y1; y < area.y2; ++y)
                shape->PaintSolidSpan(area.x1, area.x2, y, nullptr);
        if (alpha < 1) {
            // The alpha as a byte, truncated: 0.5 gives 127. The temporaries are released when the
            // try block ends.
            XPixelMap::Paint(target.get(), s.destination.get(), int32_t(alpha * 255));
            if (targetShape)
                XPixelMap::Paint(targetShape.get(), s.shape.get(), int32_t(alpha * 255));
        }
    } catch (...) {
        // The knockout layer goes without being composited.
        if (knockout && top == layer)
            Pop();
        throw;
    }
    if (knockout)
        CloseKnockout();
}

XPixelMapRef XMDrawingContext::PrepareImage(
    XImage* image, XMatrix* m, double alpha, XColorSpace* space, bool oneChannel)
{
    // The target size is the lengths of (a, b) and (c, d), the image's device width and height,
    // capped at 1e9.
    const int32_t tw = int32_t(std::min(std::sqrt(m->a * m->a + m->b * m->b), 1e9));
    const int32_t th = int32_t(std::min(std::sqrt(m->c * m->c + m->d * m->d), 1e9));
    XPixelMap* source = image->GetPixelMap(tw, th);
    if (!source || !source->samples || source->m_Width <= 0 || source->m_Height <= 0)
        return nullptr;
    // The context holds its own reference to the image's map.
    source->Keep();
    XPixelMapRef map(source);
    XColorSpace* gray = GetDeviceGray();
    auto convert = [&](XColorSpace* to) {
        XPixelMapRef copy(new XPixelMap);
        copy->Init(to, map->m_Width, map->m_Height, nullptr);
        copy->m_X = map->m_X;
        copy->m_Y = map->m_Y;
        XPixelMap::ConvertPixelMap(map.get(), copy.get());
        map = std::move(copy);
    };
    if (oneChannel) {
        // A stencil has a single channel, taken from the last (alpha) channel of a multi-channel
        // map.
        if (map->m_Channels != 1) {
            // The stencil is the map's alpha.
            XPixelMapRef alphaMap(new XPixelMap);
            alphaMap->Init(nullptr, map->m_Width, map->m_Height, nullptr);
            const size_t pixels = size_t(map->m_Width) * size_t(map->m_Height);
            for (size_t i = 0; i < pixels; ++i)
                alphaMap->samples[i] = map->samples[i * size_t(map->m_Channels) + size_t(map->m_Channels - 1)];
            map = std::move(alphaMap);
        }
    } else if (map->colorSpace && map->colorSpace != gray && map->colorSpace != space && space) {
        convert(space);
    }
    // A map is reduced only when both dimensions shrink: first by a transform that may also adjust
    // the matrix, otherwise by cached scaling to at least 1 × 1.
    if (tw < map->m_Width && th < map->m_Height) {
        XMatrix fitted = *m;
        XPixelMapRef reduced(XPixelMap::TransformPixelMap(map.get(), &fitted, tw, th, alpha == 1, &Current().scissor));
        if (!reduced) {
            reduced.reset(XPixelMap::ScalePixmapCached(
                map.get(), nullptr, &horizontalCache, &verticalCache, 0, 0, std::max(tw, 1), std::max(th, 1)));
        } else {
            *m = fitted;
        }
        if (reduced)
            map = std::move(reduced);
    }
    // A final conversion to the target space, except that gray is left as it is on RGB or BGR
    // targets.
    if (!oneChannel && map->colorSpace != space && space && map->colorSpace &&
        !(map->colorSpace == gray && (space == GetDeviceRGB() || space == GetDeviceBGR())))
        convert(space);
    // Straight alpha with any translucent pixel is premultiplied, on a copy while the map is still
    // the image's own.
    if (!oneChannel && !map->premultiplied && map->m_Channels > 1) {
        bool translucent = false;
        const size_t pixels = size_t(map->m_Width) * size_t(map->m_Height);
        for (size_t i = 0; i < pixels && !translucent; ++i)
            translucent = map->samples[i * size_t(map->m_Channels) + size_t(map->m_Channels - 1)] < 255;
        if (translucent) {
            if (map.get() == source) {
                XPixelMapRef copy(new XPixelMap(*map));
                map = std::move(copy);
            }
            map->Premultiply();
        }
    }
    return map;
}

void XMDrawingContext::PaintImageInto(XImage* image, const XMatrix* matrix, double alpha, const uint8_t* colour)
{
    if (!image || image->m_Width <= 0 || image->m_Height <= 0 || !XMatrix::IsUsable(matrix))
        return;
    if (!Current().destination || !Current().destination->colorSpace || IsEmpty(Current().scissor))
        return;
    const bool knockout = Current().flags & XBlendKnockout;
    if (knockout)
        OpenKnockout();
    const int32_t layer = top;
    try {
        // A copy, since PrepareImage may fit the matrix to the map it returns.
        XMatrix m = *matrix;
        XPixelMapRef map = PrepareImage(image, &m, alpha, Current().destination->colorSpace, colour != nullptr);
        if (map) {
            // A colour means a stencil, whose coverage is painted in that colour.
            if (colour)
                XPaintImageWithColor(
                    Current().destination.get(), &Current().scissor, Current().shape.get(), map.get(), &m, colour);
            else
                XPaintImage(Current().destination.get(), &Current().scissor, Current().shape.get(), map.get(), &m,
                    ToByte(alpha));
        }
    } catch (...) {
        // The knockout layer goes without being composited.
        if (knockout && top == layer)
            Pop();
        throw;
    }
    if (knockout)
        CloseKnockout();
}

void XMDrawingContext::FillImage(XImage* image, const XMatrix* m, int /*stroke*/, double alpha)
{
    PaintImageInto(image, m, alpha, nullptr);
}

void XMDrawingContext::FillImageMask(
    XImage* image, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha)
{
    uint8_t bytes[33];
    // The alpha goes into the colour's last byte, so the stencil itself is painted at full alpha.
    ColourBytes(colorSpace, colour, alpha, bytes);
    PaintImageInto(image, m, 1, bytes);
}

void XMDrawingContext::ClipImageMask(XImage* image, const XRect* rect, const XMatrix* m)
{
    const XIRect parent = Current().scissor;
    XIRect area = kNothing;
    if (image && image->m_Width > 0 && image->m_Height > 0 && XMatrix::IsUsable(m)) {
        const XRect unit{0, 0, 1, 1};
        XRect box;
        // The image occupies the unit square, so its device box bounds the clip.
        XRect::Transform(&box, m, &unit);
        area = Intersect(PixelRect(box), parent);
        if (rect && !rect->IsInfinite())
            area = Intersect(area, PixelRect(*rect));
    }
    // One state is pushed on every path, matching one PopClip.
    Push();
    if (IsEmpty(area)) {
        Current().scissor = kNothing;
        return;
    }
    MakeMaskLayer(area);
    try {
        XMatrix fitted = *m;
        XPixelMapRef map = PrepareImage(image, &fitted, 1, nullptr, true);
        // The stencil's coverage goes into the mask at full strength.
        if (map)
            XPaintImage(Current().mask.get(), &area, nullptr, map.get(), &fitted, 255);
    } catch (...) {
        Pop();
        throw;
    }
}

void XMDrawingContext::BeginTile(const XRect* area, const XRect* view, const XMatrix* matrix,
    const XMatrix* /*inverse*/, int /*tileMode*/, double xstep, double ystep, int /*flag*/, int /*stroke*/)
{
    const bool knockoutLayer = Current().flags & XBlendKnockout;
    // As with groups, a tile inside a knockout group draws into a knockout layer, which EndTile
    // closes.
    if (knockoutLayer)
        OpenKnockout();
    const bool parentShape = bool(Current().shape);
    XColorSpace* space = Current().destination ? Current().destination->colorSpace : nullptr;
    Push();
    XMState& s = Current();
    s.xStep = xstep;
    s.yStep = ystep;
    s.mask.reset();
    s.flags |= XBlendIsolated;
    // The scissor stays empty until a layer exists, so an unusable tile draws nothing.
    s.scissor = kNothing;
    if (!view || !XMatrix::IsUsable(matrix)) {
        s.destination.reset();
        s.shape.reset();
        return;
    }
    s.tileMatrix = *matrix;
    s.tileArea = area ? *area : *view; // the cell range is counted over the area, in tile space
    XRect box;
    XRect::Transform(&box, matrix, view);
    // The tile layer covers the view's device bounding box.
    const XIRect r = PixelRect(box);
    if (IsEmpty(r)) {
        s.destination.reset();
        s.shape.reset();
        return;
    }
    try {
        s.destination = MakeLayer(space, r);
        s.shape.reset();
        if (parentShape)
            s.shape = MakeLayer(nullptr, r);
    } catch (...) {
        Pop();
        if (knockoutLayer)
            Pop();
        throw;
    }
    s.scissor = r;
}

void XMDrawingContext::EndTile()
{
    if (top == 0)
        return;
    XMState& s = states[top];
    XMState& p = states[top - 1];
    const double sx = s.xStep, sy = s.yStep;
    // A tile is replicated only when it has its own layer, finite positive steps and the parent's
    // channel count.
    const bool own = s.destination && s.destination.get() != p.destination.get();
    if (own && p.destination && std::isfinite(sx) && std::isfinite(sy) && sx > 0 && sy > 0 &&
        s.destination->m_Channels == p.destination->m_Channels) {
        const XRect& a = s.tileArea;
        // The cell indices cover the area: x from 0 to 25 with step 10 gives i = 0 .. 2.
        const double i0 = std::floor(a.x1 / sx), i1 = std::ceil(a.x2 / sx) - 1;
        const double j0 = std::floor(a.y1 / sy), j1 = std::ceil(a.y2 / sy) - 1;
        const double cells = (i1 - i0 + 1) * (j1 - j0 + 1);
        // A NaN count also fails this test; too many cells draw nothing.
        if (!(cells <= double(XLimits::kMaxTileCells))) {
            std::fputs("too many tile cells: the tile is not drawn\n", stderr);
        } else if (cells > 0) {
            XPixelMap* tile = s.destination.get();
            XPixelMap* shape = s.shape && s.shape.get() != p.shape.get() ? s.shape.get() : nullptr;
            const int32_t x0 = tile->m_X, y0 = tile->m_Y;
            const XMatrix& t = s.tileMatrix;
            for (double j = j0; j <= j1; ++j) {
                for (double i = i0; i <= i1; ++i) {
                    const double dx = i * sx, dy = j * sy;
                    // Each cell moves the layer's origin by the step taken through the tile
                    // matrix's linear part.
                    const double ex = dx * t.a + dy * t.c + x0, fy = dx * t.b + dy * t.d + y0;
                    // Offsets of 2^30 or more in magnitude are skipped, keeping the int32_t
                    // conversion in range.
                    if (!(std::fabs(ex) < 1073741824.0) || !(std::fabs(fy) < 1073741824.0))
                        continue;
                    tile->m_X = int32_t(ex);
                    tile->m_Y = int32_t(fy);
                    XIRect scissor = p.scissor; // PaintWithRect narrows it in place
                    XPixelMap::PaintWithRect(tile, p.destination.get(), 255, &scissor);
                    if (shape && p.shape) {
                        shape->m_X = tile->m_X;
                        shape->m_Y = tile->m_Y;
                        scissor = p.scissor;
                        XPixelMap::PaintWithRect(shape, p.shape.get(), 255, &scissor);
                    }
                }
            }
            // The layers get their origins back.
            tile->m_X = x0;
            tile->m_Y = y0;
            if (shape) {
                shape->m_X = x0;
                shape->m_Y = y0;
            }
        }
    }
    Pop();
    // Closes a knockout layer opened by BeginTile.
    if (top > 0 && (Current().flags & XBlendKnockout) && (states[top - 1].flags & XBlendKnockout))
        CloseKnockout();
}

// State saving and the transform calls do nothing here, since every drawing call brings its own
// matrix.
void XMDrawingContext::SaveState() {}
void XMDrawingContext::RestoreState() {}
void XMDrawingContext::EndOpacityMask() {}
void XMDrawingContext::ConcatTransform(const XMatrix*) {}
void XMDrawingContext::SetTransform(const XMatrix*) {}

int XMDrawingContext::AddNamedDestination(const char*, size_t, int, const XPoint*)
{
    // No destinations are recorded.
    return 0;
}

void XMBufferHolderSetBuffer(XMBufferHolder* holder, uint8_t* buffer)
{
    if (holder)
        holder->buffer = buffer;
}

void XMBufferHolderSetCount(XMBufferHolder* holder, int32_t refs)
{
    if (holder)
        holder->refs = refs;
}

void XMBufferHolderRelease(XMBufferHolder* holder)
{
    // The holder and its buffer go once the count drops to 0 or below. The buffer is freed with
    // std::free, so it must come from malloc or its kin.
    if (!holder || --holder->refs > 0)
        return;
    std::free(holder->buffer);
    delete holder;
}
