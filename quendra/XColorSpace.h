#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The kinds of colour space. 3 and 5 are not used.
enum XColorSpaceKind : int32_t {
    XColorSpaceKindBase = 0,
    XColorSpaceKindDeviceRGB = 1,
    XColorSpaceKindDeviceCMYK = 2,
    XColorSpaceKindDeviceBGR = 4,
    XColorSpaceKindICCBased = 6,
    XColorSpaceKindDeviceGray = 7,
};

// A Little CMS profile handle shared between the profile cache and every space or conversion using it: the
// cache dropping its reference never closes a profile under a running conversion.
using XProfileHandle = std::shared_ptr<void>;

// A colour space. Colour values are doubles from 0 to 1, one per component, alpha travelling separately; pixel
// data is 8-bit, each pixel the components followed by one alpha byte. Spaces are reference-counted; the four
// device spaces exist once per process and are compared by pointer.
class XColorSpace {
public:
    XColorSpace(const char* name, int32_t components, int32_t kind);
    XColorSpace(const XColorSpace&) = delete;
    XColorSpace& operator=(const XColorSpace&) = delete;
    virtual ~XColorSpace();

    // Converts one colour into `target`: reads m_Components values from `source`, writes exactly the target's
    // component count into `result`. Non-finite inputs count as 0; results are finite.
    virtual void ConvertColor(const double* source, XColorSpace* target, double* result);
    // Converts `count` pixels into `target`; only DeviceCMYK converts, every other space writes nothing.
    virtual void ConvertPixels(const uint8_t* source, XColorSpace* target, uint8_t* result, size_t count);

    // Stores a copy of `name`; an empty or null text leaves the name null.
    void SetName(const char* name);
    void Keep() { m_Refs.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one deletes the space.
    void Release();

    // Drops the cache's references on every cached profile (called when a document is destroyed). Profiles in
    // use by a space or a running conversion stay open until their last user lets go; the next lookup reloads.
    static void FreeProfileCache();

    char* m_Name = nullptr;
    int32_t m_Components;
    std::atomic<int32_t> m_Refs{1};
    int32_t m_Kind;
};

class XDeviceGrayColorspace final : public XColorSpace {
public:
    XDeviceGrayColorspace();
};

class XDeviceRGBColorspace final : public XColorSpace {
public:
    XDeviceRGBColorspace();
};

class XDeviceBGRColorspace final : public XColorSpace {
public:
    XDeviceBGRColorspace();
};

class XDeviceCMYKColorspace final : public XColorSpace {
public:
    XDeviceCMYKColorspace();
    void ConvertColor(const double* source, XColorSpace* target, double* result) override;
    void ConvertPixels(const uint8_t* source, XColorSpace* target, uint8_t* result, size_t count) override;
};

// A space built from an embedded ICC profile, cached under `key` (the profile part's name). Without a usable
// profile it keeps 3 components (or the profile's count) and converts by the device formulas.
class XICCBasedColorspace final : public XColorSpace {
public:
    XICCBasedColorspace(const char* key, const uint8_t* bytes, size_t length);
    void ConvertColor(const double* source, XColorSpace* target, double* result) override;

    XProfileHandle m_Profile;
};

// The shared device spaces, made on first use and never destroyed.
XColorSpace* GetDeviceGray();
XColorSpace* GetDeviceRGB();
XColorSpace* GetDeviceBGR();
XColorSpace* GetDeviceCMYK();

// Cached profiles, or null: sRGB is built in, gray is made at run time (gamma 2.2, D50), CMYK is the resource
// "USWebCoatedSWOP" with extension "icc".
XProfileHandle GetSRGBProfile();
XProfileHandle GetCMYKProfile();
XProfileHandle GetGrayProfile();
// Reads the resource file and opens it under `key`; null when the resource is missing, unreadable or refused.
XProfileHandle LoadBundleProfile(const char* resource, const char* extension, const char* key);
// DeviceRGB: sRGB; DeviceGray: gray; DeviceCMYK: CMYK; any other space: sRGB.
XProfileHandle ProfileForColorSpace(XColorSpace* space);
// The text of a Little CMS colour-space signature without trailing blanks, or null.
const char* ColorSpaceSignatureName(uint32_t signature);

// Number of profiles opened or made so far (for tests of the cache).
uint64_t ProfileLoadCount();

// Profiles for PDF's CIE-based spaces (ISO 32000-1 §8.6.5), made with Little CMS; null when it refuses the
// values. White points are XYZ; CalRGB's primaries come from /Matrix (its columns are the XYZ of A, B, C).
XProfileHandle MakeCalGrayProfile(const double whitePoint[3], double gamma);
XProfileHandle MakeCalRGBProfile(const double whitePoint[3], const double gamma[3], const double matrix[9]);
XProfileHandle MakeLabProfile(const double whitePoint[3]);
// The profile's bytes (for XICCBasedColorspace); empty when it cannot be saved.
std::vector<uint8_t> SaveProfileBytes(const XProfileHandle& profile);
// Converts `count` pixels of `components` 8-bit samples from `profile` into sRGB (3 bytes a pixel) or, for a
// one-component profile, into gray (1 byte a pixel), through one transform. A Lab profile reads L = byte x
// 100 / 255 and a, b over `labRange` (amin, amax, bmin, bmax). False when the pair cannot be made.
bool ConvertPixelsFromProfile(const XProfileHandle& profile, int components, const uint8_t* source, size_t count,
    uint8_t* result, const double* labRange = nullptr);
