/*
 * Supplies three read-only XStream doubles: CountingStream serves a string and logs every call,
 * ZeroStream hands out zeros up to an optional limit, and FailingStream serves a counting byte
 * pattern before it starts failing.
 */
#include "StreamDoubles.h"

#include "XError.h"

#include <algorithm>
#include <cstring>
#include <utility>

CountingStream::CountingStream(std::string bytes, int64_t maxPerRead)
    : m_Source(std::move(bytes)), m_MaxPerRead(maxPerRead)
{}

int64_t CountingStream::Read(uint8_t* buffer, int64_t n)
{
    // A negative request counts as 0, and the count never exceeds the bytes left; with 10 bytes
    // and maxPerRead 4, reads of 100 deliver 4, 4, 2 and then 0.
    int64_t count = std::min<int64_t>(std::max<int64_t>(n, 0), static_cast<int64_t>(m_Source.size() - m_Offset));
    if (m_MaxPerRead > 0)
        count = std::min(count, m_MaxPerRead);
    if (count > 0)
        std::memcpy(buffer, m_Source.data() + m_Offset, static_cast<size_t>(count));
    m_Offset += static_cast<size_t>(count);
    // Every call is logged, including calls that deliver nothing.
    m_Calls.push_back({buffer, n, count});
    return count;
}

int64_t CountingStream::Seek(int64_t, int)
{
    return -1;
}

void CountingStream::Release()
{
    --m_Refs;
}

XStream* CountingStream::Clone()
{
    throw XError(-101);
}

int64_t ZeroStream::Read(uint8_t* buffer, int64_t n)
{
    if (m_Limit >= 0)
        n = std::min(n, m_Limit - m_Delivered);
    if (n <= 0)
        return 0;
    std::memset(buffer, 0, static_cast<size_t>(n));
    m_Delivered += n;
    return n;
}

int64_t ZeroStream::Seek(int64_t, int)
{
    return -1;
}

void ZeroStream::Release()
{
    --m_Refs;
}

XStream* ZeroStream::Clone()
{
    throw XError(-101);
}

FailingStream::FailingStream(int64_t goodBytes, int32_t throwCode) : m_Left(goodBytes), m_ThrowCode(throwCode) {}

int64_t FailingStream::Read(uint8_t* buffer, int64_t n)
{
    // Once the good bytes are used up, every later read fails; with goodBytes 0 the very first
    // read fails.
    if (m_Left == 0) {
        ++m_Failures;
        if (m_ThrowCode != 0)
            throw XError(m_ThrowCode);
        return -1;
    }
    int64_t count = std::min(std::max<int64_t>(n, 0), m_Left);
    for (int64_t i = 0; i < count; ++i)
        buffer[i] = static_cast<uint8_t>(m_Next++ & 0xFF);
    m_Left -= count;
    return count;
}

int64_t FailingStream::Seek(int64_t, int)
{
    return -1;
}

void FailingStream::Release()
{
    --m_Refs;
}

XStream* FailingStream::Clone()
{
    throw XError(-101);
}
