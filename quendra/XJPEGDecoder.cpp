/*
 * Decodes JPEG data through libjpeg into a pixel map that has one extra alpha byte per pixel. With
 * options it can instead read only the header and copy the metadata blocks. Decode points
 * libjpeg's error exit and a scan-count progress monitor at a longjmp back to its setjmp, so every
 * failure becomes a code. The two DecodeJPEGImage entry points turn any non-zero code into XError.
 * The pixel limit from XImageDecodePixelLimit is checked against the header before libjpeg starts
 * decompression.
 */
#include "XJPEGDecoder.h"

#include "XColorSpace.h"
#include "XError.h"
#include "XImage.h"
#include "XJPEGErrorManager.h"
#include "XJPEGMemorySource.h"
#include "XPixelMap.h"
#include "imageio/ExifResolution.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

void ErrorExit(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<XJPEGErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    // This jumps to the setjmp in Decode, which destroys the decompressor, releases any map and
    // returns kJPEGDecode. Control never returns into libjpeg.
    longjmp(manager->jump, 1);
}

// libjpeg's warnings (a truncated stream, extraneous bytes) are not reported.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}

// Makes the pixel map without letting an exception leave: 0 or the code that refused it.
int32_t MakePixelMap(XColorSpace* space, JDIMENSION width, JDIMENSION height, XPixelMap** result) noexcept
{
    XPixelMap* map = nullptr;
    try {
        map = new XPixelMap;
        map->Init(space, static_cast<int32_t>(width), static_cast<int32_t>(height), nullptr);
    } catch (const XError& e) {
        delete map;
        return e.code;
    } catch (...) {
        delete map;
        return XErrorCodes::kJPEGDecode;
    }
    *result = map;
    return 0;
}

ExifResolution ResolutionFromMarkers(j_decompress_ptr cinfo)
{
    // The first APP1 block that starts with "Exif\0\0" decides the resolution; later ones are
    // ignored.
    for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1 || marker->data_length < 6 || std::memcmp(marker->data, "Exif\0\0", 6) != 0)
            continue;
        return ImageResolutionFromExif(marker->data, marker->data_length);
    }
    return {};
}

// Copies the APP1 EXIF and XMP, APP2 ICC and APP14 blocks; false when out of memory.
bool KeepMarkers(j_decompress_ptr cinfo, XJPEGDecodeOptions* options) noexcept
{
    static constexpr char kXMP[] = "http://ns.adobe.com/xap/1.0/";
    try {
        options->sawAdobeMarker = cinfo->saw_Adobe_marker;
        // ICC segments: "ICC_PROFILE\0", sequence number, count, payload; joined in sequence order.
        std::vector<std::pair<int, std::vector<uint8_t>>> icc;
        for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
            const uint8_t* d = m->data;
            const size_t n = m->data_length;
            // Only the first EXIF, XMP and Adobe blocks are kept, because of the empty checks,
            // while every ICC segment is collected.
            if (m->marker == JPEG_APP0 + 1 && n >= 6 && std::memcmp(d, "Exif\0\0", 6) == 0 && options->exif.empty())
                options->exif.assign(d, d + n);
            else if (m->marker == JPEG_APP0 + 1 && n >= sizeof kXMP && std::memcmp(d, kXMP, sizeof kXMP) == 0 &&
                options->xmp.empty())
                options->xmp.assign(d + sizeof kXMP, d + n);
            else if (m->marker == JPEG_APP0 + 2 && n > 14 && std::memcmp(d, "ICC_PROFILE\0", 12) == 0)
                icc.emplace_back(d[12], std::vector<uint8_t>(d + 14, d + n));
            else if (m->marker == JPEG_APP0 + 14 && options->adobe.empty())
                options->adobe.assign(d, d + n);
        }
        // The sort is stable, so segments with equal sequence numbers keep their order in the
        // file.
        std::stable_sort(icc.begin(), icc.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& segment : icc)
            options->icc.insert(options->icc.end(), segment.second.begin(), segment.second.end());
        return true;
    } catch (...) {
        // Any exception, such as a failed allocation, becomes false, so none crosses into
        // libjpeg's frames.
        return false;
    }
}

