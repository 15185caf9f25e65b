/*
 * Loads the OpenJPEG shared library on first use and resolves each function it needs by name into
 * one OpenJPEGLibrary table. LoadOpenJPEGLibrary keeps Load's answer in a function-local static,
 * so Load runs once even when threads race. Every later call returns the same table pointer, or
 * null.
 */
#include "imageio/OpenJPEGLibrary.h"

#include "PlatformLibrary.h"

namespace {

const OpenJPEGLibrary* Load()
{
    // Static, so that the returned pointer stays valid for the rest of the process.
    static OpenJPEGLibrary opj;
    // Each Find stores a symbol's address in the member beside it, so each name must match
    // OpenJPEG's exported symbol exactly.
    PlatformFunctionFinder finder(PlatformOpenLibrary(VELLUMAX_OPENJP2_SONAME));
    finder.Find("opj_create_compress", opj.createCompress);
    finder.Find("opj_create_decompress", opj.createDecompress);
    finder.Find("opj_decode", opj.decode);
    finder.Find("opj_destroy_codec", opj.destroyCodec);
    finder.Find("opj_encode", opj.encode);
    finder.Find("opj_end_compress", opj.endCompress);
    finder.Find("opj_end_decompress", opj.endDecompress);
    finder.Find("opj_image_create", opj.imageCreate);
    finder.Find("opj_image_destroy", opj.imageDestroy);
    finder.Find("opj_read_header", opj.readHeader);
    finder.Find("opj_set_default_decoder_parameters", opj.setDefaultDecoderParameters);
    finder.Find("opj_set_default_encoder_parameters", opj.setDefaultEncoderParameters);
    finder.Find("opj_set_error_handler", opj.setErrorHandler);
    finder.Find("opj_set_info_handler", opj.setInfoHandler);
    finder.Find("opj_set_warning_handler", opj.setWarningHandler);
    finder.Find("opj_setup_decoder", opj.setupDecoder);
    finder.Find("opj_setup_encoder", opj.setupEncoder);
    finder.Find("opj_start_compress", opj.startCompress);
    finder.Find("opj_stream_create", opj.streamCreate);
    finder.Find("opj_stream_destroy", opj.streamDestroy);
    finder.Find("opj_stream_set_read_function", opj.streamSetReadFunction);
    finder.Find("opj_stream_set_seek_function", opj.streamSetSeekFunction);
    finder.Find("opj_stream_set_skip_function", opj.streamSetSkipFunction);
    finder.Find("opj_stream_set_user_data", opj.streamSetUserData);
    finder.Find("opj_stream_set_user_data_length", opj.streamSetUserDataLength);
    finder.Find("opj_stream_set_write_function", opj.streamSetWriteFunction);
    // When the finder reports a failure, null is returned, and OpenJPEG2000 then refuses every
    // JPEG 2000 image.
    if (!finder.Loaded("JPEG 2000 images cannot be used: OpenJPEG (" VELLUMAX_OPENJP2_SONAME ") not found\n"))
        return nullptr;
    return &opj; // the library stays loaded for the life of the process
}

} // namespace

const OpenJPEGLibrary* LoadOpenJPEGLibrary()
{
    // C++ initializes a function-local static once, even under concurrent calls, so the load and
    // its message happen at most once.
    static const OpenJPEGLibrary* const loaded = Load();
    return loaded;
}
