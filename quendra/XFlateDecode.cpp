/*
 * Inflates zlib data from the filter's input bytes between m_RP and m_WP into the caller's buffer;
 * both constructors start the inflater, and the destructor ends it.
 */
#include "XFlateDecode.h"

#include <algorithm>
#include <limits>

#include "XError.h"

#include <zlib.h>

XFlateDecode::XFlateDecode(XBuffer* data) : XDecodeFilter(data), m_Stream(std::make_unique<z_stream>())
{
    Start();
}

XFlateDecode::XFlateDecode(const uint8_t* bytes, int64_t length)
    : XDecodeFilter(bytes, length > 0 ? static_cast<size_t>(length) : 0), m_Stream(std::make_unique<z_stream>())
{
    Start();
}

void XFlateDecode::Start()
{
    // The value-initialised z_stream has null zalloc, zfree and opaque, so zlib uses its default
    // allocator.
    if (inflateInit(m_Stream.get()) != Z_OK) {
        throw XError(XErrorCodes::kFlateInit);
    }
}

XFlateDecode::~XFlateDecode()
{
    inflateEnd(m_Stream.get());
}

int64_t XFlateDecode::ReadDecodeStream(uint8_t* buffer, int64_t n)
{
    // The output count is a 32-bit number.
    const uInt want = static_cast<uInt>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
    m_Stream->next_out = buffer;
    m_Stream->avail_out = want;
    while (m_Stream->avail_out > 0) {
        m_Stream->next_in = const_cast<Bytef*>(m_RP);
        m_Stream->avail_in = static_cast<uInt>(std::min<int64_t>(m_WP - m_RP, std::numeric_limits<uInt>::max()));
        const int result = inflate(m_Stream.get(), Z_SYNC_FLUSH);
        // Consumed input is taken back into m_RP after every call, so the next pass resumes where
        // inflate stopped.
        m_RP = m_Stream->next_in;
        if (result == Z_OK) {
            continue;
        }
        // Z_BUF_ERROR means inflate could make no progress, as once the input is used up; the
        // bytes made so far are returned.
        if (result == Z_STREAM_END || result == Z_BUF_ERROR) {
            break;
        }
        // A data error after every input byte was consumed counts as the end of the data.
        if (result == Z_DATA_ERROR && m_RP >= m_WP) {
            break;
        }
        throw XError(XErrorCodes::kFilterDataDamaged);
    }
    // Asking for 100 bytes and leaving avail_out at 40 returns 60.
    return static_cast<int64_t>(want - m_Stream->avail_out);
}
