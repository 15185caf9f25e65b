// Writes the seeds of the decode-filter, CCITT and mesh-shading fuzz targets from the test oracles:
// make_filter_seeds [fuzz corpus folder] (default: the source tree's fuzz/corpus). The seeds are committed;
// run this again only to change them.
#include "TiffStrips.h"
#include "XCCITTFaxCodes.h"

#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The folder is created on demand and any existing file of that name is truncated.
void Write(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes)
{
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The decode-filter target's layout: kind selector, seven int16 parameters, four read sizes, data.
Bytes FilterSeed(uint8_t selector, std::initializer_list<int16_t> params, const Bytes& data)
{
    // Each parameter is written as two bytes, big-endian: 300 becomes 01 2C and -1 becomes FF FF.
    Bytes seed = {selector};
    size_t i = 0;
    for (int16_t p : params) {
        seed.push_back(static_cast<uint8_t>(static_cast<uint16_t>(p) >> 8));
        seed.push_back(static_cast<uint8_t>(p));
        ++i;
    }
    // Missing parameters are padded with zeros until seven have been written.
    for (; i < 7; ++i) {
        seed.push_back(0);
        seed.push_back(0);
    }
    // Every seed carries the same four read sizes.
    for (uint8_t size : {0, 6, 63, 255})
        seed.push_back(size);
    seed.insert(seed.end(), data.begin(), data.end());
    return seed;
}

// Writes a 1-bit strip in which 0 means white. The last argument to RandomBilevel switches between
// 300 and 6 at a width of 100. Callers keep only the strip's raw bytes.
TiffStrips::Strip Fax(uint16_t compression, uint32_t group3, uint32_t width, uint32_t height, uint32_t seed)
{
    TiffStrips::Options o;
    o.width = width;
    o.height = height;
    o.bitsPerSample = 1;
    o.compression = compression;
    o.photometric = PHOTOMETRIC_MINISWHITE;
    o.group3Options = group3;
    return TiffStrips::WriteTiffStrip(o, TiffStrips::RandomBilevel(width, height, seed, width > 100 ? 300 : 6));
}

// Each sample is (i * 7) XOR its row index, truncated to 8 bits. For example, with width 64, i =
// 65 gives 455 ^ 1 = 454, which becomes 198.
TiffStrips::Strip Gray(uint16_t compression, uint16_t predictor, uint32_t width, uint32_t height)
{
    TiffStrips::Options o;
    o.width = width;
    o.height = height;
    o.compression = compression;
    o.predictor = predictor;
    Bytes image(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>((i * 7) ^ (i / width));
    return TiffStrips::WriteTiffStrip(o, image);
}

// The CCITT target's layout: K, EndOfLine, EncodedByteAlign, Columns (int16), Rows, EndOfBlock | BlackIs1 << 1,
// read size, data.
Bytes FaxSeed(int8_t k, int eol, int align, int16_t columns, uint8_t rows, int eob, const Bytes& data)
{
    // Columns are written big-endian. The read size is always 17. Callers pass 0 or 1 as eob, so
    // the BlackIs1 bit is never set.
    Bytes seed = {static_cast<uint8_t>(k), static_cast<uint8_t>(eol), static_cast<uint8_t>(align),
        static_cast<uint8_t>(static_cast<uint16_t>(columns) >> 8), static_cast<uint8_t>(columns), rows,
        static_cast<uint8_t>(eob), 17};
    seed.insert(seed.end(), data.begin(), data.end());
    return seed;
}

} // namespace

int main(int argc, char** argv)
{
    // __FILE__ is the path the compiler was given, so the default corpus location depends on how
    // the build named this file.
    const std::filesystem::path corpus =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus";

    // Decode filters. Selector: index into {plain, DCT, CCITT, RunLength, Flate, LZW}.
    const std::filesystem::path filters = corpus / "fuzz_decode_filter";
    Bytes text;
    // 3000 bytes repeating the 18-character phrase. Taking i % 18 never reaches the string's
    // terminating zero.
    for (int i = 0; i < 3000; ++i)
        text.push_back(static_cast<uint8_t>("shading mesh data "[i % 18]));
    Write(filters, "plain", FilterSeed(0, {}, text));
    Write(filters, "runlength", FilterSeed(3, {}, TiffStrips::EncodeRunLength(text)));
    Write(filters, "flate", FilterSeed(4, {}, TiffStrips::EncodeFlate(text)));
    Write(filters, "flate_png",
        FilterSeed(4, {50, 3, 15, 8}, TiffStrips::EncodeFlate(TiffStrips::EncodePNGRows(text, 150, 3, 4))));
    Write(filters, "flate_tiff", FilterSeed(4, {64, 1, 2, 8}, Gray(COMPRESSION_ADOBE_DEFLATE, 2, 64, 16).raw));
    // The fifth parameter is 1 here and 0 in lzw_early0, where it matches the 0 passed to
    // EncodeLZW.
    Write(filters, "lzw", FilterSeed(5, {0, 0, 0, 0, 1}, Gray(COMPRESSION_LZW, 1, 64, 16).raw));
    Write(filters, "lzw_early0", FilterSeed(5, {0, 0, 0, 0, 0}, TiffStrips::EncodeLZW(text, 0)));
    // The first 150 bytes are differenced with 30, 1 and 4 before LZW, and those three values
    // reappear among the seed's parameters.
    Write(filters, "lzw_tiff4",
        FilterSeed(5, {30, 1, 2, 4, 0},
            TiffStrips::EncodeLZW(
                TiffStrips::EncodeTIFFDifferences(Bytes(text.begin(), text.begin() + 150), 30, 1, 4), 0)));
    // The first parameter, 300, matches the fax width, and the -1 matches the K that the Group 4
    // seeds below use.
    Write(filters, "ccitt_g4", FilterSeed(2, {300, 0, -1, 0, 0, 1, 0}, Fax(COMPRESSION_CCITTFAX4, 0, 300, 20, 1).raw));
    Write(filters, "packbits", FilterSeed(3, {}, Gray(COMPRESSION_PACKBITS, 1, 64, 16).raw));

    // CCITT alone, one seed per coding.
    const std::filesystem::path ccitt = corpus / "fuzz_ccitt";
    // K is -1 for Group 4, 0 for one-dimensional Group 3 and MH, and 4 for two-dimensional Group
    // 3. Align is 1 exactly where the TIFF fill-bits option is used or for MH. Columns always
    // equal the image width.
    Write(ccitt, "g4", FaxSeed(-1, 0, 0, 200, 0, 1, Fax(COMPRESSION_CCITTFAX4, 0, 200, 30, 2).raw));
    Write(ccitt, "g4_rows", FaxSeed(-1, 0, 0, 9, 30, 0, Fax(COMPRESSION_CCITTFAX4, 0, 9, 30, 3).raw));
    Write(ccitt, "g3_1d", FaxSeed(0, 1, 0, 200, 30, 0, Fax(COMPRESSION_CCITTFAX3, 0, 200, 30, 4).raw));
    Write(ccitt, "g3_1d_fill",
        FaxSeed(0, 1, 1, 200, 30, 0, Fax(COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, 200, 30, 5).raw));
    Write(
        ccitt, "g3_2d", FaxSeed(4, 1, 0, 200, 30, 0, Fax(COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 200, 30, 6).raw));
    Write(ccitt, "g3_2d_fill",
        FaxSeed(4, 1, 1, 200, 30, 0,
            Fax(COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, 200, 30, 7).raw));
    Write(ccitt, "mh", FaxSeed(0, 0, 1, 200, 30, 0, Fax(COMPRESSION_CCITTRLE, 0, 200, 30, 8).raw));
    Write(ccitt, "wide", FaxSeed(-1, 0, 0, 3000, 0, 1, Fax(COMPRESSION_CCITTFAX4, 0, 3000, 6, 9).raw));

    // Meshes: header (type, flags, bits per flag, coordinate, component, vertices per row, columns, rows,
    // scale, x offset), then 8-bit vertices.
    const std::filesystem::path meshes = corpus / "fuzz_shade_mesh";
    // Subtracting 3 maps types 3 to 7 onto 0 to 4. Each vertex is an optional flag byte, then x, y
    // and four component bytes, all 8 bits. The first three flags are 0, then they cycle 1, 2, 0:
    // i = 3 gives 1, i = 4 gives 2, i = 5 gives 0.
    auto mesh = [&](const std::string& name, uint8_t type, uint8_t flags, uint8_t perRow, int count, bool withFlags) {
        Bytes seed = {static_cast<uint8_t>(type - 3), flags, 8, 8, 8, perRow, 4, 4, 16, 128};
        TiffStrips::BitWriter w;
        for (int i = 0; i < count; ++i) {
            if (withFlags)
                w.Put(static_cast<uint64_t>(i < 3 ? 0 : (i % 3 == 0 ? 1 : (i % 3 == 1 ? 2 : 0))), 8);
            w.Put(static_cast<uint64_t>((i * 53) % 256), 8);
            w.Put(static_cast<uint64_t>((i * 97) % 256), 8);
            for (int k = 0; k < 4; ++k)
                w.Put(static_cast<uint64_t>((i * 31 + k * 60) % 256), 8);
        }
        seed.insert(seed.end(), w.Bytes().begin(), w.Bytes().end());
        Write(meshes, name, seed);
    };
    mesh("freeform_gray", 3, 0, 0, 30, true);
    mesh("freeform_rgb_table", 3, 1 | 2, 0, 30, true);
    // Lattice vertex counts are whole rows: 24 is 6 rows of 4, and 27 is 9 rows of 3.
    mesh("lattice", 4, 2, 4, 24, false);
    mesh("lattice_flate", 4, 2 | 8, 3, 27, false);
    mesh("coons", 5, 0, 0, 60, true);
    mesh("tensor_cmyk", 6, 4, 0, 80, true);
    mesh("grid", 7, 0, 0, 10, false);
    return 0;
}
