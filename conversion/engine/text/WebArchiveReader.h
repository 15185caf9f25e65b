#pragma once

// Web archives (.webarchive: a property list, binary or XML, read through PlatformPropertyList) into
// StyledText: the main resource's data ("WebMainResource" -> "WebResourceData"), decoded by its text encoding
// name ("WebResourceTextEncodingName": UTF-8, UTF-16 with or without its byte order, ISO-8859-1 and the
// Windows code pages; any other name, or none, by the plain-text rule: byte-order mark, else UTF-8 when
// valid, else Windows-1252), then read by the HTML reader (HtmlTextReading.h; a "text/plain" resource as plain
// text). Subresources are never read or loaded. A file that is no property list, a list without a main
// resource or without its data, or a file over 64 MiB is refused with the reason.

#include "textprint/StyledText.h"

#include <string>
#include <string_view>

// The main resource's text as clean UTF-8 and whether it is HTML; false with the reason.
bool WebArchiveMainText(std::string_view bytes, std::string* utf8, bool* html, std::string* error);

bool ReadWebArchive(std::string_view bytes, StyledText* text, std::string* error);
