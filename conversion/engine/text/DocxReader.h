#pragma once

// Office Open XML word-processing documents (.docx, .docm, .dotx, .dotm) into StyledText: the package's main
// part (the officeDocument relationship of "_rels/.rels", else "word/document.xml") with the styles and
// numbering parts it relates to, read by the WordprocessingML reader (WordprocessingML.h). A package whose main
// part is not a w:document (a spreadsheet template, for one) is refused with "unsupported document type". Bad
// input (no ZIP package, a damaged or missing part, a part over 64 MiB, XML this parser refuses, nesting
// deeper than the readers walk) is refused with the reason; nothing is written anywhere.

#include "textprint/StyledText.h"

#include <filesystem>
#include <string>
#include <string_view>

bool ReadDocx(const std::filesystem::path& file, StyledText* text, std::string* error);
// The same over the package's bytes.
bool ReadDocxBytes(std::string_view bytes, StyledText* text, std::string* error);
