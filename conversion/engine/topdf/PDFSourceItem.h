#pragma once

// One input item of the to-PDF jobs (images, text and mixed files to PDF): the keys of the caller's item
// dictionary as fields. An absent key is an empty optional.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct PDFSourceItem {
    std::filesystem::path filePath; // "FilePath"
    std::optional<double> angle; // "Angle", degrees (images and PDF files)
    std::optional<int32_t> fileType; // "FileType": 1 image, 2 text or rich text, 3 PDF, 4 HTML (mixed files)
    std::optional<std::string> password; // "Password" (PDF files)
};
