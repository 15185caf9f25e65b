/*
 * Exports images from a drawing pass: FillImage is the only drawing call with a body, and it
 * handles each image name at most once. For a new image it asks the image for pixels at the size
 * the matrix gives, tries a premultiplied DeviceRGB copy, encodes the pixels with ImageIOEncode
 * using the kFormats row chosen by `format`, and writes the bytes under a name built from
 * baseName, pageNumber and imageIndex. Any step that goes wrong ends in Fail, which counts and
 * logs the image; written paths are collected in order. With VELLUMAX_TEST_HOOKS, hooks behind one
 * mutex can force the copy or the write to fail.
 */
#include "imageextract/XImageExtractorDrawingContext.h"

#include "imageio/ImageBufferEncoder.h"
#include "imageio/ImageExtension.h"

#include "KVLUtil.h"
#include "TestHooks.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XImage.h"
#include "XPixelMap.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

namespace {

#ifdef VELLUMAX_TEST_HOOKS
std::mutex g_HooksLock;
XImageExtractorDrawingContext::TestHooks g_Hooks;
#endif

// True only when the hook for this step (copy selects failCopy, otherwise failWrite) is set and
// answers true for the name; the lock is held during the call, so SetTestHooks cannot replace the
// hook while it runs.
bool HookSays([[maybe_unused]] bool copy, [[maybe_unused]] const std::string& name)
{
    bool fail = false;
    VELLUMAX_TEST_HOOK({
        std::lock_guard<std::mutex> lock(g_HooksLock);
        const auto& hook = copy ? g_Hooks.failCopy : g_Hooks.failWrite;
        fail = hook && hook(name);
    });
    return fail;
}

// PropertiesOfImageExtractionFormat uses the format code as the row index, so the row order must
// follow ImageExtractionFormat, 0 to 4.
constexpr ImageExtractionFormatProperties kFormats[] = {
    {"public.jpeg", 4, static_cast<int32_t>(ImageIOFormat::JPEG), false, true, 0},
    {"public.jpeg-2000", 3, static_cast<int32_t>(ImageIOFormat::JPEG2000), true, true, 0},
    {"public.png", 7, static_cast<int32_t>(ImageIOFormat::PNG), true, false, 0},
    {"com.microsoft.bmp", 11, static_cast<int32_t>(ImageIOFormat::BMP), false, false, 0},
    {"public.tiff", 13, static_cast<int32_t>(ImageIOFormat::TIFF), true, false, 5},
};

// A resolution worth writing: finite and above 0.
double UsableResolution(double dpi)
{
    // The 0 result also means "unusable": FillImage sets the buffer's DPI only when both axes are
    // non-zero.
    return std::isfinite(dpi) && dpi > 0 ? dpi : 0;
}

// Length of the vector (x, y), truncated toward zero: (3, 4) gives 5 and (2.9, 0) gives 2. An
// infinite length takes the INT32_MAX branch.
int32_t TruncatedLength(double x, double y)
{
    const double length = std::hypot(x, y);
    if (!(length > 0)) // NaN and 0
        return 0;
    if (length >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(length);
}

} // namespace

// An in-range code copies its row. Any other code, such as 7 or -1, gets the JPEG row with the
// extension index cleared.
ImageExtractionFormatProperties PropertiesOfImageExtractionFormat(int32_t format)
{
    if (format >= 0 && format < static_cast<int32_t>(std::size(kFormats)))
        return kFormats[format];
    ImageExtractionFormatProperties other = kFormats[ImageExtractionJPEG];
    other.extensionIndex = -1;
    return other;
}

std::string ExtensionOfImageExtractionFormat(int32_t format)
{
    const int32_t index = PropertiesOfImageExtractionFormat(format).extensionIndex;
    return index < 0 ? std::string() : ExtensionForImageFormat(index);
}

#ifdef VELLUMAX_TEST_HOOKS
// Replaces both hooks at once, under the same lock HookSays reads them with.
void XImageExtractorDrawingContext::SetTestHooks(TestHooks hooks)
{
    std::lock_guard<std::mutex> lock(g_HooksLock);
    g_Hooks = std::move(hooks);
}
#endif

XImageExtractorDrawingContext::XImageExtractorDrawingContext(
    std::filesystem::path folder, std::string name, double imageQuality, int32_t imageFormat, int32_t option)
    : format(imageFormat),
      quality(imageQuality),
      extractOption(option),
      destinationFolder(std::move(folder)),
      baseName(std::move(name))
{}

XImageExtractorDrawingContext::~XImageExtractorDrawingContext() = default;

// With baseName "report", page 3 and index 2 the result is "report_Page3_2", and the next call
// uses index 3.
std::string XImageExtractorDrawingContext::ImageFileName()
{
    std::string name = baseName + "_Page" + std::to_string(pageNumber) + "_" + std::to_string(imageIndex);
    ++imageIndex;
    return name;
}

// The first row (a, b) gives the width and the second row (c, d) the height. A quarter turn with a
// = 0, b = 100, c = -50, d = 0 gives 100 × 50.
void XImageExtractorDrawingContext::DeviceImageSize(const XMatrix& m, int32_t* width, int32_t* height)
{
    *width = TruncatedLength(m.a, m.b);
    *height = TruncatedLength(m.c, m.d);
}

// Counts the image and logs it to stderr. Each FillImage call reaches it at most once, from
// whichever step stops the image.
void XImageExtractorDrawingContext::Fail(const std::string& name, const std::string& why)
{
    ++failedImageCount;
    std::fprintf(stderr, "Image %s was not extracted: %s\n", name.c_str(), why.c_str());
}

// Ownership passes to the caller. The XPixelMapRef holds the new map until release(), so the null
// returns after Create, including the one for an XError from the conversion, leave the map to the
// ref.
XPixelMap* XImageExtractorDrawingContext::CopyAsDeviceRGB(XPixelMap* map, const std::string& name)
{
    if (HookSays(true, name))
        return nullptr;
    XIRect bounds;
    map->GetBounds(&bounds);
    XPixelMapRef copy(XPixelMap::Create(GetDeviceRGB(), &bounds, nullptr));
    if (!copy)
        return nullptr;
    try {
        XPixelMap::ConvertPixelMap(map, copy.get());
    } catch (const XError&) {
        return nullptr;
    }
    copy->xResolution = map->xResolution;
    copy->yResolution = map->yResolution;
    copy->Premultiply();
    return copy.release();
}

// Stroke and alpha are ignored; only the image and the matrix are used.
void XImageExtractorDrawingContext::FillImage(XImage* image, const XMatrix* m, int, double)
{
    if (image == nullptr || m == nullptr)
        return;
    const std::string& name = image->m_Name;
    // An image is handled once per document, whatever came of it.
    if (savedImageKeySet.count(name) != 0)
        return;
    // The name goes into both containers: the set answers the check above, and the vector keeps
    // the order of first sight.
    savedImageKeySet.insert(name);
    savedImageKeys.push_back(name);

    // XError and std::bad_alloc raised while fetching, converting, encoding or writing end in Fail
    // and do not leave the drawing pass.
    try {
        int32_t w = 0, h = 0;
        DeviceImageSize(*m, &w, &h);
        // An empty folder would put the files into the working directory.
        if (destinationFolder.empty())
            return Fail(name, "no destination folder was given");
        // The image is asked for pixels at the device size. A null map, missing samples, or a zero
        // or negative dimension stops the image here, before any file name is taken.
        XPixelMap* own = image->GetPixelMap(w, h);
        if (own == nullptr || own->samples == nullptr || own->m_Width <= 0 || own->m_Height <= 0)
            return Fail(name, "it has no pixels");
        // The copy is null when the hook, the allocation or the conversion failed.
        XPixelMapRef copy(CopyAsDeviceRGB(own, name));
        // Without the copy the image's own samples are used, which the encoder can only take as four channels.
        const XPixelMap* pixels = copy ? copy.get() : own;
        // This check comes before ImageFileName, so a refused image takes no index.
        if (pixels->m_Channels != 4)
            return Fail(name, "its pixels cannot be converted to RGB");

        const ImageExtractionFormatProperties properties = PropertiesOfImageExtractionFormat(format);
        // The index is taken after the pixel checks but before encoding. An encode or write
        // failure therefore leaves a gap in the numbering, while earlier failures do not.
        const std::string fileName = ImageFileName();
        const std::string extension = ExtensionOfImageExtractionFormat(format);

        ImageIOBuffer buffer;
        buffer.pixels = pixels->samples;
        buffer.width = pixels->m_Width;
        buffer.height = pixels->m_Height;
        // Rows are taken as tightly packed: a width of 300 gives a stride of 1200.
        buffer.stride = size_t(pixels->m_Width) * 4;
        buffer.premultiplied = pixels->premultiplied != 0;
        const double xDPI = UsableResolution(pixels->xResolution), yDPI = UsableResolution(pixels->yResolution);
        // If either resolution is unusable, both keep the buffer's defaults, so x and y never come
        // from different sources.
        if (xDPI != 0 && yDPI != 0) {
            buffer.xDPI = xDPI;
            buffer.yDPI = yDPI;
        }
        ImageIOOptions options;
        // Quality is applied only for the lossy rows (JPEG and JPEG 2000); the other formats keep
        // the default in options.
        options.quality = properties.lossy ? quality : options.quality;
        options.keepAlpha = properties.hasAlpha;
        options.tiffCompression = properties.tiffCompression;
        ImageIOResult encoded = ImageIOEncode(buffer, static_cast<ImageIOFormat>(properties.encoder), options);
        if (!encoded.ok())
            return Fail(name, encoded.message);
        // The write hook is checked after encoding but before WriteUniqueFile, so a forced write
        // failure leaves no file behind.
        if (HookSays(false, name))
            return Fail(name, "writing " + fileName + " failed");
        std::filesystem::path written;
        // The path WriteUniqueFile reports back is what gets recorded, not fileName.
        if (!WriteUniqueFile(destinationFolder, fileName, extension, encoded.bytes, &written))
            return Fail(name, "writing " + fileName + " into " + destinationFolder.string() + " failed");
        writtenFiles.push_back(std::move(written));
    } catch (const XError& e) {
        // For an XError, only its code is reported.
        Fail(name, "Error Code : " + std::to_string(e.code));
    } catch (const std::bad_alloc&) {
        Fail(name, "out of memory");
    }
}
