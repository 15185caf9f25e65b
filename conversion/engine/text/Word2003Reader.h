#pragma once

// Word 2003 XML documents (WordprocessingML 2003, one XML file whose root element is w:wordDocument) into
// StyledText, by the WordprocessingML reader (WordprocessingML.h) over its w:body, w:styles and w:lists. Any
// other XML file is refused with "unsupported document type"; XML this parser refuses (a document type
// declaration, entities, damage), a file over 64 MiB or nesting deeper than the readers walk is refused with
// the reason.

#include "textprint/StyledText.h"

#include <string>
#include <string_view>

// Whether the XML's root element is w:wordDocument (a quick look at the first element, no full parse).
bool LooksLikeWord2003Xml(std::string_view bytes);

bool ReadWord2003Xml(std::string_view bytes, StyledText* text, std::string* error);
