#pragma once

// Rich Text Format into StyledText: the subset the text jobs print. Read: \rtf1, \ansicpgN, \'hh (in the
// document's code page; 1252 when none is given or the code page is unknown), \uN with \ucN (surrogate pairs
// joined), \fonttbl, \colortbl, \deffN, \f, \fs, \b, \i, \ul, \ulnone, \strike, \cf, \plain, \par, \line, \tab,
// \pard, \ql, \qc, \qr, \qj, \li, \ri, \fi, \sb, \sa, and the symbols \\ \{ \} \~ \_ \- and \<newline>.
// Skipped with their content: {\*...} groups, \pict, \info, \stylesheet, headers and footers; \binN skips N
// bytes (at most to the end). Everything else is ignored.
//
// Bad input: groups nested deeper than XLimits::kMaxNestingDepth, or a font or colour table of more than
// 32768 entries, fail with a message; \uN outside int16, \fsN outside 1..3276 and indents or spacing beyond
// 22 inches are clamped; groups still open at the end are closed. The text that comes out is clean UTF-8.

#include "textprint/StyledText.h"

#include <string>
#include <string_view>

// Most entries a font or colour table may have.
inline constexpr size_t kMaxRtfTableEntries = 32768;

// Whether the bytes start as an RTF document does ("{\rtf").
bool LooksLikeRtf(std::string_view bytes);

// False with the reason in `error` (e.g. "RTF groups are nested too deeply") when the document is refused.
// A document that does not start with "{\rtf" is refused too ("not an RTF document").
bool ReadRtf(std::string_view bytes, StyledText* text, std::string* error);
