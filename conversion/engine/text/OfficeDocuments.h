#pragma once

// The office kinds of the text jobs, read into StyledText by their DocumentKind: web archives (6) by the
// web-archive reader; OpenDocument text, its template, text-master and text-web (7, 8, 31, 32) by the
// OpenDocument reader; Office Open XML documents and templates (11, 33) by the Office Open XML reader; Word 2003
// XML (12, every ".xml" file) when its root element is w:wordDocument; Word 97-2003 (13) and OpenOffice.org 1.x
// text and templates (9, 10) converted to OpenDocument text by LibreOffice (PlatformOffice.h), then read by the
// OpenDocument reader. A .doc without the OLE2 signature is refused before LibreOffice starts. Every other kind
// (presentations, spreadsheets, drawings) is not an office kind here.

#include "textprint/StyledText.h"

#include <cstdint>
#include <filesystem>
#include <string>

// What a .doc needs when no soffice can be found (OpenOffice.org text has a line of its own).
inline constexpr const char* kWordNeedsOffice = "Word (.doc) documents need LibreOffice (soffice)";

// Whether ReadOfficeDocument reads the kind.
bool IsOfficeDocumentKind(int32_t kind);

// Reads `file` of `kind`; false with the reason in `error` ("unsupported document type" for a file whose
// content is not of its kind's readable sort, such as a spreadsheet template or another ".xml").
bool ReadOfficeDocument(int32_t kind, const std::filesystem::path& file, StyledText* text, std::string* error);
