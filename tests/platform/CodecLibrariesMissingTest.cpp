// giflib, libwebp, OpenJPEG and libplist are loaded on first use. When one is missing, the jobs that need it fail as
// they fail on a damaged input, with a message, and the process says once, in one line on standard error, which
// library it could not find. Each case runs in a fresh child process (a library is looked for once per process).
#include "PlatformLibrary.h"
#include "PlatformPropertyList.h"
#include "TempDir.h"
#include "imageio/ImageMemoryEncoders.h"
#include "imageio/ImageSourceDecoders.h"
#include "imageio/MemoryCodecs.h"
#include "imageio/WebPAdapters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// 4 x 2 RGB samples.
ImageIOSamples SmallPicture()
{
    static const std::vector<uint8_t> rgb(4 * 2 * 3, 90);
    ImageIOSamples s;
    s.samples = rgb.data();
    s.width = 4;
    s.height = 2;
    s.stride = 4 * 3;
    return s;
}

const std::string kPlist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>a</key><string>b</string></dict></plist>\n";

struct Case {
    const char* prefix; // the library made missing
    const char* line; // the one line said (a regular expression)
    // Runs every job of the library that the case tries, as a missing library leaves it (false) or as the
    // library serves it (true); the result is whether each job came out so.
    std::function<bool(bool present)> jobs;
};

bool GifJobs(bool present)
{
    const ImageIOResult gif = ImageIOEncodeGIF(SmallPicture());
    // Without the encoder, a screen descriptor's first bytes take the decoder as far as the library.
    const std::vector<uint8_t> bytes =
        gif.bytes.empty() ? std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0} : gif.bytes;
    const ImageIODecoded back = ImageIODecodeGIF(bytes.data(), bytes.size(), 1 << 20);
    if (!present) {
        return gif.bytes.empty() && gif.message == "GIF images cannot be written: giflib not found" &&
            back.message == "GIF images cannot be read: giflib not found";
    }
    return gif.message.empty() && back.message.empty() && back.width == 4;
}

bool WebPJobs(bool present)
{
    const ImageIOResult webp = ImageIOEncodeWebP(SmallPicture(), 1.0);
    int width = 0;
    int height = 0;
    const int size = GetWebPSize(webp.bytes.data(), webp.bytes.size(), &width, &height);
    if (!present) {
        return webp.bytes.empty() && webp.message == "WebP images cannot be written: libwebp not found" &&
            size == WebPCodes::kDecoderConfig;
    }
    return webp.message.empty() && size == 0 && width == 4 && height == 2;
}

bool OpenJPEGJobs(bool present)
{
    const ImageIOResult jp2 = ImageIOEncodeJPEG2000(SmallPicture(), 1.0);
    JPEG2000Decoded decoded;
    int32_t kind = 0;
    // Without the encoder, a codestream's first marker takes the decoder as far as the library.
    const std::vector<uint8_t> bytes = jp2.bytes.empty() ? std::vector<uint8_t>{0xFF, 0x4F, 0xFF, 0x51} : jp2.bytes;
    const int read = DecodeJPEG2000Data(bytes, &decoded, &kind, 1 << 20);
    if (!present) {
        return jp2.bytes.empty() && jp2.message == "JPEG 2000 images cannot be written: OpenJPEG not found" &&
            read == -1;
    }
    return jp2.message.empty() && read == 0 && decoded.width == 4;
}

bool PlistJobs(bool present)
{
    TempDir dir;
    const auto parsed = PlatformParsePropertyList(kPlist);
    const bool written = PlatformWritePropertyList(dir / "prefs.plist", {{"a", std::string("b")}});
    const auto strings = PlatformParsePropertyListStrings(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
        "version=\"1.0\"><array><string>png</string><integer>1</integer></array></plist>");
    if (!present) {
        return !parsed && !written && !std::filesystem::exists(dir / "prefs.plist") && !strings;
    }
    return parsed && parsed->size() == 1 && written && std::filesystem::exists(dir / "prefs.plist") && strings &&
        *strings == std::vector<std::string>{"png", ""};
}

class CodecLibrariesMissing : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace

TEST_P(CodecLibrariesMissing, JobsFailWithOneLine)
{
    const Case& c = GetParam();
    EXPECT_EXIT(
        {
            PlatformMissingLibraryForTesting(c.prefix);
            bool failed = true;
            for (int i = 0; i < 3; ++i) {
                failed = c.jobs(false) && failed;
            }
            std::exit(failed ? 0 : 1);
        },
        testing::ExitedWithCode(0), c.line);
    // With the library, the same jobs work and nothing is said.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(c.jobs(true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Libraries, CodecLibrariesMissing,
    testing::Values(
        Case{"libgif", "^GIF images cannot be used: giflib \\(libgif\\.so\\.[0-9]+\\) not found\n$", GifJobs},
        Case{"libwebp", "^WebP images cannot be used: libwebp \\(libwebp\\.so\\.[0-9]+\\) not found\n$", WebPJobs},
        Case{"libopenjp2", "^JPEG 2000 images cannot be used: OpenJPEG \\(libopenjp2\\.so\\.[0-9]+\\) not found\n$",
            OpenJPEGJobs},
        Case{"libplist", "^property lists cannot be used: libplist \\(libplist-2\\.0\\.so\\.[0-9]+\\) not found\n$",
            PlistJobs}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.prefix + 3); });
