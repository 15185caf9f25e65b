#include "engine/topdf/HTMLToPDF.h"

// IsHTMLFile on its own: a program that only sorts its files by kind links none of the printing code.

#include "engine/images/ImageConversion.h"
#include "filetypes/TypeIdentifierOfFile.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

bool IsHTMLFile(const fs::path& url)
{
    if (DocumentKindFromUTI(TypeIdentifierOfFile(url)) == 3) {
        return true;
    }
    std::string extension = url.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    static constexpr std::array<std::string_view, 9> kExtensions = {
        "html", "HTML", "htm", "HTM", "svg", "asp", "aspx", "jsp", "xhtml"};
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}
