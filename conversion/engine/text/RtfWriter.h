#pragma once

// Styled text written as RTF 1: a font table and a colour table of the styles used, each run a group of its
// own (\fN, \fsN with N = twice the size in points, \cfN, \b, \i, \ul, \strike), paragraphs closed by \par
// with their alignment, indents and spacing in twips. Characters beyond ASCII are written as \uN? (N the
// signed 16-bit value of each UTF-16 unit: surrogate pairs give two); a line break inside a paragraph is
// written as \par as well.

#include <string>

struct StyledText;

// The family written for a run whose family is empty.
inline constexpr const char* kRtfDefaultFamily = "Helvetica";

std::string WriteRTF(const StyledText& text);
