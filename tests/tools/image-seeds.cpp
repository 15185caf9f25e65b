// image-seeds OUTDIR: writes the seed files of the image decoders' fuzz targets into OUTDIR/fuzz_png,
// fuzz_jpeg, fuzz_tiff and fuzz_jxr_reply (small images made with the test writers).
#include "ImageWriters.h"
#include "jxr/JXRProtocol.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

void Save(const std::filesystem::path& dir, const std::string& name, const std::string& bytes)
{
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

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
        if (p.type == 3) {
            spec.palette = Bytes(48, 5);
            spec.paletteAlpha = {0, 128};
        }
        if (p.type == 2)
            spec.transparentKey = std::vector<uint16_t>{1, 2, 3};
        spec.phys = PngPhys{3780, 3780, 1};
        Save(out / "fuzz_png", "seed" + std::to_string(n++) + ".png", WritePng(spec, Bytes(PngRowBytes(spec) * 7, 1)));
    }

    JpegSpec jpeg;
    jpeg.width = 17;
    jpeg.height = 9;
    Save(out / "fuzz_jpeg", "baseline.jpg", WriteJpeg(jpeg, Bytes(17 * 9 * 3, 2)));
    jpeg.progressive = true;
    jpeg.jfif = false;
    jpeg.app1 = ExifResolutionPayload(true, 300, 1, 300, 1, 2);
    Save(out / "fuzz_jpeg", "progressive-exif.jpg", WriteJpeg(jpeg, Bytes(17 * 9 * 3, 3)));
    JpegSpec cmyk;
    cmyk.width = 8;
    cmyk.height = 8;
    cmyk.components = 4;
    Save(out / "fuzz_jpeg", "cmyk.jpg", WriteJpeg(cmyk, Bytes(8 * 8 * 4, 4)));
    JpegSpec gray;
    gray.components = 1;
    gray.densityUnit = 2;
    gray.xDensity = 100;
    gray.yDensity = 100;
    Save(out / "fuzz_jpeg", "gray.jpg", WriteJpeg(gray, Bytes(64, 5)));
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
    Save(out / "fuzz_tiff", "rgba.tif", WriteTiff(alpha, Bytes(4 * 4 * 4, 7)));
    TiffSpec grayTiff;
    grayTiff.samplesPerPixel = 1;
    Save(out / "fuzz_tiff", "gray.tif", WriteTiff(grayTiff, Bytes(16, 8)));

    auto reply = [](uint32_t w, uint32_t h, uint32_t c) {
        const JXRReplyHeader header{kJXRReplyMagic, kJXRReplyVersion, w, h, c, 96.0f, 96.0f};
        std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
        bytes.append(size_t(w) * h * c, '\x33');
        return bytes;
    };
    Save(out / "fuzz_jxr_reply", "rgb.bin", reply(3, 2, 3));
    Save(out / "fuzz_jxr_reply", "gray.bin", reply(1, 1, 1));
    Save(out / "fuzz_jxr_reply", "cmyk-short.bin", reply(2, 2, 4).substr(0, 40));
    return 0;
}
