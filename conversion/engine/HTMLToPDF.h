#pragma once

// HTML files to PDF. The printing itself is done by the HTML printer that the program owning the GUI
// application installs (platform/HtmlPdfPrinting.h).

#include <filesystem>

// A file is HTML when its type identifier gives document kind 3, or when its extension is one of "html",
// "HTML", "htm", "HTM", "svg", "asp", "aspx", "jsp", "xhtml" (compared as written).
bool IsHTMLFile(const std::filesystem::path& url);
