/*
 * Checks the table that maps image format tags to file extensions. The list is read from a
 * property-list resource in which an entry's position is its tag; ResourcePath finds that
 * resource, and ExtensionForImageFormat fetches one entry per tag. Reading gives no value for a
 * missing or malformed file, while loading turns that into an empty list and a single line on
 * stderr. The last test installs the build into a temporary prefix and checks that the resource
 * lookup finds the copied list there.
 */
#include "imageio/ImageExtension.h"

#include "ResourcePath.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Position is the format tag, so repeated names such as "jpg" at 0 and 4, or "tif" at 10, 13 and
// 23, keep every later entry at its own tag.
const std::vector<std::string> kExtensions = {"jpg", "psd", "gif", "jp2", "jpg", "exr", "icns", "png", "pdf", "tga",
    "tif", "bmp", "sgi", "tif", "pict", "ai", "mac", "qtif", "ico", "xbm", "fpx", "fax", "raw", "tif", "webp"};

// The build folder of this test program: the nearest ancestor holding CMakeCache.txt.
fs::path BuildFolder()
{
    std::error_code error;
    // A failed read_symlink sets error and yields an empty path, so the loop never runs and the
    // empty result makes the caller's assertion fail.
    for (fs::path p = fs::read_symlink("/proc/self/exe", error).parent_path(); !p.empty(); p = p.parent_path()) {
        if (fs::exists(p / "CMakeCache.txt", error))
            return p;
        // The root is its own parent, so this stops the climb once the root has been checked.
        if (p == p.parent_path())
            break;
    }
    return {};
}

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, which then contains no searched name.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PlistOf(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

} // namespace

TEST(ImageIOExtension, TheResourceGivesEachFormatTagItsExtension)
{
    const std::optional<fs::path> resource = ResourcePath("ImageExtension", "plist");
    ASSERT_TRUE(resource.has_value());
    EXPECT_EQ(ReadImageExtensionList(*resource), kExtensions);
    EXPECT_EQ(ReadImageExtensionList(fs::path(VELLUMAX_SOURCE_DIR) / "resources/ImageExtension.plist"), kExtensions);

    // The extractor's formats JPEG, JPEG 2000, PNG, BMP and TIFF.
    const std::pair<int32_t, const char*> rows[] = {{4, "jpg"}, {3, "jp2"}, {7, "png"}, {11, "bmp"}, {13, "tif"},
        {0, "jpg"}, {24, "webp"}, {25, "jpg"}, {-1, "jpg"}, {1 << 30, "jpg"}};
    // Tags 0 to 24 index the list directly, so 0 gives "jpg" as entry 0, while 25, -1 and 1 << 30
    // lie outside it and fall back to "jpg".
    for (const auto& [tag, extension] : rows)
        EXPECT_EQ(ExtensionForImageFormat(tag), extension) << tag;
}

TEST(ImageIOExtension, AMissingOrBrokenListGivesNoExtensionAndOneLine)
{
    TempDir dir;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(LoadImageExtensionList(std::nullopt).empty());
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("ImageExtension.plist"), std::string::npos);
    // A missing list must be reported on exactly one line that names the file.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);

    struct Row {
        const char* what;
        std::string bytes;
    } broken[] = {
        {"a dictionary", PlistOf("<dict><key>a</key><string>jpg</string></dict>")},
        {"not a property list", "jpg psd gif"},
        {"cut short", PlistOf("<array><string>jpg</string>").substr(0, 60)},
        {"empty", ""},
    };
    // In "cut short", the prolog of PlistOf is 61 bytes and ends with the opening plist tag and
    // its newline, so keeping 60 bytes leaves that tag without its newline and no array at all.
    for (const Row& row : broken) {
        const fs::path path = dir.WriteFile("broken.plist", row.bytes);
        // Each malformed file must give no value from the reader, and an empty list plus one
        // stderr line from the loader.
        EXPECT_FALSE(ReadImageExtensionList(path).has_value()) << row.what;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(LoadImageExtensionList(path).empty()) << row.what;
        said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << row.what;
    }
    EXPECT_FALSE(ReadImageExtensionList(dir / "absent.plist").has_value());

    // Entries that are no string keep their place as "".
    const fs::path mixed = dir.WriteFile("mixed.plist",
        PlistOf("<array><string>jpg</string><integer>7</integer><string>png</string>"
                "<array/></array>"));
    // Positions are tags, so dropping an entry would shift every later tag onto the wrong
    // extension.
    EXPECT_EQ(ReadImageExtensionList(mixed), (std::vector<std::string>{"jpg", "", "png", ""}));
}

TEST(ImageIOExtension, AnInstalledTreeHoldsTheList)
{
    const fs::path build = BuildFolder();
    ASSERT_FALSE(build.empty());
    // The rule that copies the list lives in the top CMakeLists.txt; until it is there, nothing to test.
    if (Slurp(build / "cmake_install.cmake").find("ImageExtension.plist") == std::string::npos)
        GTEST_SKIP() << "no install rule for resources/ImageExtension.plist in this build";
    TempDir prefix;
    // Paths are single-quoted for the shell, and all output goes to a log that is printed only
    // when the install fails.
    const std::string command = "cmake --install '" + build.string() + "' --prefix '" + prefix.path().string() +
        "' > '" + (prefix / "log").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << Slurp(prefix / "log");
    const fs::path installed = prefix / "share/vellumax/ImageExtension.plist";
    ASSERT_TRUE(fs::is_regular_file(installed));
    // The override is cleared right after the lookup, so later tests resolve resources from the
    // normal folder again.
    SetResourceFolderForTesting(installed.parent_path());
    const std::optional<fs::path> found = ResourcePath("ImageExtension", "plist");
    SetResourceFolderForTesting(std::nullopt);
    ASSERT_EQ(found, installed);
    const std::vector<std::string> list = LoadImageExtensionList(found);
    ASSERT_EQ(list, kExtensions);
    // These are the tags paired with JPEG, JPEG 2000, PNG, BMP and TIFF in the first test, read
    // here from the installed copy.
    EXPECT_EQ(list[4], "jpg");
    EXPECT_EQ(list[3], "jp2");
    EXPECT_EQ(list[7], "png");
    EXPECT_EQ(list[11], "bmp");
    EXPECT_EQ(list[13], "tif");
}
