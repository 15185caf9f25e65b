#include "ImageWriters.h"
#include "PdfReaders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

CommandResult RunTopdf(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{std::string(VELLUMAX_TOOLS_DIR) + "/topdf"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv);
}

} // namespace

// The tool runs the images job beside the HTML printer: a JPEG merged onto a 300 x 200 pt landscape page (exit
// 0), a file that is no image (exit 1, nothing written), and arguments it cannot use (exit 2).
TEST(TopdfTool, ImagesAndExitStatus)
{
    TempDir dir;
    JpegSpec spec;
    spec.width = 60;
    spec.height = 30;
    const fs::path jpeg = dir.WriteFile("photo.jpg", WriteJpeg(spec, std::vector<uint8_t>(60u * 30 * 3, 200)));
    const fs::path out = dir / "photo.pdf";
    const CommandResult made =
        RunTopdf({"--images", jpeg.string(), out.string(), "--merge", "--page", "200", "300", "--landscape"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(QpdfCheck(out));
    const auto sizes = PdfPageSizes(out);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_NEAR(sizes[0].first, 300, 0.01);
    EXPECT_NEAR(sizes[0].second, 200, 0.01);
    const std::vector<PdfImageRow> images = PdfImages(out);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].enc, "jpeg");

    const fs::path junk = dir.WriteFile("junk.jpg", "not an image");
    EXPECT_EQ(RunTopdf({"--images", junk.string(), (dir / "junk.pdf").string(), "--merge"}).status, 1);
    EXPECT_FALSE(fs::exists(dir / "junk.pdf"));

    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{},
             {"--pictures", jpeg.string(), out.string()}, {"--images", out.string()},
             {"--images", jpeg.string(), out.string(), "--page", "0", "10"}, {"--text", "--bogus", "a", "b"}}) {
        EXPECT_EQ(RunTopdf(bad).status, 2) << testing::PrintToString(bad);
    }
}
