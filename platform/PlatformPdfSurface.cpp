/*
 * Decides once per process which of the deflate and numbers flags in PlatformStandIns to switch
 * on, before the first PDF stream surface is made through cairo. PlatformStandInsForReleases sets
 * them from the cairo, zlib and glibc releases, PlatformStandInsWithSetting lets the variable
 * named by kPlatformStandInsVariable narrow them, and SwitchOn applies the result only once
 * PlatformFindCairoCode succeeds. PlatformActiveStandIns reports what is actually on.
 */
#include "PlatformPdfSurface.h"

#include "PlatformCairoCalls.h"
#include "PlatformDeflate.h"
#include "PlatformNumberFormat.h"

#include <gnu/libc-version.h>
#include <zlib.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct Release {
    unsigned major = 0;
    unsigned minor = 0;
};

// "MAJOR.MINOR" followed by nothing or by ".PATCH..." (zlib writes "1.2.13", glibc "2.36", cairo "1.16.0").
bool ReadRelease(const char* text, Release& release)
{
    if (!text)
        return false;
    const char* end = text + std::strlen(text);
    // from_chars takes no sign or space: "1.2.13" gives major 1, then minor 2 stopping at ".", so
    // it is read; "2" with no dot, or "1.16rc", is not.
    auto [afterMajor, majorError] = std::from_chars(text, end, release.major);
    if (majorError != std::errc{} || afterMajor == end || *afterMajor != '.')
        return false;
    auto [afterMinor, minorError] = std::from_chars(afterMajor + 1, end, release.minor);
    return minorError == std::errc{} && (afterMinor == end || *afterMinor == '.');
}

bool Is(const Release& release, unsigned major, unsigned minor)
{
    return release.major == major && release.minor == minor;
}

void SwitchOn(const PlatformCairoCalls& cairo)
{
    const PlatformStandIns fit =
        PlatformStandInsForReleases(cairo.versionString(), zlibVersion(), gnu_get_libc_version());
    const PlatformStandIns wanted = PlatformStandInsWithSetting(fit, std::getenv(kPlatformStandInsVariable));
    if (!PlatformFindCairoCode())
        return; // no libcairo in sight: nothing can be confined to it
    // Switched on after the range is published: whoever sees a stand-in on also sees where cairo's code is.
    if (wanted.deflate)
        PlatformSwitchOnDeflateStandIn();
    if (wanted.numbers)
        PlatformSwitchOnNumberStandIn();
}

} // namespace

PlatformStandIns PlatformStandInsForReleases(const char* cairo, const char* zlib, const char* glibc)
{
    Release c, z, g;
    const bool cairo116 = ReadRelease(cairo, c) && Is(c, 1, 16);
    PlatformStandIns fit;
    // Both flags need cairo 1.16: with cairo "1.16.0" and zlib "1.3" deflate stays false, and an
    // unreadable release also gives false.
    fit.deflate = cairo116 && ReadRelease(zlib, z) && Is(z, 1, 2);
    fit.numbers = cairo116 && ReadRelease(glibc, g) && Is(g, 2, 36);
    return fit;
}

PlatformStandIns PlatformStandInsWithSetting(PlatformStandIns fit, const char* setting)
{
    // The setting can only turn flags off: null, empty or "on" keeps fit, and any unknown text
    // clears both.
    if (!setting || !*setting || std::strcmp(setting, "on") == 0)
        return fit;
    if (std::strcmp(setting, "deflate-off") == 0)
        fit.deflate = false;
    else if (std::strcmp(setting, "numbers-off") == 0)
        fit.numbers = false;
    else
        fit = PlatformStandIns{};
    return fit;
}

PlatformStandIns PlatformActiveStandIns()
{
    PlatformStandIns active;
    active.deflate = PlatformDeflateStandInIsOn();
    active.numbers = PlatformNumberStandInIsOn();
    return active;
}

cairo_surface_t* PlatformCreatePdfStreamSurface(
    cairo_write_func_t write, void* closure, double widthPoints, double heightPoints)
{
    const PlatformCairoCalls* cairo = PlatformCairo();
    if (cairo == nullptr)
        return nullptr;
    // SwitchOn runs at most once, even across threads; if it returned early, later calls never
    // retry it.
    static std::once_flag once;
    std::call_once(once, SwitchOn, *cairo);
    return cairo->pdfSurfaceCreateForStream(write, closure, widthPoints, heightPoints);
}
