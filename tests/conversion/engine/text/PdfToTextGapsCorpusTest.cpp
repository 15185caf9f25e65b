// PDF to text on a PDF made from a corpus document whose chart legends poppler's text joins to the numbers
// beside them ("60Series1"): the wide gap becomes a space in plain text and a tab in RTF.
#include "engine/text/PDFToText.h"
#include "xps/VellumaxConversionSettings.h"

#include "PdfReaders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(PdfToTextGapsCorpus, WideGapsPartJoinedWords)
{
    const std::filesystem::path xps =
        std::filesystem::path(VELLUMAX_CORPUS_DIR) / "asposepage-crosspkg-input1-presentation.xps";
    ASSERT_TRUE(std::filesystem::exists(xps)) << "no corpus at " << xps;
    TempDir dir;
    VellumaxConversionSettings settings;
    settings.sourceURL = xps;
    settings.destinationURL = dir / "chart.pdf";
    settings.outputKind = 0;
    settings.resolution = 96;
    ASSERT_TRUE(ConvertXPSDocument(&settings, nullptr));
    struct Kind {
        int32_t type;
        const char* extension;
        const char* expected;
        const char* joined;
    };
    const Kind kinds[] = {
        {PDFToTextPlainUTF8, "txt", "60 Series1", "60Series1"}, {PDFToTextRTF, "rtf", "60\\tab Series1", "60Series1"}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.extension);
        const std::filesystem::path out = dir / kind.extension;
        std::filesystem::create_directory(out);
        PDFToTextConversionOptions options;
        options.sourceURL = dir / "chart.pdf";
        options.destinationURL = out;
        options.documentType = kind.type;
        options.extension = kind.extension;
        ASSERT_TRUE(ConvertPDFToText(&options));
        const std::string text = ReadWholeFile(out / (std::string("chart.") + kind.extension));
        EXPECT_NE(text.find(kind.expected), std::string::npos);
        EXPECT_EQ(text.find(kind.joined), std::string::npos);
    }
}

} // namespace
