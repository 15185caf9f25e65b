#pragma once

#include <cstdarg>
#include <cstddef>

// cairo writes every number of a PDF (coordinates, matrices, colours, widths, object numbers) through
// snprintf, with "%f", "%.*f", "%.18f", "%d" or "%ld": glibc's general printf engine, whose float conversion
// works in multi-precision arithmetic, is then the largest single cost of writing a page of many small paths.
// This unit defines glibc's __snprintf_chk in the program (what a library built with _FORTIFY_SOURCE calls
// for snprintf; an executable's definitions come before any library's). Once the number stand-in is switched
// on (PlatformPdfSurface.h: by the first PDF surface, with the releases it was checked on), a call from
// libcairo's code with one of those five formats alone, of a finite double or an integer, is written by
// std::to_chars, which gives the same characters as glibc (the exact value rounded to the nearest, ties to
// even), provided the decimal point is "." and the rounding mode is the default. Every other call, from any
// other library or from the program itself, goes to glibc's __vsnprintf_chk as it came.

// Switches the number stand-in on, process-wide. Called once, by the first PlatformCreatePdfStreamSurface
// (PlatformPdfSurface.h), when the releases and the setting allow it and libcairo's code has been found.
void PlatformSwitchOnNumberStandIn();
bool PlatformNumberStandInIsOn();

// What the program's __snprintf_chk does (the sanitized build does not define it; tests call this in either
// build): with `fast`, the five formats as above, else glibc's. The checks of _FORTIFY_SOURCE are glibc's
// (`slen` below `maxlen` ends the process).
int PlatformPrintChecked(bool fast, char* s, size_t maxlen, int flag, size_t slen, const char* format, va_list ap);

// Calls written by std::to_chars so far on the calling thread: tests read it to see which calls took the
// fast path.
size_t PlatformFastPrintedNumberCount();
