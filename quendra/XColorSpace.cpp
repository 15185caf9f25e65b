/*
 * Converts colours between device and ICC-based spaces, either one colour at a time as doubles or
 * as runs of 8-bit pixels. It uses Little CMS when the library can be loaded and simple device
 * formulas otherwise. Each source kind picks its own path: DeviceCMYK and ICC-based sources go
 * through a profile-to-sRGB or profile-to-gray transform. Every result is then written through
 * WriteFromRGB, so the target gets exactly its own component count. Profiles and transforms share
 * one process-wide cache under a single mutex, keyed by name for profiles and by profile addresses
 * plus formats for transforms. Shared handles keep a profile or transform open while any
 * conversion still holds it, and the free functions at the end build calibrated profiles, save
 * profile bytes and convert whole pixel runs through a one-off transform.
 */
#include "XColorSpace.h"

#include "PlatformLibrary.h"
#include "ResourcePath.h"
#include "XBuffer.h"
#include "XError.h"
#include "XFileStream.h"
#include "XHashMap.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Little CMS's functions, looked up when a colour profile is first needed: a document without ICC colours or
// calibrated spaces never maps the library.
struct LittleCms {
    // Each field takes its type from the library header through decltype, so a pointer found by
    // name is called with exactly the declared signature.
    decltype(&cmsBuildGamma) BuildGamma = nullptr;
    decltype(&cmsChannelsOf) ChannelsOf = nullptr;
    decltype(&cmsCloseProfile) CloseProfile = nullptr;
    decltype(&cmsCreateGrayProfile) CreateGrayProfile = nullptr;
    decltype(&cmsCreateLab4Profile) CreateLab4Profile = nullptr;
    decltype(&cmsCreateRGBProfile) CreateRGBProfile = nullptr;
    decltype(&cmsCreateTransform) CreateTransform = nullptr;
    decltype(&cmsCreate_sRGBProfile) Create_sRGBProfile = nullptr;
    decltype(&cmsD50_xyY) D50_xyY = nullptr;
    decltype(&cmsDeleteTransform) DeleteTransform = nullptr;
    decltype(&cmsDoTransform) DoTransform = nullptr;
    decltype(&cmsFreeToneCurve) FreeToneCurve = nullptr;
    decltype(&cmsGetColorSpace) GetColorSpace = nullptr;
    decltype(&cmsOpenProfileFromMem) OpenProfileFromMem = nullptr;
    decltype(&cmsSaveProfileToMem) SaveProfileToMem = nullptr;
    decltype(&cmsXYZ2xyY) XYZ2xyY = nullptr;
};

// The functions, or null (said once) when the library cannot be loaded: no profile is made then, and callers
// take their path for a profile Little CMS refused. A profile or transform exists only once they are loaded.
const LittleCms* Lcms()
{
    // The lambda runs once, on the first call from any thread, because a function-local static is
    // initialised thread-safely; every later call returns the same pointer or the same null
    // without retrying the load.
    static const LittleCms* const loaded = []() -> const LittleCms* {
        static LittleCms lcms;
        PlatformFunctionFinder finder(PlatformOpenLibrary(VELLUMAX_LCMS2_SONAME));
        // All symbols are looked up first, and one Loaded check after the last lookup decides for
        // all of them at once.
        finder.Find("cmsBuildGamma", lcms.BuildGamma);
        finder.Find("cmsChannelsOf", lcms.ChannelsOf);
        finder.Find("cmsCloseProfile", lcms.CloseProfile);
        finder.Find("cmsCreateGrayProfile", lcms.CreateGrayProfile);
        finder.Find("cmsCreateLab4Profile", lcms.CreateLab4Profile);
        finder.Find("cmsCreateRGBProfile", lcms.CreateRGBProfile);
        finder.Find("cmsCreateTransform", lcms.CreateTransform);
        finder.Find("cmsCreate_sRGBProfile", lcms.Create_sRGBProfile);
        finder.Find("cmsD50_xyY", lcms.D50_xyY);
        finder.Find("cmsDeleteTransform", lcms.DeleteTransform);
        finder.Find("cmsDoTransform", lcms.DoTransform);
        finder.Find("cmsFreeToneCurve", lcms.FreeToneCurve);
        finder.Find("cmsGetColorSpace", lcms.GetColorSpace);
        finder.Find("cmsOpenProfileFromMem", lcms.OpenProfileFromMem);
        finder.Find("cmsSaveProfileToMem", lcms.SaveProfileToMem);
        finder.Find("cmsXYZ2xyY", lcms.XYZ2xyY);
        if (!finder.Loaded("Colour profiles cannot be used: Little CMS (" VELLUMAX_LCMS2_SONAME ") not found\n"))
            return nullptr;
        return &lcms; // the library stays loaded for the life of the process
    }();
    return loaded;
}

// Single-precision gray weights, widened to double as the rest of the library computes them.
constexpr double kGrayR = double(0.3f);
// Widened from float, these weights sum to about 0.99999998 rather than exactly 1, which is why
// gray-to-gray conversion copies the value instead of weighting it.
constexpr double kGrayG = double(0.59f);
constexpr double kGrayB = double(0.11f);

// Most components any colour space may have (ICC allows up to 15 colourants).
constexpr int kMaxComponents = 15;

