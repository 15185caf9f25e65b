#pragma once

// Records what the image jobs hand to a converter's callbacks in callback mode: every encoded result (bytes and
// the size the reference decoders read from them) and every resize options record the options callback saw,
// which a test may rewrite per call.

#include "engine/images/ImageConversion.h"

#include <cstdint>
#include <functional>
#include <vector>

class XImageConverter;

class ResizeCallbacks {
public:
    struct Result {
        std::vector<uint8_t> bytes;
        int width = 0; // 0 when the bytes are not a PNG or JPEG the reference decoders read
        int height = 0;
    };

    // Sets both callbacks of `converter` to this recorder (which must outlive the job).
    void Attach(XImageConverter* converter);

    std::vector<Result> results;
    std::vector<ImageResizeOptions> optionsSeen; // as they were when the callback was called
    // Called with the call's index (0 for the first call) and the options, which it may change.
    std::function<void(size_t call, ImageResizeOptions* options)> rewrite;

private:
    static void OnData(const std::vector<uint8_t>& data, void* self);
    static void OnOptions(XImageConverter* converter, ImageResizeOptions* options, void* self);
};
