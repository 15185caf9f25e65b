#pragma once

// Test PDFs written object by object: each object is given in PDF syntax (and a stream its data as it is,
// with /Length added), the catalog is object 1 and the page tree object 2. The file has a correct
// cross-reference table; encrypted copies come from qpdf's writer. Holds no qpdf type.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class PdfBuilder {
public:
    PdfBuilder();

    // The next free object number, left empty until it is set.
    int Reserve();
    void Set(int id, const std::string& syntax);
    int Add(const std::string& syntax);
    // A stream: `entries` are the dictionary's entries without "<<" and ">>"; `data` is stored as it is.
    void SetStream(int id, const std::string& entries, const std::string& data);
    int AddStream(const std::string& entries, const std::string& data);
    // A page under the page tree: `entries` such as "/Resources << ... >>" and its content stream.
    int AddPage(const std::string& entries, const std::string& content);
    // Entries of the page tree node itself (inherited attributes such as /Resources).
    void SetPagesEntries(const std::string& entries) { m_PagesEntries = entries; }
    // Further entries of the catalog (such as "/Outlines 9 0 R /Names << ... >>").
    void SetCatalogEntries(const std::string& entries) { m_CatalogEntries = entries; }

    std::string Bytes() const;
    // The document through qpdf's writer, encrypted with revision 6 (AES-256), 4 (AES-128) or 3 (RC4);
    // "" when qpdf failed.
    std::string Encrypted(int revision, const std::string& userPassword, const std::string& ownerPassword) const;

private:
    std::map<int, std::string> m_Objects;
    std::vector<int> m_Pages;
    std::string m_PagesEntries;
    std::string m_CatalogEntries;
    int m_Next = 3;
};

// qpdf's getStreamData of object `id` of the file (all filters decoded); empty when qpdf failed.
std::vector<uint8_t> QpdfStreamBytes(const std::filesystem::path& file, int id);

// Image XObjects the page walk reaches, counted by qpdf itself over every page: each page's /Resources
// (inherited) /XObject entries, an image counting once per entry, a form's own /XObject entries counted at
// its place (a form already on the path is not entered again). -1 when qpdf cannot read the file.
int64_t QpdfReachableImageCount(const std::filesystem::path& file);
