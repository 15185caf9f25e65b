/*
 * Defines the device destructor and the setter for image embedding options.
 */
#include "XDrawingContext.h"

XDrawingContext::~XDrawingContext() = default;

void XDrawingContext::SetImageOptions(int compression, double quality)
{
    imageCompression = compression;
    imageQuality = quality;
}
