#pragma once

// Styled text as an Office Open XML word-processing document (.docx) and as an OpenDocument text (.odt): small
// XML writers of our own, packed as ZIP in memory by PlatformZipPack. Paragraphs keep their alignment, indents
// and spacing; runs their font, size, bold, italic, underline, strike and colour; a tab and a line break inside
// a paragraph become the formats' own elements. Characters XML 1.0 does not allow are left out.

#include <optional>
#include <string>

struct StyledText;

// The family written for a run whose family is empty.
inline constexpr const char* kOfficeDefaultFamily = "Helvetica";

// The .docx file's bytes: "[Content_Types].xml", "_rels/.rels" and "word/document.xml". nullopt when the
// archive cannot be made.
std::optional<std::string> WriteDOCX(const StyledText& text);

// The .odt file's bytes: "mimetype" first and stored (as OpenDocument asks), then "META-INF/manifest.xml" and
// "content.xml" (its styles automatic ones). nullopt when the archive cannot be made.
std::optional<std::string> WriteODT(const StyledText& text);
