#include "XMemoryStream.h"

#include "XError.h"
#include "XRef.h"

#include <algorithm>

namespace {} // namespace

XMemoryStream::XMemoryStream() = default;

XMemoryStream::XMemoryStream(XBuffer* buffer) : m_Buffer(buffer)
{
    if (!buffer)
        return; // no data: an empty stream
    if (buffer->refs == 1 && buffer->capacity > buffer->length + 1) {
        try {
            buffer->Trim();
        } catch (const XError&) {
            // The spare room stays: only the length is read.
        }
    }
    buffer->Keep();
    SetData(buffer->data, buffer->length);
}

XMemoryStream::XMemoryStream(const uint8_t* bytes, size_t length)
{
    // Never written: Read fills nothing, and the readable area is only read.
    SetData(const_cast<uint8_t*>(bytes), length);
}

XMemoryStream::~XMemoryStream()
{
    if (m_Buffer)
        m_Buffer->Release();
}

void XMemoryStream::SetData(uint8_t* bytes, size_t length)
{
    if (!bytes || length == 0) {
        // An empty readable area inside the object, so that no pointer is ever null.
        m_BP = m_RP = m_WP = m_EP = m_Bytes;
        m_Pos = 0;
        return;
    }
    m_BP = m_RP = bytes;
    m_WP = m_EP = bytes + length;
    m_Pos = static_cast<int64_t>(length);
}

int64_t XMemoryStream::Read(uint8_t*, int64_t)
{
    return 0;
}

int64_t XMemoryStream::Seek(int64_t offset, int whence)
{
    // m_Pos is the data length; in the no-data form the area's capacity runs further than the data.
    uint8_t* end = m_BP + m_Pos;
    int64_t base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = m_RP - m_BP; break;
    case 2: base = m_Pos; break;
    default:
        base = m_RP - m_BP;
        offset = 0;
        break;
    }
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target))
        target = offset < 0 ? 0 : m_Pos;
    target = std::clamp<int64_t>(target, 0, m_Pos);
    m_RP = m_BP + target;
    m_WP = end;
    return target;
}

void XMemoryStream::Release()
{
    if (--m_Refs == 0)
        delete this;
}

XStream* XMemoryStream::Clone()
{
    XRef<XBuffer> copy(new XBuffer);
    try {
        copy->AppendDataExact(m_BP, static_cast<uint64_t>(m_Pos));
    } catch (const XError&) {
        throw XError(XErrorCodes::kNoMemory);
    }
    auto* clone = new XMemoryStream(copy.get());
    clone->Seek(Tell(), 0);
    return clone;
}
