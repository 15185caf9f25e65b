/*
 * Runs the two image conversion entry points: each checks its record for a source and a
 * destination, then hands RunImageJob a lambda holding its own steps. RunImageJob opens the source
 * into an XImageConverter, copies the settings both jobs share, runs the lambda, and turns a false
 * result or a caught XError or bad_alloc into one reported line. While a job runs, reported lines
 * are also collected in the record's messages through an EngineReportScope.
 */
#include "engine/EngineReport.h"
#include "engine/images/ImageConversion.h"
#include "engine/images/ImageSavers.h"
#include "engine/images/ResizeImage.h"
#include "engine/images/XImageConverter.h"

#include "PlatformOutputFile.h"
#include "XError.h"

#include <new>

namespace {

// Opens the source into a converter with what both image jobs copy (quality, format, destination, the encoder
// choice and the file attributes) and runs `job` on it. False on any failure, with one line in the record's
// messages when nothing more precise was said; never throws.
template <typename Job>
bool RunImageJob(ImageConversion& conversion, Job job)
{
    // Until this function returns, lines reported on this thread also land in conversion.messages;
    // the previous target comes back when the scope ends.
    EngineReportScope report(&conversion.messages);
    PlatformInputFiles inputs({conversion.sourceURL});
    // Compared at the end so that a failure already reported from inside the job or the converter
    // adds no second, vaguer line.
    const uint64_t before = EngineReportCount();
    std::string why;
    try {
        XImageConverter converter;
        if (!OpenImageSource(&converter, conversion.sourceURL, &why)) {
            EngineReport(conversion.sourceURL, why);
            return false;
        }
        converter.SetQuality(conversion.options.quality, conversion.options.imageType, conversion.destinationURL);
        converter.useImageIOOnly = conversion.options.useImageIOOnly;
        if (conversion.fileAttributes)
            converter.fileAttributes = conversion.fileAttributes;
        if (job(converter))
            return true;
        // The job returned false without throwing; ImageDecodeFailure gives the reason, and if it
        // leaves why empty the generic text below is used.
        why = ImageDecodeFailure(&converter);
    } catch (const XError& error) {
        why = EngineErrorText(error.code);
    } catch (const std::bad_alloc&) {
        why = "not enough memory to convert the image";
    }
    if (EngineReportCount() == before)
        EngineReport(conversion.sourceURL, why.empty() ? "the image could not be converted" : why);
    return false;
}

} // namespace

bool ConvertImageFormat(ImageConversion* conversion)
{
    if (conversion == nullptr || conversion->sourceURL.empty() || conversion->destinationURL.empty())
        return false;
    return RunImageJob(*conversion, [&](XImageConverter& converter) {
        converter.SetResolution(static_cast<double>(conversion->options.resolution));
        // A resolution of 0 means keep the source's own resolution; SetResolution has still been
        // called with 0 first.
        if (conversion->options.resolution == 0)
            converter.SetKeepSourceResolution(1);
        return SaveImageFile(&converter);
    });
}

bool ConvertImageWithOptions(ImageConversion* conversion)
{
    // The destination may be empty only when the image is handed back in resultImage rather than
    // written.
    if (conversion == nullptr || conversion->sourceURL.empty() ||
        (conversion->destinationURL.empty() && !conversion->returnImage))
        return false;
    return RunImageJob(*conversion, [&](XImageConverter& converter) {
        if (conversion->textWatermark)
            CopyWatermark(&converter, conversion->watermark, WatermarkPart::Text);
        if (conversion->imageWatermark)
            CopyWatermark(&converter, conversion->watermark, WatermarkPart::Image);
        converter.rotation = conversion->imageOption1;
        converter.flips = conversion->imageOption2;
        converter.returnImage = conversion->returnImage;
        if (!ResizeImage(&converter, conversion->resizeOptions))
            return false;
        // Copied only after ResizeImage succeeded; on failure resultImage is left as it was.
        if (conversion->returnImage)
            conversion->resultImage = converter.resultImage;
        return true;
    });
}
