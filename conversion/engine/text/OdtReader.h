#pragma once

// OpenDocument text (.odt, .ott, .odm, .oth; and the .odt LibreOffice makes of .doc and OpenOffice.org 1.x
// files) into StyledText: "content.xml" with the styles of "styles.xml". Read: paragraphs and headings in
// document order, also inside lists, sections, tables (a cell's paragraphs one after another) and text boxes;
// spans (nested), text:s, text:tab ("\t"), text:line-break ("\n"), links and fields as their text; white space
// collapsed as the format asks. Styles: the default paragraph style, common and automatic styles with their
// parents (style:parent-style-name), paragraph and text properties: font (fo:font-family or a font-face
// declaration through style:font-name), size (points or percent of the parent's), weight, style (italic or
// oblique), underline, line-through, colour, alignment, margins, first-line indent, space before and after.
// List items get their bullet or number (the list style's level: prefix, number format, suffix, start value)
// before their first paragraph, with a tab. Notes, annotations, tracked changes and images give no text.
// A document whose body is not text (a spreadsheet, a drawing) is refused with "unsupported document type";
// bad input is refused with the reason (see DocxReader.h).

#include "textprint/StyledText.h"

#include <filesystem>
#include <string>
#include <string_view>

bool ReadOdt(const std::filesystem::path& file, StyledText* text, std::string* error);
// The same over the package's bytes.
bool ReadOdtBytes(std::string_view bytes, StyledText* text, std::string* error);
