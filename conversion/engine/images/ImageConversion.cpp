/*
 * Maps integer format tags to names and platform type identifiers, and type identifiers back to
 * tags, through two constant tables. RowOf indexes kFormats by tag minus one, so that table must
 * stay in tag order. The reverse lookup scans kIdentifiers in order, optionally only its first ten
 * rows. The two file lookups turn any thrown std::exception into tag 0, the same answer as an
 * unknown type.
 */
#include "engine/images/ImageConversion.h"

#include "engine/images/ImageSources.h"
#include "filetypes/TypeIdentifierOfFile.h"

#include <array>

namespace {

struct FormatRow {
    int32_t tag;
    std::string_view name;
    std::string_view identifier;
};

// Tags 1 to 24 in order; 0 and every unlisted tag are JPEG.
constexpr std::array<FormatRow, 24> kFormats{{
    {1, "Photoshop", "com.adobe.photoshop-image"},
    {2, "GIF", "com.compuserve.gif"},
    {3, "JPEG 2000", "public.jpeg-2000"},
    {4, "JPEG", "public.jpeg"},
    {5, "OpenEXR", "com.ilm.openexr-image"},
    {6, "ICNS", "com.apple.icns"},
    {7, "PNG", "public.png"},
    {8, "PDF", "com.adobe.pdf"},
    {9, "TGA", "com.truevision.tga-image"},
    {10, "TIFF", "public.tiff"},
    {11, "BMP", "com.microsoft.bmp"},
    {12, "SGI", "com.sgi.sgi-image"},
    {13, "TIFF (CMYK)", "public.tiff"},
    {14, "PICT", "com.apple.pict"},
    {15, "Illustrator", "com.adobe.illustrator.ai-image"},
    {16, "MacPaint", "com.apple.macpaint-image"},
    {17, "QuickTime image", "com.apple.quicktime-image"},
    {18, "ICO", "com.microsoft.ico"},
    {19, "X bitmap", "public.xbitmap-image"},
    {20, "FlashPix", "com.kodak.flashpix.image"},
    {21, "Fax", "public.fax"},
    {22, "Camera raw", "public.camera-raw-image"},
    {23, "multi-page TIFF", "public.tiff"},
    {24, "WebP", "org.webmproject.webp"},
}};

struct IdentifierRow {
    std::string_view identifier;
    int32_t tag;
};

// Compared in this order; the common types are the first ten.
constexpr size_t kCommonTypes = 10;
// Holds one row per identifier, so "public.tiff" answers only 10; WebP, PDF and the other TIFF
// tags have no row, and their identifiers answer 0.
constexpr std::array<IdentifierRow, 20> kIdentifiers{{
    {"public.jpeg", 4},
    {"public.tiff", 10},
    {"public.png", 7},
    {"com.compuserve.gif", 2},
    {"public.jpeg-2000", 3},
    {"com.microsoft.bmp", 11},
    {"com.adobe.photoshop-image", 1},
    {"com.ilm.openexr-image", 5},
    {"com.truevision.tga-image", 9},
    {"com.apple.icns", 6},
    {"com.sgi.sgi-image", 12},
    {"public.camera-raw-image", 22},
    {"com.apple.pict", 14},
    {"com.apple.macpaint-image", 16},
    {"public.xbitmap-image", 19},
    {"com.apple.quicktime-image", 17},
    {"public.fax", 21},
    {"com.kodak.flashpix.image", 20},
    {"com.adobe.illustrator.ai-image", 15},
    {"com.microsoft.ico", 18},
}};

// Example: tag 7 reads index 6, the PNG row; tags 0, 25 or -1 fall back to index 3, the JPEG row
// of tag 4.
const FormatRow& RowOf(int32_t tag)
{
    if (tag >= 1 && tag <= static_cast<int32_t>(kFormats.size()))
        return kFormats[static_cast<size_t>(tag - 1)];
    return kFormats[3]; // JPEG
}

} // namespace

std::string_view TypeIdentifierForImageFormat(int32_t tag)
{
    return RowOf(tag).identifier;
}

std::string_view NameForImageFormat(int32_t tag)
{
    return RowOf(tag).name;
}

int32_t ImageFormatFromUTI(std::string_view typeIdentifier, bool commonTypesOnly)
{
    // With commonTypesOnly an identifier found past the tenth row, such as "com.sgi.sgi-image",
    // answers 0.
    const size_t count = commonTypesOnly ? kCommonTypes : kIdentifiers.size();
    for (size_t i = 0; i < count; ++i)
        if (kIdentifiers[i].identifier == typeIdentifier)
            return kIdentifiers[i].tag;
    return 0;
}

int32_t ImageFormatOfURL(const std::filesystem::path& url)
{
    try {
        return ImageFormatFromUTI(TypeIdentifierOfFile(url), true);
    } catch (const std::exception&) {
        return 0;
    }
}

int32_t ImageFormatOfImageSource(const std::filesystem::path& url)
{
    try {
        return ImageFormatFromUTI(ImageSourceTypeIdentifier(url), false);
    } catch (const std::exception&) {
        return 0;
    }
}
