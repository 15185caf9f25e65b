#pragma once

// The record kept with one PDF surface made by pdf_surface_create: the file cairo writes to, through a
// buffer, and the document structure gathered while the pages are drawn. Shared by the three parts of the
// document-structure layer only: the records (PdfDocumentStructure.cpp), reading cairo's file back
// (PdfCairoFile.cpp) and the update writer (PdfUpdateWriter.cpp).

#include "cairo/PdfDocumentStructure.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

inline constexpr size_t kPdfOutputBufferSize = 64 * 1024;

// One page cairo has written: where it came from in the document, its height and the links drawn on it.
struct PdfWrittenPage {
    int64_t documentIndex = 0;
    double height = 0;
    std::vector<PdfLink> links;
};

// The structure kept with one PDF surface, and the file it writes to.
struct PdfStructure {
    ~PdfStructure();

    void FreeAll();

    // Buffered output of cairo's bytes (and later the update's); `size` counts every byte handed in.
    bool Write(const char* data, size_t length);
    bool Flush();
    // The whole of `length` bytes into the file; on failure writeError is set and writeErrno says why.
    bool WriteAll(const char* data, size_t length);

    int64_t FindWritten(int64_t documentIndex) const
    {
        auto it = writtenByDocument.find(documentIndex);
        return it == writtenByDocument.end() ? -1 : static_cast<int64_t>(it->second);
    }

    int fd = -1;
    std::string path;
    std::vector<char> buffer;
    int64_t size = 0;
    bool writeError = false;
    int writeErrno = 0;
    bool discarding = false;
    bool finished = false;

    double pageHeight = 0;
    PdfOutlineNode* outlineRoot = nullptr;
    std::vector<PdfDestination*> dests;
    std::unordered_map<std::string, size_t> destIndex; // name -> first registered destination
    std::vector<PdfLink> pageLinks;
    std::vector<PdfInfoEntry> info;
    std::vector<PdfWrittenPage> written;
    std::unordered_map<int64_t, size_t> writtenByDocument; // first written page of a document index
};