// The resolution in dots per inch the JFIF density states, else the EXIF block; 0 where none is stated.
ExifResolution ImageResolution(j_decompress_ptr cinfo)
{
    ExifResolution r;
    if (cinfo->saw_JFIF_marker && cinfo->density_unit == 1) {
        r.x = cinfo->X_density;
        r.y = cinfo->Y_density;
    } else if (cinfo->saw_JFIF_marker && cinfo->density_unit == 2) {
        // Unit 2 is dots per centimetre, converted by × 2.54. Example: 118 becomes 299.72 dots per
        // inch.
        r.x = static_cast<float>(cinfo->X_density) * 254.0f / 100.0f;
        r.y = static_cast<float>(cinfo->Y_density) * 254.0f / 100.0f;
    } else {
        r = ResolutionFromMarkers(cinfo);
    }
    return r;
}

// libjpeg's error exit jumps back here: no object with a destructor lives in this function, and nothing
// throws through libjpeg's frames. Returns 0 with the map in `result`, or a failure code with nothing
// left allocated.
int32_t Decode(const uint8_t* bytes, size_t length, uint64_t pixelLimit, bool blueFirst, XJPEGDecodeOptions* options,
    XPixelMap** result)
{
    jpeg_decompress_struct cinfo;
    XJPEGErrorManager err;
    jpeg_progress_mgr progress;
    // The map is volatile because it is set after setjmp and read on the longjmp path, where a
    // non-volatile local could hold a stale value.
    XPixelMap* volatile map = nullptr;

    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = XJPEGErrorManager::Install(&err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (map != nullptr)
            map->Release();
        return XErrorCodes::kJPEGDecode;
    }
    jpeg_create_decompress(&cinfo);
    // Example: a limit of 100,000,000 pixels allows 800,000,000 + 67,108,864 = 867,108,864 bytes.
    // The min keeps the value within long.
    const uint64_t memory = std::min<uint64_t>(pixelLimit * 8 + (64u << 20), LONG_MAX);
    cinfo.mem->max_memory_to_use = static_cast<long>(memory);
    progress.progress_monitor = XJPEGScanMonitor;
    cinfo.progress = &progress;
    XJPEGMemorySource::Install(&cinfo, bytes, length);
    // APP1 is saved even without options, because the resolution may come from its EXIF block.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    if (options != nullptr) {
        jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
        jpeg_save_markers(&cinfo, JPEG_APP0 + 14, 0xFFFF);
    }
    jpeg_read_header(&cinfo, TRUE);

    // Before jpeg_start_decompress, which allocates whole-image buffers for progressive files.
    if (uint64_t(cinfo.image_width) * uint64_t(cinfo.image_height) > pixelLimit) {
        jpeg_destroy_decompress(&cinfo);
        return XErrorCodes::kJPEGDecode;
    }
    if (options != nullptr && options->headerOnly) {
        // This fills the output size and component count without starting decompression or
        // allocating image buffers.
        jpeg_calc_output_dimensions(&cinfo);
        const int components = cinfo.output_components;
        const ExifResolution resolution = ImageResolution(&cinfo);
        const bool kept = KeepMarkers(&cinfo, options);
        options->width = cinfo.output_width;
        options->height = cinfo.output_height;
        options->components = components;
        options->xDPI = resolution.x;
        options->yDPI = resolution.y;
        // The decompressor is destroyed before the component check, so both returns leave nothing
        // allocated.
        jpeg_destroy_decompress(&cinfo);
        if (components != 1 && components != 3 && components != 4)
            return XErrorCodes::kJPEGComponents;
        // The dimensions and resolution are filled in even when marker copying failed and -182 is
        // returned.
        return kept ? 0 : -182;
    }
    // Three-component output is asked for as RGBA (or BGRA): libjpeg-turbo runs the same colour conversion and
    // sets the fourth byte to 255, so the scanlines land in the map's rows as they are.
    const bool direct = cinfo.out_color_space == JCS_RGB;
    if (direct)
        cinfo.out_color_space = blueFirst ? JCS_EXT_BGRA : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);

    // For the direct path libjpeg now reports 4 output components, but the colour space must stay
    // three-component.
    const int components = direct ? 3 : cinfo.output_components;
    XColorSpace* space = components == 4 ? GetDeviceCMYK()
        : components == 3                ? (direct && blueFirst ? GetDeviceBGR() : GetDeviceRGB())
        : components == 1                ? GetDeviceGray()
                                         : nullptr;
    if (space == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return XErrorCodes::kJPEGComponents;
    }
    XPixelMap* made = nullptr;
    if (const int32_t code = MakePixelMap(space, cinfo.output_width, cinfo.output_height, &made)) {
        jpeg_destroy_decompress(&cinfo);
        return code;
    }
    map = made;

    const ExifResolution resolution = ImageResolution(&cinfo);
    // With options the raw resolution is kept, 0 when none is stated, so the caller can tell.
    // Without options, 96 stands in.
    map->xResolution = options != nullptr ? resolution.x : XImageResolutionOr96(resolution.x);
    map->yResolution = options != nullptr ? resolution.y : XImageResolutionOr96(resolution.y);
    // Adobe CMYK samples are inverted only when the options ask for it and an Adobe marker was
    // seen.
    const bool invert = options != nullptr && options->invertAdobeCMYK && components == 4 && cinfo.saw_Adobe_marker;
    if (options != nullptr && !KeepMarkers(&cinfo, options)) {
        jpeg_destroy_decompress(&cinfo);
        map->Release();
        return XErrorCodes::kJPEGDecode;
    }

    const JDIMENSION width = cinfo.output_width;
    if (direct) {
        const size_t rowStride = size_t(width) * 4;
        JSAMPROW rows[16];
        while (cinfo.output_scanline < cinfo.output_height) {
            const JDIMENSION line = cinfo.output_scanline;
            // At most 16 rows are read per call. Example: height 40 is read as 16, 16 and 8 rows.
            const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - line);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = map->samples + size_t(line + i) * rowStride;
            // A zero return ends the loop rather than asking for the same lines again forever.
            if (jpeg_read_scanlines(&cinfo, rows, count) == 0)
                break;
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        *result = map;
        return 0;
    }
    // The one-row buffer comes from libjpeg's image pool, which jpeg_destroy_decompress frees, on
    // the longjmp path too.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, width * static_cast<JDIMENSION>(components), 1);
    // Each pixel gets one extra byte for alpha. Example: grey at width 10 gives 20 bytes per row,
    // and CMYK takes 5 bytes per pixel.
    const size_t stride = size_t(width) * size_t(components + 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION line = cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1)
            break;
        uint8_t* out = map->samples + size_t(line) * stride;
        const JSAMPLE* in = row[0];
        for (JDIMENSION i = 0; i < width; ++i) {
            for (int c = 0; c < components; ++c)
                *out++ = invert ? static_cast<uint8_t>(255 - *in++) : *in++;
            *out++ = 255;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *result = map;
    return 0;
}

} // namespace

