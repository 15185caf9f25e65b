#include "HtmlPdfPrinting.h"

#include <gtest/gtest.h>

// Without an installed printer (a program that owns no GUI application) an HTML file fails with a reason;
// an installed one receives every request with a new id and gives back its answer.
TEST(HtmlPdfPrinting, InstalledPrinterOrAReason)
{
    ASSERT_FALSE(HasHtmlPdfPrinter());
    HtmlPdfPrintRequest request;
    request.file = "a.html";
    std::string message;
    EXPECT_FALSE(PrintHtmlToPdf(request, message));
    EXPECT_EQ(message, "no HTML printer is available");

    std::vector<uint64_t> ids;
    SetHtmlPdfPrinter([&ids](const HtmlPdfPrintRequest& seen, std::string& reason) {
        ids.push_back(seen.id);
        reason = "printed " + seen.file.string();
        return true;
    });
    EXPECT_TRUE(HasHtmlPdfPrinter());
    EXPECT_TRUE(PrintHtmlToPdf(request, message));
    EXPECT_EQ(message, "printed a.html");
    EXPECT_TRUE(PrintHtmlToPdf(request, message));
    SetHtmlPdfPrinter({});
    EXPECT_FALSE(HasHtmlPdfPrinter());
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], 0u);
    EXPECT_NE(ids[0], ids[1]);
}
