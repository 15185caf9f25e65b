#include "engine/ImageConversion.h"
#include "engine/ImageSavers.h"
#include "engine/ResizeImage.h"
#include "engine/XImageConverter.h"

#include "XError.h"

#include <new>

bool ConvertImageFormat(ImageConversion* conversion)
{
    if (conversion == nullptr || conversion->sourceURL.empty() || conversion->destinationURL.empty())
        return false;
    try {
        XImageConverter converter;
        if (!OpenImageSource(&converter, conversion->sourceURL))
            return false;
        converter.SetQuality(conversion->options.quality, conversion->options.imageType, conversion->destinationURL);
        converter.SetResolution(static_cast<double>(conversion->options.resolution));
        if (conversion->options.resolution == 0)
            converter.SetKeepSourceResolution(1);
        converter.useImageIOOnly = conversion->options.useImageIOOnly;
        if (conversion->fileAttributes)
            converter.fileAttributes = conversion->fileAttributes;
        return SaveImageFile(&converter);
    } catch (const XError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool ConvertImageWithOptions(ImageConversion* conversion)
{
    if (conversion == nullptr || conversion->sourceURL.empty() ||
        (conversion->destinationURL.empty() && !conversion->returnImage))
        return false;
    try {
        XImageConverter converter;
        if (!OpenImageSource(&converter, conversion->sourceURL))
            return false;
        converter.SetQuality(conversion->options.quality, conversion->options.imageType, conversion->destinationURL);
        if (conversion->textWatermark)
            CopyWatermark(&converter, conversion->watermark, WatermarkPart::Text);
        if (conversion->imageWatermark)
            CopyWatermark(&converter, conversion->watermark, WatermarkPart::Image);
        converter.rotation = conversion->imageOption1;
        converter.flips = conversion->imageOption2;
        converter.useImageIOOnly = conversion->options.useImageIOOnly;
        converter.returnImage = conversion->returnImage;
        if (conversion->fileAttributes)
            converter.fileAttributes = conversion->fileAttributes;
        if (!ResizeImage(&converter, conversion->resizeOptions))
            return false;
        if (conversion->returnImage)
            conversion->resultImage = converter.resultImage;
        return true;
    } catch (const XError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
