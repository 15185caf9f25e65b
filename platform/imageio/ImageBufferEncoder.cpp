#include "imageio/ImageBufferEncoder.h"

ImageIOResult ImageIOEncode(const ImageIOBuffer&, ImageIOFormat, const ImageIOOptions&)
{
    ImageIOResult result;
    result.message = "image encoding is not available yet";
    return result;
}