// Replaces NaN and infinities with 0, which is the rule for every input component the converters
// below read.
double Finite(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// NaN goes to 0 because the negated comparison is true for it; for example -0.2 gives 0, 1.7 gives
// 1 and 0.4 stays 0.4.
double Clamp01(double v)
{
    if (!(v > 0.0)) // NaN included
        return 0.0;
    return v > 1.0 ? 1.0 : v;
}

// One key of the profile cache: the profile and, for ICC spaces, the bytes it was opened from (length and hash),
// so that a same-named profile of another document with other bytes counts as a miss.
struct CacheEntry {
    // The built-in sRGB, gray and CMYK profiles are stored with length and hash 0, so only the ICC
    // constructor ever compares these two fields.
    XProfileHandle profile;
    size_t length = 0;
    uint64_t hash = 0;
};

// A transform shared by every conversion between the same two profiles and formats. Made without Little CMS's
// one-pixel cache, so that threads may run it at the same time; it holds its profiles so that their addresses,
// which key it, cannot be reused by other profiles while it lives.
struct CachedTransform {
    std::shared_ptr<void> transform;
    XProfileHandle in, out;
};

using TransformKey = std::tuple<const void*, uint32_t, const void*, uint32_t>;

// The `loads` counter is atomic and is bumped without taking the mutex.
struct ProfileCache {
    // Guards `entries`, `transforms` and every use of a profile handle that Little CMS may mutate (opening,
    // transform creation).
    std::mutex mutex;
    std::map<std::string, CacheEntry> entries;
    std::map<TransformKey, CachedTransform> transforms;
    std::atomic<uint64_t> loads{0};
};

// Transforms kept at most; beyond it the transform cache starts over (a document with many profiles).
constexpr size_t kMaxCachedTransforms = 64;

ProfileCache& Cache()
{
    // Never destroyed: conversions on other threads may still run while the process exits.
    static ProfileCache* cache = new ProfileCache;
    return *cache;
}

// Wraps a new Little CMS profile in a shared handle whose deleter closes it, and counts it in
// `loads`. A null profile stays null and is not counted.
XProfileHandle Share(cmsHPROFILE profile)
{
    if (!profile)
        return nullptr;
    Cache().loads.fetch_add(1, std::memory_order_relaxed);
    return XProfileHandle(profile, [](void* p) { Lcms()->CloseProfile(p); });
}

// Opens a profile from bytes; prints the failure. The caller holds the cache mutex.
XProfileHandle OpenProfileFromBytes(const uint8_t* bytes, size_t length)
{
    cmsHPROFILE profile = nullptr;
    // Null or empty bytes, a length too large for Little CMS's 32-bit size, or an unloaded library
    // all skip the open and fall through to the failure message.
    if (bytes && length > 0 && length <= UINT32_MAX && Lcms())
        profile = Lcms()->OpenProfileFromMem(bytes, static_cast<cmsUInt32Number>(length));
    if (!profile) {
        std::fputs("Failed to load ICC profile", stderr);
        return nullptr;
    }
    return Share(profile);
}

// The transform between two profiles, made on first use; null when Little CMS cannot pair them. Little CMS reads
// (and caches inside) the profiles while making it, hence the lock; running it needs none.
std::shared_ptr<void> SharedTransform(
    const XProfileHandle& in, cmsUInt32Number inFormat, const XProfileHandle& out, cmsUInt32Number outFormat)
{
    // Lookup and creation happen under one lock, so two threads asking for the same pair build it
    // only once. The returned shared_ptr keeps the transform alive even if the cache is cleared
    // later.
    ProfileCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    TransformKey key{in.get(), inFormat, out.get(), outFormat};
    auto it = cache.transforms.find(key);
    if (it != cache.transforms.end())
        return it->second.transform;
    cmsHTRANSFORM made =
        Lcms()->CreateTransform(in.get(), inFormat, out.get(), outFormat, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (!made)
        return nullptr;
    std::shared_ptr<void> transform(made, [](void* t) { Lcms()->DeleteTransform(t); });
    // At the limit the whole map is emptied rather than one entry evicted: with 64 entries, the
    // 65th new pair clears them and leaves only itself. Transforms still held by callers live on
    // through their own shared_ptr.
    if (cache.transforms.size() >= kMaxCachedTransforms)
        cache.transforms.clear();
    cache.transforms[key] = CachedTransform{transform, in, out};
    return transform;
}

// A null space matches no kind, so callers can test a target without checking it first.
bool IsKind(const XColorSpace* space, int32_t kind)
{
    return space && space->m_Kind == kind;
}

// Writes an RGB colour into `target` by the DeviceRGB rules: exactly the target's component count.
void WriteFromRGB(double r, double g, double b, XColorSpace* target, double* result)
{
    // `result` must have room for the target's component count; a null target writes nothing.
    if (!target)
        return;
    switch (target->m_Kind) {
    case XColorSpaceKindDeviceRGB:
        result[0] = r;
        result[1] = g;
        result[2] = b;
        return;
    case XColorSpaceKindDeviceBGR:
        result[0] = b;
        result[1] = g;
        result[2] = r;
        return;
    // Example: r, g, b = 0.2, 0.5, 0.8 gives 0.3×0.2 + 0.59×0.5 + 0.11×0.8 = 0.443.
    case XColorSpaceKindDeviceGray: result[0] = kGrayR * r + kGrayG * g + kGrayB * b; return;
    case XColorSpaceKindDeviceCMYK: {
        // The shared gray part moves to K. Example: 0.2, 0.5, 0.8 gives c, m, y = 0.8, 0.5, 0.2
        // and k = 0.2, written as 0.6, 0.3, 0, 0.2.
        double c = 1 - r, m = 1 - g, y = 1 - b;
        double k = std::min(c, std::min(m, y));
        result[0] = c - k;
        result[1] = m - k;
        result[2] = y - k;
        result[3] = k;
        return;
    }
    default: break;
    }
    // Not a device space: fill its own component count by the nearest device rule.
    int n = std::clamp(target->m_Components, 0, kMaxComponents);
    if (n == 1) {
        result[0] = kGrayR * r + kGrayG * g + kGrayB * b;
    } else if (n == 3) {
        result[0] = r;
        result[1] = g;
        result[2] = b;
    } else if (n == 4) {
        // A four-component non-device space takes the DeviceCMYK formula by recursing with the
        // shared DeviceCMYK space, which lands in the switch case above.
        XDeviceCMYKColorspace* cmyk = static_cast<XDeviceCMYKColorspace*>(GetDeviceCMYK());
        WriteFromRGB(r, g, b, cmyk, result);
    } else {
        // Two components, or five to fifteen, get all zeros; n is clamped to 0..15, so at most
        // fifteen slots are written.
        std::fill(result, result + n, 0.0);
    }
}

int TargetComponents(const XColorSpace* target)
{
    // Clamped to 0..15 so no loop over the target runs past the 15-slot buffers used here; a null
    // target counts as 0.
    return target ? std::clamp(target->m_Components, 0, kMaxComponents) : 0;
}

void MakeFinite(double* result, int n)
{
    for (int i = 0; i < n; ++i)
        result[i] = Finite(result[i]);
}

// DeviceGray, DeviceRGB and DeviceBGR sources.
void ConvertDeviceColor(int32_t kind, const double* source, XColorSpace* target, double* result)
{
    if (!target)
        return;
    switch (kind) {
    case XColorSpaceKindDeviceGray: {
        double g = Finite(source[0]);
        // Gray to gray is copied so the value stays exact; going through WriteFromRGB would
        // multiply it by weights summing to just under 1.
        if (IsKind(target, XColorSpaceKindDeviceGray))
            result[0] = g;
        else
            WriteFromRGB(g, g, g, target, result);
        break;
    }
    case XColorSpaceKindDeviceBGR:
        // BGR sources hold blue first, so the components are read back to front to pass red,
        // green, blue.
        WriteFromRGB(Finite(source[2]), Finite(source[1]), Finite(source[0]), target, result);
        break;
    default: WriteFromRGB(Finite(source[0]), Finite(source[1]), Finite(source[2]), target, result); break;
    }
    // Runs after every branch over the target's full clamped count, so callers always receive
    // finite values.
    MakeFinite(result, TargetComponents(target));
}

// ICC input scaling for Lab: L is scaled to 0..128 and a, b are clamped to 0..1, as the library always has.
void ScaleLabInput(double* v)
{
    // Example: inputs 0.5, 1.3, NaN become 64, 1, 0.
    v[0] = Clamp01(v[0]) * 128.0;
    v[1] = Clamp01(v[1]);
    v[2] = Clamp01(v[2]);
}

cmsUInt32Number InputFormatFor(cmsColorSpaceSignature space)
{
    // Chooses the Little CMS double-precision input layout from the profile's data space; any
    // space not listed here is read as three RGB doubles.
    switch (space) {
    case cmsSigGrayData:
    case cmsSig1colorData:
    case cmsSigMCH1Data: return TYPE_GRAY_DBL;
    case cmsSigCmykData:
    case cmsSig4colorData:
    case cmsSigMCH4Data: return TYPE_CMYK_DBL;
    case cmsSigLabData: return TYPE_Lab_DBL;
    case cmsSigXYZData: return TYPE_XYZ_DBL;
    default: return TYPE_RGB_DBL;
    }
}

// A byte as Little CMS ink: byte / 255 in single precision, clamped, times 100.
struct InkTable {
    double v[256];
    InkTable()
    {
        // Built once so the pixel loop does one lookup per sample instead of a division: byte 0
        // gives 0, 128 about 50.196, 255 gives 100.
        for (int i = 0; i < 256; ++i)
            v[i] = double(std::clamp(float(i) / 255.0f, 0.0f, 1.0f)) * 100.0;
    }
};

const InkTable& Inks()
{
    static const InkTable table;
    return table;
}

uint8_t ToByte(double v)
{
    // Truncates rather than rounds: 0.5 gives 127.5, stored as 127; 1.0 gives 255; NaN and
    // negatives give 0.
    return static_cast<uint8_t>(static_cast<int>(Clamp01(v) * 255));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------

XColorSpace::XColorSpace(const char* name, int32_t components, int32_t kind) : m_Components(components), m_Kind(kind)
{
    // m_Name is already null from its member initialiser, so SetName's delete[] does nothing on
    // this first call.
    SetName(name);
}

XColorSpace::~XColorSpace()
{
    delete[] m_Name;
}

void XColorSpace::SetName(const char* name)
{
    // Frees the previous copy first, so a second SetName replaces the name without leaking the old
    // one.
    delete[] m_Name;
    m_Name = nullptr;
    if (name && *name) {
        size_t n = std::strlen(name);
        m_Name = new char[n + 1];
        std::memcpy(m_Name, name, n + 1);
    }
}

void XColorSpace::Release()
{
    // fetch_sub returns the count before the decrement, so only the thread that takes it from 1 to
    // 0 deletes. acq_rel makes every other holder's writes visible before the delete.
    if (m_Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void XColorSpace::ConvertColor(const double* source, XColorSpace* target, double* result)
{
    // The three device kinds convert directly. DeviceCMYK and ICC-based spaces override this
    // method, so only other kinds reach the generic path below.
    if (m_Kind == XColorSpaceKindDeviceGray || m_Kind == XColorSpaceKindDeviceRGB ||
        m_Kind == XColorSpaceKindDeviceBGR) {
        ConvertDeviceColor(m_Kind, source, target, result);
        return;
    }
    // Any other space: exactly its own components, as gray when it has one, else as red, green and blue.
    const int n = std::clamp(m_Components, 0, kMaxComponents);
    // One slot larger than the maximum and zero-filled, so a two-component space read as RGB sees
    // 0 for blue, and a zero-component space reads all zeros.
    double in[kMaxComponents + 1] = {};
    std::copy(source, source + n, in);
    ConvertDeviceColor(n == 1 ? XColorSpaceKindDeviceGray : XColorSpaceKindDeviceRGB, in, target, result);
}

void XColorSpace::ConvertPixels(const uint8_t*, XColorSpace*, uint8_t*, size_t) {}

void XColorSpace::FreeProfileCache()
{
    // Declared outside the locked block, so these maps are destroyed at function exit, after the
    // lock_guard has released the mutex.
    std::map<std::string, CacheEntry> dropped;
    std::map<TransformKey, CachedTransform> droppedTransforms;
    {
        std::lock_guard<std::mutex> lock(Cache().mutex);
        dropped.swap(Cache().entries);
        droppedTransforms.swap(Cache().transforms);
    }
    // The dropped maps close the transforms and profiles nobody else holds, outside the lock.
}

// Each device subclass only fixes the name, component count and kind; its conversion comes from
// the kind checks in the shared code.
XDeviceGrayColorspace::XDeviceGrayColorspace() : XColorSpace("DeviceGray", 1, XColorSpaceKindDeviceGray) {}
XDeviceRGBColorspace::XDeviceRGBColorspace() : XColorSpace("DeviceRGB", 3, XColorSpaceKindDeviceRGB) {}
XDeviceBGRColorspace::XDeviceBGRColorspace() : XColorSpace("DeviceBGR", 3, XColorSpaceKindDeviceBGR) {}
XDeviceCMYKColorspace::XDeviceCMYKColorspace() : XColorSpace("DeviceCMYK", 4, XColorSpaceKindDeviceCMYK) {}

XColorSpace* GetDeviceGray()
{
    // Made once, thread-safely. ProfileForColorSpace recognises DeviceGray by identity with this
    // pointer.
    static XColorSpace* space = new XDeviceGrayColorspace;
    return space;
}

XColorSpace* GetDeviceRGB()
{
    static XColorSpace* space = new XDeviceRGBColorspace;
    return space;
}

XColorSpace* GetDeviceBGR()
{
    static XColorSpace* space = new XDeviceBGRColorspace;
    return space;
}

XColorSpace* GetDeviceCMYK()
{
    static XColorSpace* space = new XDeviceCMYKColorspace;
    return space;
}

// ---------------------------------------------------------------------------------------------------------------
// DeviceCMYK

void XDeviceCMYKColorspace::ConvertColor(const double* source, XColorSpace* target, double* result)
{
    if (!target)
        return;
    double c = Finite(source[0]), m = Finite(source[1]), y = Finite(source[2]), k = Finite(source[3]);
    int n = TargetComponents(target);
    // CMYK to CMYK copies the four finite values without clamping, so an ink of 1.4 passes through
    // unchanged.
    if (IsKind(target, XColorSpaceKindDeviceCMYK)) {
        result[0] = c;
        result[1] = m;
        result[2] = y;
        result[3] = k;
        return;
    }
    bool toGray = IsKind(target, XColorSpaceKindDeviceGray);
    XProfileHandle cmykProfile = GetCMYKProfile();
    XProfileHandle outProfile;
    // The output profile is requested only when the CMYK resource opened, so a missing CMYK file
    // never builds the gray or sRGB profile here.
    if (cmykProfile)
        outProfile = toGray ? GetGrayProfile() : GetSRGBProfile();
    if (cmykProfile && outProfile) {
        // The double CMYK layout takes ink percentages, so each value is clamped to 0..1 and
        // multiplied by 100; for example 0.25 becomes 25.
        double ink[4] = {Clamp01(c) * 100, Clamp01(m) * 100, Clamp01(y) * 100, Clamp01(k) * 100};
        auto xf = SharedTransform(cmykProfile, TYPE_CMYK_DBL, outProfile, toGray ? TYPE_GRAY_DBL : TYPE_RGB_DBL);
        if (xf) {
            // Sized for RGB; the gray transform fills only out[0].
            double out[3] = {0, 0, 0};
            Lcms()->DoTransform(xf.get(), ink, out, 1);
            if (toGray)
                result[0] = Clamp01(out[0]);
            else
                WriteFromRGB(Clamp01(out[0]), Clamp01(out[1]), Clamp01(out[2]), target, result);
            MakeFinite(result, n);
            return;
        }
    }
    // Fallback when there are no profiles or no transform. Example: c = 0.5, k = 0.3 gives red 1 −
    // min(1, 0.8) = 0.2, and gray for c, m, y, k = 0.5, 0, 0, 0.3 is 1 − (0.15 + 0.3) = 0.55.
    if (toGray) {
        result[0] = 1 - std::min(1.0, kGrayR * c + kGrayG * m + kGrayB * y + k);
    } else {
        WriteFromRGB(1 - std::min(1.0, c + k), 1 - std::min(1.0, m + k), 1 - std::min(1.0, y + k), target, result);
    }
    MakeFinite(result, n);
}

void XDeviceCMYKColorspace::ConvertPixels(const uint8_t* source, XColorSpace* target, uint8_t* result, size_t count)
{
    // Only DeviceRGB and DeviceGray targets are handled; for any other target, DeviceBGR included,
    // nothing is written.
    bool toRGB = IsKind(target, XColorSpaceKindDeviceRGB);
    bool toGray = IsKind(target, XColorSpaceKindDeviceGray);
    if (!toRGB && !toGray)
        return;
    XProfileHandle cmykProfile = GetCMYKProfile();
    XProfileHandle outProfile;
    if (cmykProfile)
        outProfile = toGray ? GetGrayProfile() : GetSRGBProfile();
    std::shared_ptr<void> xf;
    if (cmykProfile && outProfile)
        xf = SharedTransform(cmykProfile, TYPE_CMYK_DBL, outProfile, toGray ? TYPE_GRAY_DBL : TYPE_RGB_DBL);

    // Source pixels are 5 bytes (C, M, Y, K, alpha). Output pixels are gray plus alpha (2 bytes)
    // or R, G, B plus alpha (4 bytes).
    const int outChannels = toGray ? 2 : 4;
    if (!xf) {
        if (toGray)
            return; // without both profiles nothing is written
        // Example: c = 100, k = 200 gives red 255 − min(255, 300) = 0. The byte sums are computed
        // in int after promotion, so they cannot wrap.
        for (size_t i = 0; i < count; ++i, source += 5, result += 4) {
            result[0] = uint8_t(255 - std::min(255, source[0] + source[3]));
            result[1] = uint8_t(255 - std::min(255, source[1] + source[3]));
            result[2] = uint8_t(255 - std::min(255, source[2] + source[3]));
            result[3] = source[4];
        }
        return;
    }

    // One transform for the whole run, fed in blocks so the double buffers stay small.
    constexpr size_t kBlock = 4096;
    const double* ink = Inks().v;
    const int outComponents = outChannels - 1;
    // The buffers hold one block, or the whole run if it is shorter; the gray pass uses only a
    // third of `out`.
    std::vector<double> in(std::min(count, kBlock) * 4), out(std::min(count, kBlock) * 3);
    for (size_t done = 0; done < count;) {
        // Example: a count of 10000 runs as blocks of 4096, 4096 and 1808, each one DoTransform
        // call whose count fits in 32 bits.
        size_t n = std::min(kBlock, count - done);
        const uint8_t* s = source + done * 5;
        for (size_t i = 0; i < n; ++i, s += 5) {
            in[i * 4 + 0] = ink[s[0]];
            in[i * 4 + 1] = ink[s[1]];
            in[i * 4 + 2] = ink[s[2]];
            in[i * 4 + 3] = ink[s[3]];
        }
        Lcms()->DoTransform(xf.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(n));
        // Rewinds to the block's first source pixel to copy each alpha byte across, since the
        // transform saw only the four inks.
        s = source + done * 5;
        uint8_t* r = result + done * outChannels;
        const double* o = out.data();
        for (size_t i = 0; i < n; ++i, s += 5, r += outChannels, o += outComponents) {
            for (int k = 0; k < outComponents; ++k)
                r[k] = ToByte(o[k]);
            r[outComponents] = s[4];
        }
        done += n;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// ICC-based spaces

XICCBasedColorspace::XICCBasedColorspace(const char* key, const uint8_t* bytes, size_t length)
    : XColorSpace(nullptr, 3, XColorSpaceKindICCBased)
{
    ProfileCache& cache = Cache();
    // Computed before taking the lock; null bytes hash as 0.
    uint64_t hash = bytes ? XHashBytes(bytes, length) : 0;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        std::string k = key ? key : "";
        // A null key neither looks up nor stores: the profile is opened from the bytes every time
        // and held only by this space.
        auto it = key ? cache.entries.find(k) : cache.entries.end();
        // A hit needs the same name, length and hash, so different bytes under a reused part name
        // are reopened and replace the entry.
        if (it != cache.entries.end() && it->second.profile && it->second.length == length && it->second.hash == hash) {
            m_Profile = it->second.profile;
        } else {
            m_Profile = OpenProfileFromBytes(bytes, length);
            if (m_Profile && key)
                cache.entries[k] = CacheEntry{m_Profile, length, hash};
        }
        if (m_Profile) {
            // The profile's data space sets the component count, clamped to 1..15: a CMYK profile
            // gives 4 and a gray one gives 1. Without a profile the constructor's 3 stays.
            cmsUInt32Number channels = Lcms()->ChannelsOf(Lcms()->GetColorSpace(m_Profile.get()));
            m_Components = std::clamp<int32_t>(static_cast<int32_t>(channels), 1, kMaxComponents);
        }
    }
}

void XICCBasedColorspace::ConvertColor(const double* source, XColorSpace* target, double* result)
{
    if (!target)
        return;
    // Clamped with a floor of 1, unlike the base class, so at least one input is always read.
    const int n = std::clamp(m_Components, 1, kMaxComponents);
    double in[kMaxComponents + 1] = {};
    for (int i = 0; i < n; ++i)
        in[i] = Finite(source[i]);

    if (m_Profile) {
        XProfileHandle srgb = GetSRGBProfile();
        if (srgb) {
            // Space and format are looked up on every call; the transform itself comes from the
            // shared cache.
            cmsColorSpaceSignature space = Lcms()->GetColorSpace(m_Profile.get());
            cmsUInt32Number format = InputFormatFor(space);
            double scaled[kMaxComponents + 1] = {};
            // Copies all 16 slots, so components beyond n stay 0 in the scaled input.
            std::copy(in, in + kMaxComponents + 1, scaled);
            // Scaling follows the layout: CMYK goes to percent (0.3 becomes 30), Lab goes through
            // ScaleLabInput, and every other layout is clamped to 0..1.
            if (format == TYPE_CMYK_DBL) {
                for (int i = 0; i < 4; ++i)
                    scaled[i] = Clamp01(scaled[i]) * 100.0;
            } else if (format == TYPE_Lab_DBL) {
                ScaleLabInput(scaled);
            } else {
                for (int i = 0; i < n; ++i)
                    scaled[i] = Clamp01(scaled[i]);
            }
            auto xf = SharedTransform(m_Profile, format, srgb, TYPE_RGB_DBL);
            if (xf) {
                double out[3] = {0, 0, 0};
                Lcms()->DoTransform(xf.get(), scaled, out, 1);
                // Every ICC result passes through sRGB, so a gray target gets the weighted gray of
                // the sRGB colour, not the profile's own gray.
                WriteFromRGB(Clamp01(out[0]), Clamp01(out[1]), Clamp01(out[2]), target, result);
                MakeFinite(result, TargetComponents(target));
                return;
            }
        }
    }
    // No profile or no transform: a one-component space converts as DeviceGray, any other as DeviceRGB from its
    // first three components (missing ones count as 0).
    ConvertDeviceColor(n == 1 ? XColorSpaceKindDeviceGray : XColorSpaceKindDeviceRGB, in, target, result);
}

// ---------------------------------------------------------------------------------------------------------------
// Profiles

namespace {

XProfileHandle CachedProfile(const char* key, XProfileHandle (*make)())
{
    // The factory runs under the cache mutex, so concurrent first calls build one profile. A
    // factory that returns null stores nothing, so the next call tries again.
    ProfileCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.entries.find(key);
    if (it != cache.entries.end() && it->second.profile)
        return it->second.profile;
    XProfileHandle profile = make();
    if (profile)
        cache.entries[key] = CacheEntry{profile, 0, 0};
    return profile;
}

// Reads a resource profile through a file stream (size by seeking to the end, then one ReadAll); the caller
// holds the cache mutex. A missing or unreadable file is no profile.
XProfileHandle ReadBundleProfile(const char* resource, const char* extension)
{
    // Null names become empty strings; a missing path means no such resource.
    auto path = ResourcePath(resource ? resource : "", extension ? extension : "");
    if (!path)
        return nullptr;
    try {
        XFileStream stream(*path);
        int64_t start = stream.Tell();
        // Seeking to the end returns the file size; the stream then goes back to where it started
        // so ReadAll reads the whole file.
        int64_t size = stream.Seek(0, 2);
        if (size <= 0 || stream.Seek(start, 0) < 0)
            return nullptr;
        // The buffer is released through its own Release when this scope ends, whether or not the
        // profile opens.
        std::unique_ptr<XBuffer, void (*)(XBuffer*)> bytes(stream.ReadAll(size), [](XBuffer* b) { b->Release(); });
        if (!bytes)
            return nullptr;
        uint8_t* data = nullptr;
        size_t length = bytes->Storage(&data);
        return OpenProfileFromBytes(data, length);
    } catch (const XError&) {
        return nullptr;
    }
}

} // namespace

XProfileHandle GetSRGBProfile()
{
    // Null when Little CMS is absent, and also when the built-in constructor fails; in both cases
    // no cache entry is made.
    return CachedProfile("XSRGB", [] { return Lcms() ? Share(Lcms()->Create_sRGBProfile()) : XProfileHandle(); });
}

XProfileHandle GetCMYKProfile()
{
    return CachedProfile("XCMYK", [] { return ReadBundleProfile("USWebCoatedSWOP", "icc"); });
}

XProfileHandle GetGrayProfile()
{
    return CachedProfile("XGRAY", [] {
        if (!Lcms())
            return XProfileHandle();
        // The curve is freed right after CreateGrayProfile, whether or not the profile was made.
        cmsToneCurve* curve = Lcms()->BuildGamma(nullptr, 2.2);
        if (!curve)
            return XProfileHandle();
        cmsHPROFILE profile = Lcms()->CreateGrayProfile(Lcms()->D50_xyY(), curve);
        Lcms()->FreeToneCurve(curve);
        return Share(profile);
    });
}

XProfileHandle LoadBundleProfile(const char* resource, const char* extension, const char* key)
{
    ProfileCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Unlike CachedProfile, this always reads the file and overwrites any entry under `key`,
    // counting one more load on each call.
    XProfileHandle profile = ReadBundleProfile(resource, extension);
    if (profile && key)
        cache.entries[key] = CacheEntry{profile, 0, 0};
    return profile;
}

XProfileHandle ProfileForColorSpace(XColorSpace* space)
{
    // Matching is by pointer against the shared device spaces, so a separately constructed
    // DeviceGray object falls through to sRGB.
    if (space == GetDeviceGray())
        return GetGrayProfile();
    if (space == GetDeviceCMYK())
        return GetCMYKProfile();
    return GetSRGBProfile();
}

const char* ColorSpaceSignatureName(uint32_t signature)
{
    static const struct {
        uint32_t sig;
        const char* name;
    } kNames[] = {
        {cmsSigGrayData, "GRAY"},
        {cmsSigRgbData, "RGB"},
        {cmsSigCmyData, "CMY"},
        {cmsSigCmykData, "CMYK"},
        {cmsSigLabData, "Lab"},
        {cmsSigLuvData, "Luv"},
        {cmsSigLuvKData, "LuvK"},
        {cmsSigXYZData, "XYZ"},
        {cmsSigYCbCrData, "YCbr"},
        {cmsSigYxyData, "Yxy"},
        {cmsSigHlsData, "HLS"},
        {cmsSigHsvData, "HSV"},
        {cmsSigNamedData, "nmcl"},
        {cmsSig1colorData, "1CLR"},
        {cmsSig2colorData, "2CLR"},
        {cmsSig3colorData, "3CLR"},
        {cmsSig4colorData, "4CLR"},
        {cmsSig5colorData, "5CLR"},
        {cmsSig6colorData, "6CLR"},
        {cmsSig7colorData, "7CLR"},
        {cmsSig8colorData, "8CLR"},
        {cmsSig9colorData, "9CLR"},
        {cmsSig10colorData, "ACLR"},
        {cmsSig11colorData, "BCLR"},
        {cmsSig12colorData, "CCLR"},
        {cmsSig13colorData, "DCLR"},
        {cmsSig14colorData, "ECLR"},
        {cmsSig15colorData, "FCLR"},
        {cmsSigMCH1Data, "MCH1"},
        {cmsSigMCH2Data, "MCH2"},
        {cmsSigMCH3Data, "MCH3"},
        {cmsSigMCH4Data, "MCH4"},
        {cmsSigMCH5Data, "MCH5"},
        {cmsSigMCH6Data, "MCH6"},
        {cmsSigMCH7Data, "MCH7"},
        {cmsSigMCH8Data, "MCH8"},
        {cmsSigMCH9Data, "MCH9"},
        {cmsSigMCHAData, "MCHA"},
        {cmsSigMCHBData, "MCHB"},
        {cmsSigMCHCData, "MCHC"},
        {cmsSigMCHDData, "MCHD"},
        {cmsSigMCHEData, "MCHE"},
        {cmsSigMCHFData, "MCHF"},
    };
    // A linear scan over the table; an unlisted signature returns null.
    for (const auto& entry : kNames) {
        if (entry.sig == signature)
            return entry.name;
    }
    return nullptr;
}

uint64_t ProfileLoadCount()
{
    return Cache().loads.load(std::memory_order_relaxed);
}

namespace {

// Like Share, but the profile is not counted in ProfileLoadCount and is never cached: calibrated
// profiles belong to the caller alone.
XProfileHandle Owned(cmsHPROFILE profile)
{
    if (!profile)
        return nullptr;
    return XProfileHandle(profile, [](void* p) { Lcms()->CloseProfile(p); });
}

// False also when Little CMS cannot be had: every calibrated profile starts here.
bool WhiteToxyY(const double whitePoint[3], cmsCIExyY* white)
{
    cmsCIEXYZ xyz{whitePoint[0], whitePoint[1], whitePoint[2]};
    // All three XYZ values must be positive with a finite sum: (0.95, 1, 1.09) passes, while (1,
    // 0, 1) or any NaN fails before Little CMS is touched.
    if (!(xyz.X > 0) || !(xyz.Y > 0) || !(xyz.Z > 0) || !std::isfinite(xyz.X + xyz.Y + xyz.Z) || !Lcms())
        return false;
    Lcms()->XYZ2xyY(white, &xyz);
    return true;
}

cmsToneCurve* GammaCurve(double gamma)
{
    // Gammas that are non-finite or outside (0, 100) become 1.0, a linear curve, so 0 and 250 both
    // give 1.0. Callers reach this only after WhiteToxyY succeeded, which required the library.
    return Lcms()->BuildGamma(nullptr, std::isfinite(gamma) && gamma > 0 && gamma < 100 ? gamma : 1.0);
}

} // namespace

XProfileHandle MakeCalGrayProfile(const double whitePoint[3], double gamma)
{
    cmsCIExyY white;
    if (!WhiteToxyY(whitePoint, &white))
        return nullptr;
    cmsToneCurve* curve = GammaCurve(gamma);
    if (!curve)
        return nullptr;
    // The curve is freed after the create call on both its success and its failure.
    XProfileHandle profile = Owned(Lcms()->CreateGrayProfile(&white, curve));
    Lcms()->FreeToneCurve(curve);
    return profile;
}

XProfileHandle MakeCalRGBProfile(const double whitePoint[3], const double gamma[3], const double matrix[9])
{
    cmsCIExyY white;
    if (!WhiteToxyY(whitePoint, &white))
        return nullptr;
    cmsCIExyYTRIPLE primaries;
    cmsCIExyY* targets[3] = {&primaries.Red, &primaries.Green, &primaries.Blue};
    for (int i = 0; i < 3; ++i) {
        // Each consecutive triple of `matrix` is one primary's XYZ, turned into chromaticity. A
        // zero sum is refused because chromaticity divides by X + Y + Z.
        cmsCIEXYZ xyz{matrix[3 * i], matrix[3 * i + 1], matrix[3 * i + 2]};
        double sum = xyz.X + xyz.Y + xyz.Z;
        if (!std::isfinite(sum) || sum == 0)
            return nullptr;
        Lcms()->XYZ2xyY(targets[i], &xyz);
    }
    // All three curves are built before any check, so the loop below frees whichever exist,
    // whether or not the profile was made.
    cmsToneCurve* curves[3] = {GammaCurve(gamma[0]), GammaCurve(gamma[1]), GammaCurve(gamma[2])};
    XProfileHandle profile;
    if (curves[0] && curves[1] && curves[2])
        profile = Owned(Lcms()->CreateRGBProfile(&white, &primaries, curves));
    for (cmsToneCurve* curve : curves) {
        if (curve)
            Lcms()->FreeToneCurve(curve);
    }
    return profile;
}

XProfileHandle MakeLabProfile(const double whitePoint[3])
{
    cmsCIExyY white;
    if (!WhiteToxyY(whitePoint, &white))
        return nullptr;
    return Owned(Lcms()->CreateLab4Profile(&white));
}

std::vector<uint8_t> SaveProfileBytes(const XProfileHandle& profile)
{
    std::vector<uint8_t> bytes;
    cmsUInt32Number size = 0;
    // Saves in two passes: the first call with a null buffer only reports the size, and the second
    // fills the vector. Any failure returns an empty vector.
    if (!profile || !Lcms()->SaveProfileToMem(profile.get(), nullptr, &size) || size == 0)
        return bytes;
    bytes.resize(size);
    if (!Lcms()->SaveProfileToMem(profile.get(), bytes.data(), &size))
        bytes.clear();
    return bytes;
}

bool ConvertPixelsFromProfile(const XProfileHandle& profile, int components, const uint8_t* source, size_t count,
    uint8_t* result, const double* labRange)
{
    if (!profile)
        return false;
    cmsColorSpaceSignature space = Lcms()->GetColorSpace(profile.get());
    // The profile's channel count must equal `components`, so 4-byte pixels against an RGB profile
    // are refused before any transform is built.
    if (static_cast<int>(Lcms()->ChannelsOf(space)) != components)
        return false;
    const bool lab = space == cmsSigLabData;
    cmsUInt32Number inFormat;
    if (lab)
        inFormat = TYPE_Lab_DBL;
    else if (components == 1)
        inFormat = TYPE_GRAY_8;
    else if (components == 3)
        inFormat = space == cmsSigRgbData ? TYPE_RGB_8 : (COLORSPACE_SH(PT_ANY) | CHANNELS_SH(3) | BYTES_SH(1));
    else if (components == 4)
        inFormat = TYPE_CMYK_8;
    else
        inFormat = COLORSPACE_SH(PT_ANY) | CHANNELS_SH(static_cast<cmsUInt32Number>(components)) | BYTES_SH(1);
    const bool toGray = components == 1;
    XProfileHandle out = toGray ? GetGrayProfile() : GetSRGBProfile();
    if (!out)
        return false;
    // Made for this call only and deleted at the end, not taken from the shared transform cache.
    cmsHTRANSFORM transform = Lcms()->CreateTransform(
        profile.get(), inFormat, out.get(), toGray ? TYPE_GRAY_8 : TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (!transform)
        return false;
    const size_t outStep = toGray ? 1 : 3;
    if (!lab) {
        // cmsDoTransform counts in 32 bits.
        constexpr size_t kChunk = 1u << 20;
        for (size_t done = 0; done < count; done += kChunk) {
            size_t n = std::min(kChunk, count - done);
            Lcms()->DoTransform(transform, source + done * static_cast<size_t>(components), result + done * outStep,
                static_cast<cmsUInt32Number>(n));
        }
    } else {
        // Without `labRange`, a and b each span −100..100.
        const double amin = labRange ? labRange[0] : -100, amax = labRange ? labRange[1] : 100;
        const double bmin = labRange ? labRange[2] : -100, bmax = labRange ? labRange[3] : 100;
        constexpr size_t kChunk = 4096;
        std::vector<double> lab3(kChunk * 3);
        for (size_t done = 0; done < count; done += kChunk) {
            size_t n = std::min(kChunk, count - done);
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* s = source + (done + i) * 3;
                // Bytes map linearly: with the default range, bytes (255, 0, 128) give L 100, a
                // −100 and b about 0.39.
                lab3[3 * i] = s[0] * 100.0 / 255.0;
                lab3[3 * i + 1] = amin + s[1] * (amax - amin) / 255.0;
                lab3[3 * i + 2] = bmin + s[2] * (bmax - bmin) / 255.0;
            }
            Lcms()->DoTransform(transform, lab3.data(), result + done * outStep, static_cast<cmsUInt32Number>(n));
        }
    }
    // Reached only after every chunk has run; the early returns above happen before the transform
    // exists.
    Lcms()->DeleteTransform(transform);
    return true;
}
