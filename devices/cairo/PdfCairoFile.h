#pragma once

// Reading back the file cairo has finished: its classic cross-reference table and trailer, the Catalog, the
// page tree and single objects, located by their cross-reference offsets. Part of the document-structure
// layer (see PdfStructureRecord.h).

#include <cstdint>
#include <string>
#include <vector>

// cairo's classic cross-reference table and trailer, and the objects it locates.
struct CairoFile {
    int64_t length = 0; // bytes cairo wrote
    int64_t xrefOffset = 0; // its startxref
    int64_t size = 0; // trailer /Size
    int64_t root = 0; // trailer /Root
    int64_t pages = 0; // the Catalog's /Pages
    std::vector<int64_t> offsets; // per object number; -1 when free
    std::vector<int64_t> kids; // page objects in order
};

// The first `length` bytes of `fd` read as cairo's file; false with the reason in `why`.
bool ReadCairoFile(int fd, int64_t length, CairoFile& file, std::string& why);

// The text of object `number` from "n 0 obj\n" through "endobj\n", located by its xref offset only.
// The objects read this way (Catalog, Pages, Page) hold no streams.
bool ReadObject(int fd, const CairoFile& file, int64_t number, std::string& text, std::string& why);
