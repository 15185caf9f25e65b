// The stand-ins as the process meets them: through the program's own definitions of zlib's deflateInit_,
// deflate and deflateEnd and glibc's __snprintf_chk, which the sanitized build leaves out (release-only).

#include "../InflateTestSupport.h"
#include "CairoBytes.h"
#include "PlatformDeflate.h"
#include "PlatformNumberFormat.h"
#include "PlatformPdfSurface.h"
#include "TempDir.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// glibc's fortified snprintf, as a library built with _FORTIFY_SOURCE calls it: here the program's definition.
extern "C" int __snprintf_chk(char* s, size_t maxlen, int flag, size_t slen, const char* format, ...) noexcept;

namespace {

using Bytes = std::vector<uint8_t>;

// Makes the first surface, so that the stand-ins are switched on. This program runs in the Release build on the
// releases the stand-ins were made for: a build without them, or a stand-in left off, is a failure.
#define REQUIRE_STANDIN(which)                                                                                         \
    do {                                                                                                               \
        ASSERT_TRUE(kPlatformStandInSymbols) << "this build defines no stand-in";                                      \
        std::string first;                                                                                             \
        cairo_surface_destroy(PlatformCreatePdfStreamSurface(AppendCairoBytes, &first, 10, 10));                       \
        ASSERT_TRUE(PlatformActiveStandIns().which)                                                                    \
            << "the stand-in is off (other releases, or " << kPlatformStandInsVariable << " set)";                     \
    } while (0)

Bytes Sample(size_t length)
{
    Bytes bytes(length);
    uint32_t state = 99;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>((state >> 24) % 3 == 0 ? state >> 16 : "0 0 m 10 10 l S\n"[i % 16]);
    }
    return bytes;
}

Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// What glibc writes (vsnprintf is no stand-in).
std::string Glibc(const char* format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

} // namespace

// A stream this program opens itself stays zlib's, byte for byte, with cairo's streams taken over: compared with
// what zlib writes in another process (qpdf's zlib-flate), so that nothing of the reference passes through the
// stand-in.
TEST(CairoStandIns, OtherCallersKeepZlib)
{
    REQUIRE_STANDIN(deflate);
    const Bytes input = Sample(300 << 10);
    const size_t gatheredBefore = PlatformGatheredStreamCount();
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
    EXPECT_NE(z.state, nullptr);
    Bytes out(deflateBound(&z, input.size()));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size() / 3);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    ASSERT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
    z.avail_in = static_cast<uInt>(input.size() - input.size() / 3);
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    ASSERT_EQ(deflateEnd(&z), Z_OK);
    EXPECT_EQ(PlatformGatheredStreamCount(), gatheredBefore);

    TempDir dir;
    {
        std::ofstream file(dir / "input", std::ios::binary);
        file.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    const std::string command =
        "zlib-flate -compress=6 < '" + (dir / "input").string() + "' > '" + (dir / "reference").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes reference = ReadFile(dir / "reference");
    ASSERT_FALSE(reference.empty());
    EXPECT_TRUE(out == reference) << out.size() << " bytes, zlib's " << reference.size();
}

// cairo's own streams come here once the first surface is made, and every compressed stream of its PDF is a
// sound zlib stream.
TEST(CairoStandIns, CairoPdfStreamsAreGatheredAndSound)
{
    REQUIRE_STANDIN(deflate);
    const size_t gatheredBefore = PlatformGatheredStreamCount();
    std::string pdf;
    cairo_surface_t* surface = PlatformCreatePdfStreamSurface(AppendCairoBytes, &pdf, 200, 200);
    cairo_t* cr = cairo_create(surface);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    uint8_t* pixels = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t a = static_cast<uint8_t>(x * 4);
            uint8_t* p = pixels + y * stride + x * 4;
            p[0] = static_cast<uint8_t>(a * y / 64);
            p[1] = 0;
            p[2] = a;
            p[3] = a;
        }
    cairo_surface_mark_dirty(image);
    cairo_set_source_surface(cr, image, 10, 10);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
    for (int i = 0; i < 200; ++i)
        cairo_rectangle(cr, i % 20 * 9, i / 20 * 9, 5, 5);
    cairo_fill(cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    cairo_surface_finish(surface);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);

    size_t flateStreams = 0;
    for (size_t at = pdf.find("/FlateDecode"); at != std::string::npos; at = pdf.find("/FlateDecode", at + 1)) {
        const size_t start = pdf.find("stream", at);
        ASSERT_NE(start, std::string::npos);
        size_t data = start + 6;
        data += pdf[data] == '\r' ? 2 : 1;
        const size_t end = pdf.find("endstream", data);
        ASSERT_NE(end, std::string::npos);
        Bytes back;
        EXPECT_TRUE(Inflate(reinterpret_cast<const uint8_t*>(pdf.data() + data), end - data, back))
            << "stream " << flateStreams;
        ++flateStreams;
    }
    // Content, image and its soft mask at least; each compressed stream was one of ours.
    EXPECT_GE(flateStreams, 3u);
    EXPECT_EQ(PlatformGatheredStreamCount() - gatheredBefore, flateStreams);
}

// cairo's numbers take the fast path, and its page says what it drew.
TEST(CairoStandIns, CairoNumbersTakeTheFastPath)
{
    REQUIRE_STANDIN(numbers);
    const size_t before = PlatformFastPrintedNumberCount();
    std::string pdf;
    cairo_surface_t* surface = PlatformCreatePdfStreamSurface(AppendCairoBytes, &pdf, 200, 200);
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, 10.125, 20.5, 30.25, 40.0625);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    EXPECT_GE(PlatformFastPrintedNumberCount() - before, 10u);
    EXPECT_NE(pdf.find("/MediaBox [ 0 0 200 200 ]"), std::string::npos);
}

// A fortified snprintf from outside cairo (this program) never takes the fast path, and writes glibc's text.
TEST(CairoStandIns, OtherCallersKeepGlibcsSnprintf)
{
    REQUIRE_STANDIN(numbers);
    const size_t before = PlatformFastPrintedNumberCount();
    char text[64];
    EXPECT_EQ(__snprintf_chk(text, sizeof text, 1, sizeof text, "%f", 2.5), 8);
    EXPECT_EQ(std::string(text), Glibc("%f", 2.5));
    __snprintf_chk(text, sizeof text, 1, sizeof text, "%.*f", 4, 1.0 / 3);
    EXPECT_EQ(std::string(text), Glibc("%.*f", 4, 1.0 / 3));
    __snprintf_chk(text, sizeof text, 1, sizeof text, "%.18f", 0.1);
    EXPECT_EQ(std::string(text), Glibc("%.18f", 0.1));
    __snprintf_chk(text, sizeof text, 1, sizeof text, "%d", -42);
    EXPECT_EQ(std::string(text), "-42");
    __snprintf_chk(text, sizeof text, 1, sizeof text, "%ld", 1234567890123L);
    EXPECT_EQ(std::string(text), "1234567890123");
    EXPECT_EQ(PlatformFastPrintedNumberCount(), before);
}
