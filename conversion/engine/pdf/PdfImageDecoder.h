#pragma once

// One PDF image (an image XObject, or an inline image delivered as a stream) to a bitmap: the colour space is
// parsed from the PDF description, DCT and JPX data go through the memory codecs, CCITT through the fax
// decoder, every depth becomes 8 bits, /Decode applies per component, Indexed images expand through their
// table, Separation and DeviceN samples run through their tint transforms, and CIE-based spaces convert to
// sRGB (gray for one component). Colour keys, stencil masks and soft masks give a straight alpha for the
// formats that keep transparency. Bad input gives no image, before any allocation that it sizes.

#include "engine/images/EngineImage.h"
#include "pdfobjects/PdfObjects.h"

#include "XColorSpace.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

struct XPDFFunction;

// Colour family codes.
enum PdfColorFamily : int32_t {
    kPdfFamilyNone = 0,
    kPdfFamilyGray = 1,
    kPdfFamilyRGB = 2,
    kPdfFamilyCMYK = 3,
    kPdfFamilyCalGray = 4,
    kPdfFamilyCalRGB = 5,
    kPdfFamilyLab = 6,
    kPdfFamilyICCBased = 7,
    kPdfFamilyIndexed = 8,
    kPdfFamilySeparation = 10,
    kPdfFamilyDeviceN = 11,
};

// A parsed colour space. `device` is the device space the samples are (or, for CIE-based spaces, convert
// from): 1 gray, 2 RGB, 3 CMYK.
struct PdfColorSpace {
    int32_t family = kPdfFamilyNone;
    int32_t components = 0; // samples per pixel in the image data
    int32_t device = 0;
    XProfileHandle profile; // CalGray, CalRGB, Lab, ICCBased: converted to sRGB or gray through it
    std::vector<double> range; // per component (min, max) of the space's values (Lab: a and b; ICC: /Range)
    std::shared_ptr<PdfColorSpace> base; // Indexed: the base; Separation and DeviceN: the alternate
    int32_t hival = 0;
    std::vector<uint8_t> lookup; // Indexed: (hival + 1) x base components bytes
    std::shared_ptr<XPDFFunction> tint; // Separation and DeviceN
};

// Where named colour spaces are looked up (the form's /ColorSpace first, then the page's), and the job's
// format tag, which decides whether masks apply (2, 3, 7 and 10 keep transparency).
struct PdfImageContext {
    PdfObject formColorSpaces;
    PdfObject pageColorSpaces;
    int32_t imageType = 7;
};

// Device space by name: "DeviceGray"/"G" 1 (one component), "DeviceRGB"/"RGB" 2 (three), "DeviceCMYK"/"CMYK" 3
// (four); 0 for any other name. `components` may be null (the lookup for names inside arrays).
int32_t DeviceSpaceForName(std::string_view name, int32_t* components);
// Device space by family code: 1, 2, 3 give themselves, anything else 0.
int32_t DeviceSpaceForFamily(int32_t family);
// A device colour space record (gray, RGB or CMYK); null for 0.
std::shared_ptr<PdfColorSpace> MakeDeviceColorSpace(int32_t device);
// An ICC-based space from profile bytes (cached under a hash of them); null for no data or a refused profile.
std::shared_ptr<PdfColorSpace> ColorSpaceFromICCProfile(const std::vector<uint8_t>& bytes);

// Parses a colour space (a name resolved through the context's resources, or an array); null when it
// cannot be built. Deeper than kMaxPdfColorSpaceDepth: null.
std::shared_ptr<PdfColorSpace> ParsePDFColorSpace(
    const PdfImageContext& context, const PdfObject& space, int32_t* family, int32_t* components, int depth = 0);

// A decoded image: 8-bit samples of 1 (gray), 3 (RGB) or 4 (CMYK) components, and straight alpha or none.
struct PdfBitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t components = 0;
    std::vector<uint8_t> samples;
    std::vector<uint8_t> alpha; // width x height, or empty
};

// One image decoded a band of rows at a time: the same samples and alpha DecodePDFImage gives, without the whole
// 8-bit image in memory. Holds the image's packed samples (JPEG data: the encoded bytes and a decoder that works
// through them), a mask image at its own size, and a band of working rows.
class PdfImageRows {
public:
    PdfImageRows();
    ~PdfImageRows();
    PdfImageRows(const PdfImageRows&) = delete;
    PdfImageRows& operator=(const PdfImageRows&) = delete;

    // Reads the image's description and data and decodes its mask; false (no image) when DecodePDFImage would
    // refuse it before its rows.
    bool Open(const PdfImageContext& context, const PdfObject& stream, bool masks = true);
    int32_t Width() const;
    int32_t Height() const;
    int32_t Components() const; // 1 gray, 3 RGB, 4 CMYK
    bool HasAlpha() const;
    // The next `count` rows: count x width x Components() samples, and count x width alpha bytes when `alpha`
    // is given and HasAlpha(). False when the image fails on the way (a data error, a tint that stops): what
    // was read is then no image.
    bool ReadRows(int32_t count, uint8_t* samples, uint8_t* alpha);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Decodes the image; false (no image) on any failure. `masks` false decodes a mask image itself.
bool DecodePDFImage(const PdfImageContext& context, const PdfObject& stream, PdfBitmap* out, bool masks = true);
// The bitmap as an engine image (straight alpha, flagged so).
std::shared_ptr<const EngineImage> ImageFromPdfBitmap(PdfBitmap bitmap);
// DecodePDFImage, then ImageFromPdfBitmap; null when there is no image.
std::shared_ptr<const EngineImage> CreateImageFromPDFStream(const PdfImageContext& context, const PdfObject& stream);

#ifdef VELLUMAX_TEST_HOOKS
// Forces FlateDecode image data through the stream reader decoded whole, as other chains go (false switches it off).
void SetWholeFlateImagesForTesting(bool whole);
// Holds Flate data in windows of `bytes` (at least a piece each) in place of the usual size (0 switches it off).
void SetFlateWindowForTesting(uint64_t bytes);
#endif
