#include "imageio/ImageMemoryEncoders.h"

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <openjpeg.h>

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void JpegSilence(j_common_ptr, int) {}

bool ValidInput(const uint8_t* rgb, int32_t width, int32_t height, size_t stride)
{
    return rgb && width > 0 && height > 0 && stride >= static_cast<size_t>(width) * 3;
}

// The encoded bytes of the JPEG 2000 encoder's output stream.
struct MemoryStream {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

OPJ_SIZE_T StreamWrite(void* buffer, OPJ_SIZE_T size, void* data)
{
    auto* s = static_cast<MemoryStream*>(data);
    if (s->position + size > s->bytes.size())
        s->bytes.resize(s->position + size);
    std::memcpy(s->bytes.data() + s->position, buffer, size);
    s->position += size;
    return size;
}

OPJ_OFF_T StreamSkip(OPJ_OFF_T count, void* data)
{
    auto* s = static_cast<MemoryStream*>(data);
    if (count < 0 && static_cast<size_t>(-count) > s->position)
        return -1;
    s->position = static_cast<size_t>(static_cast<OPJ_OFF_T>(s->position) + count);
    if (s->position > s->bytes.size())
        s->bytes.resize(s->position);
    return count;
}

OPJ_BOOL StreamSeek(OPJ_OFF_T offset, void* data)
{
    auto* s = static_cast<MemoryStream*>(data);
    if (offset < 0)
        return OPJ_FALSE;
    s->position = static_cast<size_t>(offset);
    if (s->position > s->bytes.size())
        s->bytes.resize(s->position);
    return OPJ_TRUE;
}

void OpjQuiet(const char*, void*) {}

} // namespace

std::vector<uint8_t> ImageIOEncodeJPEG(const uint8_t* rgb, int32_t width, int32_t height, size_t stride,
                                       double quality)
{
    std::vector<uint8_t> out;
    if (!ValidInput(rgb, width, height, stride) || width > 65500 || height > 65500)
        return out;
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegSilence;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    double q = std::isfinite(quality) ? quality : 0.8;
    long level = std::lround(q * 100);
    jpeg_set_quality(&cinfo, static_cast<int>(level < 1 ? 1 : level > 100 ? 100 : level), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out.assign(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::vector<uint8_t> ImageIOEncodeJPEG2000(const uint8_t* rgb, int32_t width, int32_t height, size_t stride,
                                           double quality)
{
    if (!ValidInput(rgb, width, height, stride))
        return {};
    opj_image_cmptparm_t params[3];
    std::memset(params, 0, sizeof params);
    for (auto& p : params) {
        p.dx = p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(width);
        p.h = static_cast<OPJ_UINT32>(height);
        p.prec = 8;
        p.sgnd = 0;
    }
    opj_image_t* image = opj_image_create(3, params, OPJ_CLRSPC_SRGB);
    if (!image)
        return {};
    image->x0 = image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = rgb + static_cast<size_t>(y) * stride;
        size_t base = static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c)
                image->comps[c].data[base + static_cast<size_t>(x)] = row[x * 3 + c];
        }
    }
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.tcp_numlayers = 1;
    cp.cp_disto_alloc = 1;
    cp.tcp_mct = 1;
    double q = std::isfinite(quality) ? quality : 0.8;
    if (q >= 1) {
        cp.irreversible = 0;
        cp.tcp_rates[0] = 0; // lossless
    } else {
        if (q < 0)
            q = 0;
        cp.irreversible = 1;
        cp.tcp_rates[0] = static_cast<float>(1 + 49 * (1 - q));
    }
    // Fewer resolutions than the default for small images (each level halves the size).
    int levels = 6;
    while (levels > 1 && ((width >> (levels - 1)) < 1 || (height >> (levels - 1)) < 1))
        --levels;
    cp.numresolution = levels;

    std::vector<uint8_t> out;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    MemoryStream memory;
    opj_stream_t* stream = nullptr;
    bool ok = false;
    if (codec) {
        opj_set_error_handler(codec, OpjQuiet, nullptr);
        opj_set_warning_handler(codec, OpjQuiet, nullptr);
        opj_set_info_handler(codec, OpjQuiet, nullptr);
        stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    }
    if (stream) {
        opj_stream_set_user_data(stream, &memory, nullptr);
        opj_stream_set_write_function(stream, StreamWrite);
        opj_stream_set_skip_function(stream, StreamSkip);
        opj_stream_set_seek_function(stream, StreamSeek);
        ok = opj_setup_encoder(codec, &cp, image) && opj_start_compress(codec, image, stream) &&
             opj_encode(codec, stream) && opj_end_compress(codec, stream);
    }
    if (stream)
        opj_stream_destroy(stream);
    if (codec)
        opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (ok)
        out = std::move(memory.bytes);
    return out;
}
