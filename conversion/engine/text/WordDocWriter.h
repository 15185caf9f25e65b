#pragma once

// Styled text as a Word 97-2003 document (.doc): written as OpenDocument text (OfficeTextWriters.h) into a
// private temporary file, converted by LibreOffice (PlatformOffice.h, --convert-to "doc:MS Word 97"), and the
// result checked to be an OLE2 compound file. The temporary file is removed whatever happens.

#include <optional>
#include <string>

struct StyledText;

// The .doc file's bytes; nullopt with the reason in `error` (kWordNeedsOffice when no soffice can be found).
std::optional<std::string> WriteDOC(const StyledText& text, std::string* error);

// Whether a .doc can be written at all (a soffice to run).
bool CanWriteDOC();
