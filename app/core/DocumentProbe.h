#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// What adding a document learns from it.
struct DocumentFacts {
    int64_t numOfPages = 0;
    double width = 0; // first page, 1/96 inch
    double height = 0;
};

// Opens a candidate document and loads its first page, on the add thread. Nothing when the document does
// not open, has no page, or its first page does not load, and then `reason` says why in the reader's words;
// never throws.
class DocumentProbe {
public:
    virtual ~DocumentProbe() = default;
    virtual std::optional<DocumentFacts> Probe(const std::filesystem::path& file, std::string& reason) = 0;
    // The same without the reason.
    std::optional<DocumentFacts> Probe(const std::filesystem::path& file)
    {
        std::string reason;
        return Probe(file, reason);
    }
};

// The XPS reader's probe: XPSDocument::Open, PageAt(0)->Load().
std::unique_ptr<DocumentProbe> MakeXPSDocumentProbe();
