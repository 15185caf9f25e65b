/*
 * Runs the imgdump tool on small PNG, JPEG, TIFF and JPEG XR files and checks its one-line summary
 * and its exit status 0. It then runs the tool on a truncated copy of each file and expects a
 * failure line and exit status 1. RunImgdump builds a quoted shell command, discards standard
 * error, and returns standard output with the raw pclose status. The test decodes that status with
 * WIFEXITED and WEXITSTATUS.
 */
#include "ImageWriters.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <sys/wait.h>

namespace {

const std::string kTools = VELLUMAX_TOOLS_DIR;

struct ToolRun {
    std::string output;
    int status = -1;
};

ToolRun RunImgdump(const std::string& path)
{
    ToolRun run;
    // The single quotes keep spaces in the tool or temporary path from splitting the command.
    const std::string command = "'" + kTools + "/imgdump' '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
        run.output += buffer.data();
    // status stays -1 if popen fails, and the exit checks then fail.
    run.status = pclose(pipe);
    return run;
}

} // namespace

TEST(ImgDump, OneLinePerImageAndAFailureLineForTruncatedOnes)
{
    TempDir dir;
    PngSpec png;
    png.width = 5;
    png.height = 4;
    // PNG colour type 6 is RGB with alpha, so 5*4 pixels need the 80 bytes passed below, and the
    // tool reports DeviceRGB.
    png.colorType = 6;
    JpegSpec jpeg;
    // JFIF density unit 1 means dots per inch, so the tool reports 300 300.
    jpeg.densityUnit = 1;
    jpeg.xDensity = 300;
    jpeg.yDensity = 300;
    TiffSpec tiff;
    struct File {
        std::string name;
        std::string bytes;
        std::string expected; // the line after "path: "
    };
    const std::vector<File> files = {
        {"a.png", WritePng(png, std::vector<uint8_t>(80, 0x80)), "5x4 DeviceRGB 96 96 1 "},
        {"a.jpg", WriteJpeg(jpeg, std::vector<uint8_t>(8 * 8 * 3, 0x40)), "8x8 DeviceRGB 300 300 0 "},
        {"a.tif", WriteTiff(tiff, std::vector<uint8_t>(48, 0x20)), "4x4 DeviceRGB 96 96 1 "},
        {"a.jxr", MakeJxrFixture(kTools, "8bppGray", 37, 21, 200.0f, 150.0f), "37x21 DeviceGray 200 150 0 "},
    };
    for (const File& f : files) {
        ASSERT_FALSE(f.bytes.empty()) << f.name;
        const ToolRun whole = RunImgdump(dir.WriteFile(f.name, f.bytes).string());
        EXPECT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << f.name << ": " << whole.output;
        // Each expected text is followed by exactly 16 lower-case hex digits and a newline, and
        // the line is prefixed by the path and ": ".
        EXPECT_TRUE(std::regex_match(whole.output, std::regex(".*: " + f.expected + "[0-9a-f]{16}\n")))
            << f.name << ": " << whole.output;

        // A truncated file: a failure line and a normal exit, never a crash. (Truncated JPEG and JPEG XR
        // codestreams still decode as far as their data goes, so those are cut inside their headers.)
        const size_t cut = f.name == "a.jpg" ? 40 : f.name == "a.jxr" ? 24 : f.bytes.size() / 3;
        const ToolRun truncated = RunImgdump(dir.WriteFile("cut-" + f.name, f.bytes.substr(0, cut)).string());
        EXPECT_TRUE(WIFEXITED(truncated.status) && WEXITSTATUS(truncated.status) == 1)
            << f.name << ": " << truncated.output;
        EXPECT_NE(truncated.output.find(": failed ("), std::string::npos) << f.name << ": " << truncated.output;
    }
}
