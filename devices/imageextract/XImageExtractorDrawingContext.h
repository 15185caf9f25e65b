#pragma once

#include "XDrawingContext.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

class XPixelMap;

// File format of extracted images.
enum ImageExtractionFormat : int32_t {
    ImageExtractionJPEG = 0,
    ImageExtractionJPEG2000 = 1,
    ImageExtractionPNG = 2,
    ImageExtractionBMP = 3,
    ImageExtractionTIFF = 4,
};

// How one format is written. A code outside 0..4 is written as JPEG data into files without extension
// (`extensionIndex` -1).
struct ImageExtractionFormatProperties {
    const char* typeIdentifier; // the platform's type identifier ("public.png")
    int32_t extensionIndex; // index into the "ImageExtension" list; -1: no extension
    int32_t encoder; // ImageIOFormat value
    bool hasAlpha; // the file keeps the alpha channel
    bool lossy; // the quality applies
    int32_t tiffCompression; // TIFF Compression tag; 0 for the other formats
};
ImageExtractionFormatProperties PropertiesOfImageExtractionFormat(int32_t format);

// The file extension of `format` ("" when it has none, or the extension list cannot be read).
std::string ExtensionOfImageExtractionFormat(int32_t format);

// The drawing back-end that draws nothing and keeps only raster images: each distinct image of a document
// (told apart by its name, the image part's name) is written once into `destinationFolder`, named
// "<baseName>_Page<pageNumber>_<imageIndex>" with the format's extension, under a name no existing item has.
// Images that cannot be converted, encoded or written are counted in `failedImageCount`; the others are still
// written. One context lives for one document; the driver sets `pageNumber` and `imageIndex` before each page.
class XImageExtractorDrawingContext : public XDrawingContext {
public:
    XImageExtractorDrawingContext(
        std::filesystem::path folder, std::string name, double imageQuality, int32_t imageFormat, int32_t option);
    ~XImageExtractorDrawingContext() override;

    void ClipPath(const XPath*, const XRect*, int, const XMatrix*) override {}
    void FillPath(const XPath*, int, const XMatrix*, XColorSpace*, const double*, double) override {}
    void StrokePath(const XPath*, const XStrokeState*, const XMatrix*, XColorSpace*, const double*, double) override {}
    void ClipStrokePath(const XPath*, const XRect*, const XStrokeState*, const XMatrix*) override {}
    void FillText(XText*, const XMatrix*, XColorSpace*, const double*, double) override {}
    void StrokeText(XText*, const XStrokeState*, const XMatrix*, XColorSpace*, const double*, double) override {}
    void ClipText(XText*, const XMatrix*, int) override {}
    void ClipStrokeText(XText*, const XStrokeState*, const XMatrix*) override {}
    void IgnoreText(XText*, const XMatrix*) override {}
    void FillShade(XShade*, const XMatrix*, int, double) override {}
    void FillImage(XImage* image, const XMatrix* m, int stroke, double alpha) override;
    void ClipImageMask(XImage*, const XRect*, const XMatrix*) override {}
    void BeginMask(const XRect*, int, XColorSpace*, const double*, int) override {}
    void PopClip() override {}
    void FillImageMask(XImage*, const XMatrix*, XColorSpace*, const double*, double) override {}
    void EndMask() override {}
    void BeginGroup(const XRect*, int, int, int, double) override {}
    void EndGroup() override {}
    void BeginTile(const XRect*, const XRect*, const XMatrix*, const XMatrix*, int, double, double, int, int) override
    {}
    void EndTile() override {}
    void SaveState() override {}
    void RestoreState() override {}
    void EndOpacityMask() override {}
    int AddNamedDestination(const char*, size_t, int, const XPoint*) override { return 0; }
    void ConcatTransform(const XMatrix*) override {}
    void SetTransform(const XMatrix*) override {}

    // "<baseName>_Page<pageNumber>_<imageIndex>", taken literally; `imageIndex` then grows by one.
    std::string ImageFileName();

    // The device size FillImage asks the image for under `m`: the lengths of the matrix's rows, truncated;
    // non-finite or negative lengths give 0, lengths beyond INT32_MAX give INT32_MAX.
    static void DeviceImageSize(const XMatrix& m, int32_t* width, int32_t* height);

    int32_t format = ImageExtractionJPEG; // ImageExtractionFormat
    double quality = 0; // 0..1, JPEG and JPEG 2000
    std::vector<std::string> savedImageKeys; // names of the images handled, in writing order
    std::unordered_set<std::string> savedImageKeySet; // the same names, for lookup
    int32_t extractOption = 0; // kept from the settings; not read
    std::filesystem::path destinationFolder;
    std::string baseName; // the document's file name without extension
    int32_t pageNumber = 1; // 1-based, of the page being drawn
    int32_t imageIndex = 1; // number of the next image written on this page
    int32_t failedImageCount = 0; // images that could not be written
    std::vector<std::filesystem::path> writtenFiles; // the files written, in order

#ifdef VELLUMAX_TEST_HOOKS
    // Test hooks: when set and answering true for an image name, the DeviceRGB copy of that image fails, or
    // its file cannot be written (nothing is left behind). Empty hooks switch them off.
    struct TestHooks {
        std::function<bool(const std::string& name)> failCopy;
        std::function<bool(const std::string& name)> failWrite;
    };
    static void SetTestHooks(TestHooks hooks);
#endif

private:
    // The DeviceRGB copy of `map` (resolution copied, samples premultiplied), or null when it cannot be made.
    XPixelMap* CopyAsDeviceRGB(XPixelMap* map, const std::string& name);
    void Fail(const std::string& name, const std::string& why);
};
