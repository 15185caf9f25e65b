// giflib, libwebp, OpenJPEG and libplist are loaded by the jobs that meet their images or lists, and by no other:
// the loader's trace (LD_DEBUG) of each job names the libraries it loaded, and the job still writes its file.
#include "EngineImageWriters.h"
#include "ImageWriters.h"
#include "PdfBuilder.h"
#include "PdfReaders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(CodecLibrariesTool, LoadedOnlyByTheJobsThatUseThem)
{
    TempDir dir;
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 12 * 8; ++i) {
        rgba.insert(rgba.end(), {uint8_t(i * 2), uint8_t(255 - i), 40, 255});
    }
    const std::string png = dir.WriteFile("in.png", WritePngWithText(12, 8, rgba, "", "", false)).string();
    PdfBuilder builder;
    const int image = builder.AddStream(
        "/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB", std::string(12, '\x60'));
    builder.AddPage("/Resources << /XObject << /Im " + std::to_string(image) + " 0 R >> >>", "");
    const std::string pdf = dir.WriteFile("one.pdf", builder.Bytes()).string();
    fs::create_directory(dir / "extracted");
    const auto path = [&](const char* name) { return (dir / name).string(); };
    const std::string tools = VELLUMAX_TOOLS_DIR;

    struct Case {
        const char* name;
        std::vector<std::string> argv; // each row may read what an earlier one wrote
        std::string written; // the file the job makes
        std::string magic; // its first bytes
        const char* loads; // the one library of the four the job loads, or null
    };
    const Case cases[] = {
        {"PNG to PNG", {tools + "/imgconvert", "--format", "png", png, path("out.png")}, path("out.png"), "\x89PNG",
            nullptr},
        {"PNG to GIF", {tools + "/imgconvert", "--format", "gif", png, path("out.gif")}, path("out.gif"), "GIF89a",
            "libgif.so"},
        {"GIF to PNG", {tools + "/imgconvert", "--format", "png", path("out.gif"), path("gif.png")}, path("gif.png"),
            "\x89PNG", "libgif.so"},
        {"PNG to JPEG 2000", {tools + "/imgconvert", "--format", "jpeg2000", png, path("out.jp2")}, path("out.jp2"),
            std::string("\0\0\0\x0CjP  ", 8), "libopenjp2.so"},
        {"JPEG 2000 to PNG", {tools + "/imgconvert", "--format", "png", path("out.jp2"), path("jp2.png")},
            path("jp2.png"), "\x89PNG", "libopenjp2.so"},
        {"PNG to WebP", {tools + "/imgconvert", "--format", "webp", png, path("out.webp")}, path("out.webp"), "RIFF",
            "libwebp.so"},
        {"WebP to PNG", {tools + "/imgconvert", "--format", "png", path("out.webp"), path("webp.png")},
            path("webp.png"), "\x89PNG", "libwebp.so"},
        // The extraction names its files from the list of image extensions, a property list.
        {"PDF images to PNG", {tools + "/pdfextract", pdf, path("extracted"), "--format", "7"},
            path("extracted/r_Page1_1.png"), "\x89PNG", "libplist-2.0.so"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{"env", "LD_DEBUG=files"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const CommandResult run = RunCommand(argv);
        ASSERT_EQ(run.status, 0) << c.name << "\n" << run.err;
        for (const char* library : {"libgif.so", "libopenjp2.so", "libwebp.so", "libplist-2.0.so"}) {
            const bool loaded = run.err.find(std::string("file=") + library) != std::string::npos;
            const bool expected = c.loads != nullptr && std::string(c.loads) == library;
            EXPECT_EQ(loaded, expected) << c.name << ": " << library;
        }
        const std::string bytes = ReadFileBytes(c.written);
        EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << c.name;
    }
    // The round trips keep the picture's size.
    for (const char* back : {"gif.png", "jp2.png", "webp.png"}) {
        const PngReference decoded = ReadPngWithLibpng(ReadFileBytes(path(back)));
        EXPECT_EQ(decoded.width, 12u) << back;
        EXPECT_EQ(decoded.height, 8u) << back;
    }
}
