/*
 * Feeds libjpeg from a byte range held wholly in memory. Install hands over all the bytes at once,
 * so the refill hook runs only after they are used up. From then on, each call hands out a
 * two-byte end-of-image marker.
 */
#include "XJPEGMemorySource.h"

namespace {

const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    // Out of data: pretend the image ends here.
    cinfo->src->next_input_byte = kEndOfImage;
    // The marker is offered again on every later call, so a decoder that keeps asking still finds
    // an end.
    cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    size_t n = static_cast<size_t>(count);
    // A skip past the end stops at the end, and the next read then gets the marker from
    // FillInputBuffer.
    if (n > src->bytes_in_buffer)
        n = src->bytes_in_buffer;
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

void TermSource(j_decompress_ptr) {}

} // namespace

void XJPEGMemorySource::Install(j_decompress_ptr cinfo, const uint8_t* bytes, size_t length)
{
    // A source already on cinfo is reused in place, so repeated installs take memory from the
    // permanent pool only once.
    if (cinfo->src == nullptr) {
        void* memory = (*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(XJPEGMemorySource));
        cinfo->src = static_cast<jpeg_source_mgr*>(memory);
    }
    auto* source = reinterpret_cast<XJPEGMemorySource*>(cinfo->src);
    source->pub.init_source = InitSource;
    source->pub.fill_input_buffer = FillInputBuffer;
    source->pub.skip_input_data = SkipInputData;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = TermSource;
    source->data = bytes;
    source->length = length;
    source->pub.next_input_byte = bytes;
    source->pub.bytes_in_buffer = length;
}
