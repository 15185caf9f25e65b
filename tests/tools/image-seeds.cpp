// image-seeds OUTDIR: writes the seed files of the image decoders' fuzz targets into OUTDIR/fuzz_png,
// fuzz_jpeg, fuzz_tiff and fuzz_jxr_reply, and of the engine's image targets into OUTDIR/fuzz_memory_codecs,
// fuzz_image_source and fuzz_webp_readers (small images made with the test writers).
#include "EngineImageWriters.h"
#include "ImageWriters.h"
#include "imageio/ImageMemoryEncoders.h"
#include "jxr/JXRProtocol.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

void Save(const std::filesystem::path& dir, const std::string& name, const std::string& bytes)
{
    // create_directories makes the target folder and any missing parents and does nothing when it
    // already exists, so the first seed of each target creates its folder and later ones reuse it.
    std::filesystem::create_directories(dir);
    // The temporary stream is flushed and closed at the end of this statement; binary mode keeps
    // the bytes exactly as given.
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Fills n bytes with i * 31 + seed, wrapped to 8 bits, so each seed gives a different but
// repeatable pattern; for seed 5 the bytes run 5, 36, 67, 98, and byte 9 is 284 mod 256 = 28.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 31 + seed);
    return v;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: image-seeds OUTDIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];

    const struct {
        int type;
        int depth;
        bool interlace;
    } pngs[] = {{0, 1, false}, {0, 16, true}, {2, 8, false}, {3, 4, true}, {4, 8, false}, {6, 16, true}};
    int n = 0;
    for (const auto& p : pngs) {
        PngSpec spec;
        spec.width = 9;
        spec.height = 7;
        spec.colorType = p.type;
        spec.bitDepth = p.depth;
        spec.interlace = p.interlace;
        // Only colour type 3 gets a palette: 48 bytes at three per entry make 16 entries, as many
        // as a 4-bit index can reach, and the alpha list covers the first two.
        if (p.type == 3) {
            spec.palette = Bytes(48, 5);
            spec.paletteAlpha = {0, 128};
        }
        if (p.type == 2)
            spec.transparentKey = std::vector<uint16_t>{1, 2, 3};
        spec.phys = PngPhys{3780, 3780, 1};
        // The sample buffer is PngRowBytes times 7, one full row for each of the 7 rows of height.
        Save(out / "fuzz_png", "seed" + std::to_string(n++) + ".png", WritePng(spec, Bytes(PngRowBytes(spec) * 7, 1)));
    }

    JpegSpec jpeg;
    jpeg.width = 17;
    jpeg.height = 9;
    Save(out / "fuzz_jpeg", "baseline.jpg", WriteJpeg(jpeg, Bytes(17 * 9 * 3, 2)));
    // These changes stay on `jpeg`, so the later `baseline` string for the engine targets is also
    // built with progressive coding, no JFIF and this EXIF segment.
    jpeg.progressive = true;
    jpeg.jfif = false;
    jpeg.app1 = ExifResolutionPayload(true, 300, 1, 300, 1, 2);
    Save(out / "fuzz_jpeg", "progressive-exif.jpg", WriteJpeg(jpeg, Bytes(17 * 9 * 3, 3)));
    JpegSpec cmyk;
    cmyk.width = 8;
    cmyk.height = 8;
    cmyk.components = 4;
    Save(out / "fuzz_jpeg", "cmyk.jpg", WriteJpeg(cmyk, Bytes(8 * 8 * 4, 4)));
    // Only the component count and the densities are set, so width and height stay at JpegSpec's
    // defaults.
    JpegSpec gray;
    gray.components = 1;
    gray.densityUnit = 2;
    gray.xDensity = 100;
    gray.yDensity = 100;
    Save(out / "fuzz_jpeg", "gray.jpg", WriteJpeg(gray, Bytes(64, 5)));
    // The EXIF payload is also saved on its own, outside any JPEG, with a false first flag where
    // the progressive seed's payload used true.
    Save(out / "fuzz_jpeg", "exif-ii.bin", ExifResolutionPayload(false, 72, 1, 144, 2, 3));

    TiffSpec tiff;
    tiff.width = 5;
    tiff.height = 3;
    tiff.xResolution = 100.0f;
    tiff.yResolution = 100.0f;
    tiff.resolutionUnit = 3;
    Save(out / "fuzz_tiff", "rgb.tif", WriteTiff(tiff, Bytes(5 * 3 * 3, 6)));
    TiffSpec alpha;
    alpha.samplesPerPixel = 4;
    alpha.extraSample = 2;
    // alpha and grayTiff keep TiffSpec's default size; 4 * 4 * 4 and 16 bytes give four and one
    // samples per pixel over 16 pixels.
    Save(out / "fuzz_tiff", "rgba.tif", WriteTiff(alpha, Bytes(4 * 4 * 4, 7)));
    TiffSpec grayTiff;
    grayTiff.samplesPerPixel = 1;
    Save(out / "fuzz_tiff", "gray.tif", WriteTiff(grayTiff, Bytes(16, 8)));

    // A reply is the raw bytes of a JXRReplyHeader for w x h with c channels at 96 by 96, followed
    // by w * h * c sample bytes of 0x33.
    auto reply = [](uint32_t w, uint32_t h, uint32_t c) {
        const JXRReplyHeader header{kJXRReplyMagic, kJXRReplyVersion, w, h, c, 96.0f, 96.0f};
        // The struct is copied as it lies in memory, so byte order and any padding are those of
        // the machine running this tool.
        std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
        bytes.append(size_t(w) * h * c, '\x33');
        return bytes;
    };
    Save(out / "fuzz_jxr_reply", "rgb.bin", reply(3, 2, 3));
    Save(out / "fuzz_jxr_reply", "gray.bin", reply(1, 1, 1));
    // A 2 x 2 four-channel reply would be the header plus 16 sample bytes; only its first 40 bytes
    // are kept.
    Save(out / "fuzz_jxr_reply", "cmyk-short.bin", reply(2, 2, 4).substr(0, 40));

    // The engine's readers: JPEG, JPEG 2000, PNG with metadata, GIF, BMP, multi-directory TIFF and WebP.
    const std::vector<uint8_t> rgb = Bytes(6 * 4 * 3, 9);
    const std::string jp2 = [&] {
        ImageIOSamples samples;
        samples.samples = rgb.data();
        samples.width = 6;
        samples.height = 4;
        samples.stride = 18;
        const ImageIOResult result = ImageIOEncodeJPEG2000(samples, 1.0);
        return std::string(result.bytes.begin(), result.bytes.end());
    }();
    // Same spec and seed 3 as progressive-exif.jpg, so these bytes are made exactly as that seed's
    // were.
    const std::string baseline = WriteJpeg(jpeg, Bytes(17 * 9 * 3, 3));
    for (const char* target : {"fuzz_memory_codecs", "fuzz_image_source"}) {
        Save(out / target, "cmyk.jpg", WriteJpeg(cmyk, Bytes(8 * 8 * 4, 4)));
        Save(out / target, "progressive.jpg", baseline);
        Save(out / target, "rgb.jp2", jp2);
        // Keeps the bytes from the first occurrence of that four-byte sequence in the JPEG 2000
        // file to its end.
        Save(out / target, "raw.j2k", jp2.substr(jp2.find("\xff\x4f\xff\x51")));
    }
    const std::vector<uint8_t> rgba = Bytes(5 * 3 * 4, 10);
    const std::string xmpPng = WritePngWithText(5, 3, rgba, "XML:com.adobe.xmp", "<x:xmpmeta/>", true, 300);
    const std::string rawPng =
        WritePngWithText(5, 3, rgba, "Raw profile type exif", "\nexif\n 6\n457869660000\n", false);
    const std::string iccJpeg = WriteJpegWithSegments(
        4, 4, 3, Bytes(48, 11), {IccSegment(2, 2, "second"), IccSegment(1, 2, "first")}, "<x:xmpmeta/>");
    std::vector<TiffPage> pages(2);
    pages[0].samples = Bytes(4 * 4 * 3, 12);
    pages[1].samplesPerPixel = 5;
    pages[1].cmyk = true;
    pages[1].extraSample = 2;
    pages[1].samples = Bytes(4 * 4 * 5, 13);
    const std::string tiffs = WriteMultiTiff(pages);
    const std::string webp = WriteWebP(5, 3, rgba, true, true);
    const std::string lossy = WriteWebP(5, 3, Bytes(5 * 3 * 3, 14), false, false, 70);
    Save(out / "fuzz_image_source", "xmp.png", xmpPng);
    Save(out / "fuzz_image_source", "two.tif", tiffs);
    Save(out / "fuzz_image_source", "first.gif", WriteGif(3, 2, Bytes(9, 15), {0, 1, 2, 2, 1, 0}, 1, 2));
    const std::string bmp = [] {
        // Both helpers emit the low byte first, so le32(62) becomes the bytes 62, 0, 0, 0.
        auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
        auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
        std::string b = "BM" + le32(54 + 8 + 4) + le32(0) + le32(62) + le32(40) + le32(2) + le32(2) + le16(1) +
            le16(1) + le32(0) + le32(8) + le32(2835) + le32(2835) + le32(2) + le32(0);
        b += std::string("\0\0\0\0\xff\xff\xff\0", 8) + std::string("\x80\0\0\0\x40\0\0\0", 8);
        return b;
    }();
    Save(out / "fuzz_image_source", "mono.bmp", bmp);
    Save(out / "fuzz_webp_readers", "xmp.png", xmpPng);
    Save(out / "fuzz_webp_readers", "raw.png", rawPng);
    Save(out / "fuzz_webp_readers", "icc.jpg", iccJpeg);
    Save(out / "fuzz_webp_readers", "two.tif", tiffs);
    Save(out / "fuzz_webp_readers", "alpha.webp", webp);
    Save(out / "fuzz_webp_readers", "lossy.webp", lossy);
    return 0;
}
