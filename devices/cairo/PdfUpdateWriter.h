#pragma once

// The update appended to cairo's finished file (ISO 32000-1, 7.5.6): link annotations and rewritten page
// dictionaries, destinations, the Info object, the outline, the name tree, a new Catalog and one
// cross-reference section whose /Prev points at cairo's. Part of the document-structure layer (see
// PdfStructureRecord.h).

#include <string>

struct CairoFile;
struct PdfStructure;

// Writes the update through the structure's buffered output; false with the reason in `why`.
bool WriteUpdate(PdfStructure& s, const CairoFile& file, std::string& why);
