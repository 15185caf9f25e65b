#include "xps/VellumaxConversionSettings.h"

#include "TempDir.h"
#include "XpsBuilder.h"

#include "XProgressInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* kSquare = "<Path Data=\"M 10,10 L 200,10 200,200 10,200 Z\" Fill=\"#FF0000\" />";

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ToText(const TempDir& dir, const std::filesystem::path& out, int32_t kind, int pages = 3)
{
    XpsBuilder b;
    auto& doc = b.AddDocument();
    for (int i = 0; i < pages; ++i)
        b.AddPage(doc, kSquare);
    const std::filesystem::path in = dir / "in.xps";
    b.writeTo(in);
    VellumaxConversionSettings settings;
    settings.sourceURL = in;
    settings.destinationURL = out;
    settings.outputKind = kind;
    return ConvertXPSDocument(&settings, nullptr);
}

TEST(XPSToText, PagesWithoutGlyphsGiveTheByteOrderMarkOnly)
{
    TempDir dir;
    const auto out = dir / "out.txt";
    ASSERT_TRUE(ToText(dir, out, ConversionOutputTextUTF8));
    EXPECT_EQ(ReadAll(out), "\xEF\xBB\xBF");
    // A longer existing file is replaced, with no stale tail.
    std::ofstream(out, std::ios::binary) << std::string(100, 'x');
    ASSERT_TRUE(ToText(dir, out, ConversionOutputTextUTF16));
    EXPECT_EQ(ReadAll(out), "\xFF\xFE");
}

TEST(XPSToText, UnwritableDestinationsFail)
{
    TempDir dir;
    const auto missing = dir / "no-such-folder" / "out.txt";
    EXPECT_FALSE(ToText(dir, missing, ConversionOutputTextUTF8));
    EXPECT_FALSE(std::filesystem::exists(missing));
    std::filesystem::create_directory(dir / "folder");
    EXPECT_FALSE(ToText(dir, dir / "folder", ConversionOutputTextUTF16));
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(ToText(dir, "/dev/full", ConversionOutputTextUTF8));
    }
}

} // namespace
