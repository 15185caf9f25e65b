/*
 * Checks three layouts of the resources. The build tree's share/vellumax must hold every source
 * resource byte for byte, and ResourcePath must resolve there. An xpsconvert copied elsewhere must
 * find the share/ folder beside its bin/, and must fall back when share/ is gone. An installed
 * tree's Localizable.plist must match the source and feed LocalizedString. BuildFolder finds the
 * tree root from the running executable, so these tests rely on the program running from bin/.
 */
#include "ImageWriters.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "XpsBuilder.h"

#include "LocalizedString.h"
#include "ResourcePath.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Maps each regular file's name to its bytes. Subfolders are skipped, so only top-level files are
// compared.
std::map<std::string, std::string> FolderContents(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = Slurp(entry.path());
        }
    }
    return files;
}

// The build folder: the test program runs from its bin/.
fs::path BuildFolder()
{
    // /proc/self/exe is the running binary, for example build/bin/test_platform, and two
    // parent_path steps give build/.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// A one-page document drawing one PNG.
void WriteImageDocument(const fs::path& path)
{
    PngSpec spec;
    spec.width = spec.height = 2;
    // PNG colour type 2 is truecolour RGB, so the pixel data is 2 x 2 x 3 = 12 bytes, all of value
    // 200.
    spec.colorType = 2;
    const std::string png = WritePng(spec, std::vector<uint8_t>(2 * 2 * 3, 200));
    XpsBuilder builder;
    builder.AddPage(builder.AddDocument(),
        "<Path Data=\"M 0,0 L 40,0 40,40 Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/a.png\" "
        "Viewbox=\"0,0,2,2\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,40,40\" ViewportUnits=\"Absolute\"/>"
        "</Path.Fill></Path>");
    // The PNG part is stored at the path the ImageBrush names, so the page's reference resolves.
    builder.AddRawPart("/Resources/a.png", png);
    builder.writeTo(path);
}

TEST(ResourceLayout, TheBuildTreeHoldsTheResources)
{
    const fs::path share = BuildFolder() / "share" / "vellumax";
    ASSERT_TRUE(fs::is_directory(share));
    const auto source = FolderContents(fs::path(VELLUMAX_SOURCE_DIR) / "resources");
    ASSERT_FALSE(source.empty());
    // Every resource is there byte for byte (programs of the build may add files of their own, such as the
    // manual printed at build time).
    const auto copied = FolderContents(share);
    for (const auto& [name, bytes] : source) {
        // The ASSERT stops at the first missing name, because copied.at on an absent key would
        // throw.
        ASSERT_TRUE(copied.count(name) == 1) << name;
        EXPECT_TRUE(copied.at(name) == bytes) << name;
    }
    // lexically_normal folds "." and ".." segments, so the comparison holds however ResourcePath
    // joins the path.
    EXPECT_EQ(ResourcePath("Localizable", "plist").value_or("").lexically_normal(), share / "Localizable.plist");
    EXPECT_EQ(ResourcePath("ImageExtension", "plist").value_or("").lexically_normal(), share / "ImageExtension.plist");
    EXPECT_FALSE(ResourcePath("NoSuchResource", "plist").has_value());
    // A name that climbs out of share/ with ".." must not resolve, even though that file exists in
    // the build tree.
    EXPECT_FALSE(ResourcePath("../bin/test_platform", "").has_value());
}

TEST(ResourceLayout, AProgramCopiedOutOfTheTreeFindsItsResources)
{
    TempDir dir; // outside the source tree
    fs::create_directories(dir / "bin");
    fs::copy_file(fs::path(VELLUMAX_TOOLS_DIR) / "xpsconvert", dir / "bin" / "xpsconvert");
    // owner_all gives the copied program execute permission, so RunCommand can start it.
    fs::permissions(dir / "bin" / "xpsconvert", fs::perms::owner_all);
    // A share/ folder beside the copied bin/ repeats the layout of the build tree.
    fs::copy(BuildFolder() / "share", dir / "share", fs::copy_options::recursive);
    WriteImageDocument(dir / "doc.xps");
    fs::create_directories(dir / "out");
    CommandResult run = RunCommand(
        {(dir / "bin" / "xpsconvert").string(), "--kind", "png", (dir / "doc.xps").string(), (dir / "out").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The .png extension comes from ImageExtension.plist in the copied share/, as the second run
    // shows.
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "doc_Page1_1.png"));

    // Without share/: the image is written without an extension, and one line says why.
    fs::remove_all(dir / "share");
    fs::create_directories(dir / "out2");
    run = RunCommand(
        {(dir / "bin" / "xpsconvert").string(), "--kind", "png", (dir / "doc.xps").string(), (dir / "out2").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "out2" / "doc_Page1_1"));
    EXPECT_EQ(run.err, "The resource ImageExtension.plist is missing: image files are written without an extension.\n");
}

TEST(ResourceLayout, TheStringTableOfAnInstalledTree)
{
    TempDir prefix;
    const std::string command = "cmake --install '" + BuildFolder().string() + "' --prefix '" + prefix.path().string() +
        "' > '" + (prefix / "log").string() + "' 2>&1";
    // std::system gives 0 only when the install succeeds. On failure the message shows the
    // captured stdout and stderr.
    ASSERT_EQ(std::system(command.c_str()), 0) << Slurp(prefix / "log");
    const fs::path installed = prefix / "share/vellumax/Localizable.plist";
    ASSERT_TRUE(fs::is_regular_file(installed));
    EXPECT_EQ(Slurp(installed), Slurp(fs::path(VELLUMAX_SOURCE_DIR) / "resources/Localizable.plist"));
    // The resource folder points at the installed copy, and the cached table is cleared, so the
    // next lookup reads that file.
    SetResourceFolderForTesting(installed.parent_path());
    ResetLocalizedStringsForTesting();
    EXPECT_EQ(LocalizedString("OkButtonString"), "OK");
    // An unknown key comes back unchanged.
    EXPECT_EQ(LocalizedString("NoSuchKey"), "NoSuchKey");
    SetResourceFolderForTesting(std::nullopt);
    ResetLocalizedStringsForTesting();
    SetResourceFolderForTesting(std::nullopt);
    ResetLocalizedStringsForTesting();
    // With the override cleared, the default lookup still gives the same string.
    EXPECT_EQ(LocalizedString("OkButtonString"), "OK");
}

} // namespace
