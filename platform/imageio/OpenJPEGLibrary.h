#pragma once

#include <openjpeg.h>

// OpenJPEG, loaded the first time a JPEG 2000 image is read or written: most runs never meet one, and a process
// that links it maps and relocates it at every start. The members are OpenJPEG's own functions, with the types
// of its header.
struct OpenJPEGLibrary {
    decltype(&opj_create_compress) createCompress = nullptr;
    decltype(&opj_create_decompress) createDecompress = nullptr;
    decltype(&opj_decode) decode = nullptr;
    decltype(&opj_destroy_codec) destroyCodec = nullptr;
    decltype(&opj_encode) encode = nullptr;
    decltype(&opj_end_compress) endCompress = nullptr;
    decltype(&opj_end_decompress) endDecompress = nullptr;
    decltype(&opj_image_create) imageCreate = nullptr;
    decltype(&opj_image_destroy) imageDestroy = nullptr;
    decltype(&opj_read_header) readHeader = nullptr;
    decltype(&opj_set_default_decoder_parameters) setDefaultDecoderParameters = nullptr;
    decltype(&opj_set_default_encoder_parameters) setDefaultEncoderParameters = nullptr;
    decltype(&opj_set_error_handler) setErrorHandler = nullptr;
    decltype(&opj_set_info_handler) setInfoHandler = nullptr;
    decltype(&opj_set_warning_handler) setWarningHandler = nullptr;
    decltype(&opj_setup_decoder) setupDecoder = nullptr;
    decltype(&opj_setup_encoder) setupEncoder = nullptr;
    decltype(&opj_start_compress) startCompress = nullptr;
    decltype(&opj_stream_create) streamCreate = nullptr;
    decltype(&opj_stream_destroy) streamDestroy = nullptr;
    decltype(&opj_stream_set_read_function) streamSetReadFunction = nullptr;
    decltype(&opj_stream_set_seek_function) streamSetSeekFunction = nullptr;
    decltype(&opj_stream_set_skip_function) streamSetSkipFunction = nullptr;
    decltype(&opj_stream_set_user_data) streamSetUserData = nullptr;
    decltype(&opj_stream_set_user_data_length) streamSetUserDataLength = nullptr;
    decltype(&opj_stream_set_write_function) streamSetWriteFunction = nullptr;
};

// The functions, or null when the library cannot be loaded (asked once per process; the one line that says so
// goes to standard error then). Thread-safe.
const OpenJPEGLibrary* LoadOpenJPEGLibrary();
