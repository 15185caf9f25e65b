#pragma once

#include <cstddef>

// cairo writes every number of a PDF (coordinates, matrices, colours, widths, object numbers) through
// snprintf, with "%f", "%.*f", "%.18f", "%d" or "%ld": glibc's general printf engine, whose float conversion
// works in multi-precision arithmetic, is then the largest single cost of writing a page of many small paths.
// This unit defines glibc's __snprintf_chk in the program (what a library built with _FORTIFY_SOURCE calls
// for snprintf; an executable's definitions come before any library's). Once PlatformPrintNumbersFast has
// been called, a call with one of those five formats alone, of a finite double or an integer, is written by
// std::to_chars, which gives the same characters as glibc (the exact value rounded to the nearest, ties to
// even), provided the decimal point is "." and the rounding mode is the default; every other call (and every
// call before that one) goes to glibc's __vsnprintf_chk as it came. Process-wide, for every library.

// Lets the five formats be written by std::to_chars from now on (process-wide); called where PDF surfaces
// are made.
void PlatformPrintNumbersFast();

// Calls written by std::to_chars so far on the calling thread: tests read it to see that cairo's calls came
// here.
size_t PlatformFastPrintedNumberCount();
