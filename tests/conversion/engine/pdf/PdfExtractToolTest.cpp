#include "PdfBuilder.h"
#include "PdfReaders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The extraction tool maps cairo (and with it FreeType and fontconfig) only for the one output that draws, a PDF
// page per image: the loader's trace (LD_DEBUG) of a PNG or JPEG extraction names none of them, a PDF extraction
// loads cairo on the way and still writes a PDF that qpdf checks.
TEST(PdfExtractTool, CairoOnlyForPdfPages)
{
    TempDir dir;
    PdfBuilder builder;
    const int image = builder.AddStream(
        "/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB", std::string(12, '\x60'));
    builder.AddPage("/Resources << /XObject << /Im " + std::to_string(image) + " 0 R >> >>", "");
    const fs::path source = dir.WriteFile("one.pdf", builder.Bytes());
    struct Case {
        const char* format;
        const char* written;
        std::string magic;
        bool loadsCairo;
    };
    const Case cases[] = {
        {"7", "r_Page1_1.png", "\x89PNG", false},
        {"4", "r_Page1_1.jpg", "\xFF\xD8\xFF", false},
        {"8", "r_Page1_1.pdf", "%PDF", true},
    };
    for (const Case& c : cases) {
        const fs::path out = dir / (std::string("format") + c.format);
        fs::create_directory(out);
        const CommandResult run = RunCommand({"env", "LD_DEBUG=files", std::string(VELLUMAX_TOOLS_DIR) + "/pdfextract",
            source.string(), out.string(), "--format", c.format});
        ASSERT_EQ(run.status, 0) << c.format << run.err;
        EXPECT_EQ(run.out, std::string(c.written) + "\n") << c.format;
        for (const char* library : {"libcairo.so", "libfreetype.so", "libfontconfig.so"}) {
            EXPECT_EQ(run.err.find(library) != std::string::npos, c.loadsCairo) << c.format << " " << library;
        }
        std::ifstream in(out / c.written, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << c.format;
    }
    EXPECT_TRUE(QpdfCheck(dir / "format8" / "r_Page1_1.pdf"));
}
