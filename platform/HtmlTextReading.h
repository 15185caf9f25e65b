#pragma once

// HTML read into StyledText, for the text jobs, without Qt in this header or in the programs that never read
// HTML. The reader itself (QTextDocument, Qt 6 Gui) is the target vellumax_htmltext in platform/qt/htmltext/:
// a program that links it has it installed before main runs; in any other program ReadHtmlText fails with
// "HTML text cannot be read by this program".
//
// What is read: paragraphs (blocks, table cells and list items among them, in document order) with alignment,
// margins and first-line indent; runs with font family, size, weight, italic, underline, strike-through and
// colour; line breaks. Images are left out and no resource is loaded: no style sheet, image or other file is
// opened, local or remote. Scripts are never run.

#include "textprint/StyledText.h"

#include <cstddef>
#include <string>
#include <string_view>

// The parser's time grows with the elements and their depth: a document with more elements, or nested deeper
// (estimated from its tags), is refused before it is parsed.
inline constexpr size_t kMaxHtmlTextTags = 100000;
inline constexpr size_t kMaxHtmlTextDepth = 256;

// Reads `html` (its encoding from a byte-order mark or a <meta> charset, else UTF-8) into `text`; false with
// the reason in `error`.
using HtmlTextReader = bool (*)(std::string_view html, StyledText* text, std::string* error);

// Installs the reader (null removes it). Called once, before any reading.
void InstallHtmlTextReader(HtmlTextReader reader);
// Whether a reader is installed.
bool HasHtmlTextReader();

bool ReadHtmlText(std::string_view html, StyledText* text, std::string* error);
