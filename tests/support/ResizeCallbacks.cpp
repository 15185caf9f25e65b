/*
 * Routes a converter's data and options callbacks to one recorder. Attach stores the static
 * trampolines with this as their user data, and each trampoline casts that pointer back to append
 * to results or optionsSeen, so Attach must run before the job starts.
 */
#include "ResizeCallbacks.h"

#include "ImageWriters.h"

#include "engine/images/XImageConverter.h"

#include <string>

void ResizeCallbacks::Attach(XImageConverter* converter)
{
    converter->dataCallback = &ResizeCallbacks::OnData;
    converter->dataCallbackData = this;
    converter->optionsCallback = &ResizeCallbacks::OnOptions;
    converter->optionsCallbackData = this;
}

void ResizeCallbacks::OnData(const std::vector<uint8_t>& data, void* self)
{
    Result result;
    result.bytes = data;
    const std::string bytes(data.begin(), data.end());
    // Bytes 1 to 3 of a PNG signature spell PNG, and 0xFF 0xD8 opens a JPEG; any other data keeps
    // width and height at 0.
    if (bytes.size() > 8 && bytes.compare(1, 3, "PNG") == 0) {
        const PngReference png = ReadPngWithLibpng(bytes);
        result.width = static_cast<int>(png.width);
        result.height = static_cast<int>(png.height);
    } else if (bytes.size() > 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xD8) {
        const JpegReference jpeg = ReadJpegWithLibjpeg(bytes);
        result.width = jpeg.width;
        result.height = jpeg.height;
    }
    static_cast<ResizeCallbacks*>(self)->results.push_back(std::move(result));
}

void ResizeCallbacks::OnOptions(XImageConverter*, ImageResizeOptions* options, void* self)
{
    auto* recorder = static_cast<ResizeCallbacks*>(self);
    // The copy is taken before rewrite runs, so optionsSeen keeps the values as they were passed
    // in; size() - 1 is this call's index.
    recorder->optionsSeen.push_back(*options);
    if (recorder->rewrite)
        recorder->rewrite(recorder->optionsSeen.size() - 1, options);
}
