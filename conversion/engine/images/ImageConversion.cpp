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

struct KindRow {
    std::string_view identifier;
    int32_t kind;
};

// In the order the kinds are tested.
constexpr KindRow kKinds[] = {
    {"public.rtf", 1},
    {"com.apple.rtfd", 2},
    {"public.html", 3},
    {"public.text", 4},
    {"public.plain-text", 5},
    {"com.apple.log", 5},
    {"com.apple.crashreport", 5},
    {"com.apple.panicreport", 5},
    {"com.apple.hangreport", 5},
    {"com.apple.spinreport", 5},
    {"com.apple.aslquery", 5},
    {"com.apple.webarchive", 6},
    {"com.microsoft.word.wordml", 12},
    {"com.microsoft.word.doc", 13},
    {"com.apple.traditional-mac-plain-text", 14},
    {"com.apple.keynote.key", 16},
    {"com.apple.iWork.Keynote.key", 16},
    {"com.microsoft.powerpoint.ppt", 17},
    {"com.microsoft.excel.xls", 18},
    {"org.oasis-open.opendocument.text", 7},
    {"org.oasis.opendocument.text", 7},
    {"org.oasis-open.opendocument", 7},
    {"org.oasis-open.opendocument.text-template", 8},
    {"org.openoffice.text", 9},
    {"org.openoffice.text-template", 10},
    {"org.oasis-open.opendocument.graphics", 19},
    {"org.oasis-open.opendocument.graphics-template", 20},
    {"org.oasis-open.opendocument.presentation", 21},
    {"org.oasis-open.opendocument.presentation-template", 22},
    {"org.oasis-open.opendocument.spreadsheet", 23},
    {"org.oasis-open.opendocument.spreadsheet-template", 24},
    {"org.oasis-open.opendocument.chart", 25},
    {"org.oasis-open.opendocument.chart-template", 26},
    {"org.oasis-open.opendocument.image", 27},
    {"org.oasis-open.opendocument.image-template", 28},
    {"org.oasis-open.opendocument.formula", 29},
    {"org.oasis-open.opendocument.formula-template", 30},
    {"org.oasis-open.opendocument.text-master", 31},
    {"org.oasis-open.opendocument.text-web", 32},
    {"org.openxmlformats.wordprocessingml.document", 11},
    {"org.openxmlformats.wordprocessingml.document.macroenabled", 11},
    {"org.openxmlformats.wordprocessingml.template", 33},
    {"org.openxmlformats.spreadsheetml.template", 33},
    {"org.openxmlformats.wordprocessingml.template.macroenabled", 33},
    {"org.openxmlformats.spreadsheetml.template.macroenabled", 33},
    {"org.openxmlformats.spreadsheetml.sheet", 34},
    {"org.openxmlformats.spreadsheetml.sheet.macroenabled", 34},
    {"org.openxmlformats.presentationml.presentation", 36},
    {"org.openxmlformats.presentationml.slideshow", 36},
    {"org.openxmlformats.presentationml.presentation.macroenabled", 36},
    {"org.openxmlformats.presentationml.slideshow.macroenabled", 36},
    {"org.openxmlformats.presentationml.template", 37},
    {"org.openxmlformats.presentationml.template.macroenabled", 37},
};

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

int32_t DocumentKindFromUTI(std::string_view typeIdentifier)
{
    for (const KindRow& row : kKinds)
        if (row.identifier == typeIdentifier)
            return row.kind;
    return 0;
}
