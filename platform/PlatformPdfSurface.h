#pragma once

#include "PlatformCairoCode.h"

#include <cairo.h>

// Every cairo PDF surface of the program is made here, on a stream. Making the first one switches on, once
// and for the whole process, the two stand-ins that speed up cairo's PDF writer:
// - the deflate stand-in (PlatformDeflate.h): the program defines zlib's deflateInit_, deflate and deflateEnd,
//   and gathers the streams that cairo opens, to compress each in one call by libdeflate;
// - the number stand-in (PlatformNumberFormat.h): the program defines glibc's __snprintf_chk, and writes
//   cairo's numbers in its five formats by std::to_chars, with glibc's characters.
// Both act only on calls made from libcairo's own code (PlatformInsideCairo, on the caller's return address):
// every other caller of zlib and snprintf in the process reaches the libraries as if the definitions were
// not there. And both act only with the library releases they were measured and checked on
// (PlatformStandInsForReleases); with any other release the libraries do all the work.
//
// The environment variable VELLUMAX_CAIRO_STANDINS, read when the first surface is made, turns them off for
// diagnosing: "off" both, "deflate-off" the deflate stand-in, "numbers-off" the number stand-in; unset,
// empty or "on" leaves them to the release check; any other value turns both off.
//
// The sanitized build leaves out the four symbol definitions only (AddressSanitizer has its own ideas about
// library functions): the code behind them is there, and tests call it directly.

#if defined(__SANITIZE_ADDRESS__)
#define VELLUMAX_STANDIN_SYMBOLS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLUMAX_STANDIN_SYMBOLS 0
#endif
#endif
#ifndef VELLUMAX_STANDIN_SYMBOLS
#define VELLUMAX_STANDIN_SYMBOLS 1
#endif

// Whether this build defines deflateInit_, deflate, deflateEnd and __snprintf_chk.
inline constexpr bool kPlatformStandInSymbols = VELLUMAX_STANDIN_SYMBOLS != 0;

inline constexpr char kPlatformStandInsVariable[] = "VELLUMAX_CAIRO_STANDINS";

struct PlatformStandIns {
    bool deflate = false;
    bool numbers = false;
    bool operator==(const PlatformStandIns&) const = default;
};

// A cairo PDF surface that writes through `write` (cairo_pdf_surface_create_for_stream, found through
// PlatformCairoCalls.h); the first call in the process switches the stand-ins on as described above. Null only
// when libcairo cannot be loaded (never in a program that links it); else cairo's error surface on failure.
cairo_surface_t* PlatformCreatePdfStreamSurface(
    cairo_write_func_t write, void* closure, double widthPoints, double heightPoints);

// Which stand-ins fit these releases of cairo (cairo_version_string), zlib (zlibVersion) and glibc
// (gnu_get_libc_version): the deflate stand-in with cairo 1.16 and zlib 1.2, the number stand-in with
// cairo 1.16 and glibc 2.36 (any patch release of those). Null or unreadable strings fit nothing.
PlatformStandIns PlatformStandInsForReleases(const char* cairo, const char* zlib, const char* glibc);

// `fit` less what the value of VELLUMAX_CAIRO_STANDINS (null when unset) turns off.
PlatformStandIns PlatformStandInsWithSetting(PlatformStandIns fit, const char* setting);

// What is switched on now: nothing before the first surface is made.
PlatformStandIns PlatformActiveStandIns();