jpeg_error_mgr* XJPEGErrorManager::Install(XJPEGErrorManager* manager)
{
    jpeg_error_mgr* err = jpeg_std_error(&manager->pub);
    err->error_exit = ErrorExit;
    err->emit_message = EmitMessage;
    err->output_message = OutputMessage;
    manager->message[0] = 0;
    return err;
}

void XJPEGScanMonitor(j_common_ptr cinfo)
{
    // Beyond kXJPEGMaxScans scans the decode fails through ErrorExit, like any libjpeg error.
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kXJPEGMaxScans)
        ErrorExit(cinfo);
}

XPixelMap* DecodeJPEGImage(const uint8_t* bytes, size_t length, bool blueFirst)
{
    XPixelMap* map = nullptr;
    // Without options, no metadata is kept and unstated resolutions become 96.
    const int32_t code = Decode(bytes, length, XImageDecodePixelLimit(), blueFirst, nullptr, &map);
    if (code != 0)
        throw XError(code);
    return map;
}

XPixelMap* DecodeJPEGImage(const uint8_t* bytes, size_t length, XJPEGDecodeOptions* options)
{
    XPixelMap* map = nullptr;
    // This overload always asks for RGB byte order, never blue first.
    const int32_t code = Decode(bytes, length, XImageDecodePixelLimit(), false, options, &map);
    if (code != 0)
        throw XError(code);
    return map;
}
