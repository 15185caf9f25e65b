#include "TempDir.h"
#include "engine/topdf/HTMLToPDF.h"

#include <gtest/gtest.h>

// HTML by the type identifier (kind 3, the extension compared in any case) or by the listed extensions as
// written; a file whose content names another type still counts by its listed extension.
TEST(HtmlFiles, KindOrListedExtension)
{
    TempDir dir;
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    const struct {
        const char* name;
        std::string content;
        bool html;
    } rows[] = {
        {"page.html", "<html></html>", true},
        {"page.Htm", "<html></html>", true},
        {"drawing.svg", "<svg/>", true},
        {"form.asp", "x", true},
        {"form.aspx", "x", true},
        {"view.jsp", "x", true},
        {"strict.xhtml", "x", true},
        {"image.html", png, true},
        {"shout.XHTML", "x", false},
        {"shout.SVG", "x", false},
        {"notes.txt", "<html></html>", false},
        {"letter.rtf", "{\\rtf1 x}", false},
        {"html", "<html></html>", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsHTMLFile(dir.WriteFile(row.name, row.content)), row.html) << row.name;
    }
    EXPECT_TRUE(IsHTMLFile(dir / "missing.htm")); // a file that does not exist still has its extension
}
