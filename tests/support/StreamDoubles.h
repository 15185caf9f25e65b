#pragma once

#include "XStream.h"

#include <cstdint>
#include <string>
#include <vector>

// XStream doubles for tests of the stream family and of whatever reads through it. Each is owned by the test
// (made on the stack or with std::make_unique): Release only counts references down, it never deletes. Seek
// and Clone are not offered (-1 and XError(-101)): the doubles stand for sources that can only be read.

// Reads the given bytes; counts the raw Read calls and records each call's requested size and destination.
class CountingStream : public XStream {
public:
    // maxPerRead > 0 caps what one Read delivers (a source that returns short counts).
    explicit CountingStream(std::string bytes, int64_t maxPerRead = 0);

    int64_t Read(uint8_t* buffer, int64_t n) override;
    int64_t Seek(int64_t offset, int whence) override;
    void Release() override;
    XStream* Clone() override;

    struct Call {
        const uint8_t* destination;
        int64_t requested;
        int64_t delivered;
    };
    size_t ReadCount() const { return m_Calls.size(); }
    const std::vector<Call>& Calls() const { return m_Calls; }

private:
    std::string m_Source;
    size_t m_Offset = 0;
    int64_t m_MaxPerRead;
    std::vector<Call> m_Calls;
};

// Delivers zeros (every Read fills all it is asked for) without end, or up to `limit` bytes when it is not
// negative; counts the bytes delivered.
class ZeroStream : public XStream {
public:
    explicit ZeroStream(int64_t limit = -1) : m_Limit(limit) {}

    int64_t Read(uint8_t* buffer, int64_t n) override;
    int64_t Seek(int64_t offset, int whence) override;
    void Release() override;
    XStream* Clone() override;

    int64_t Delivered() const { return m_Delivered; }

private:
    int64_t m_Limit;
    int64_t m_Delivered = 0;
};

// Delivers `goodBytes` bytes of the pattern 0, 1, 2, ... (mod 256), then fails every Read: with a negative
// count, or by throwing XError(throwCode) when throwCode is not 0.
class FailingStream : public XStream {
public:
    explicit FailingStream(int64_t goodBytes, int32_t throwCode = 0);

    int64_t Read(uint8_t* buffer, int64_t n) override;
    int64_t Seek(int64_t offset, int whence) override;
    void Release() override;
    XStream* Clone() override;

    int64_t Failures() const { return m_Failures; }

private:
    int64_t m_Left;
    int64_t m_Next = 0;
    int32_t m_ThrowCode;
    int64_t m_Failures = 0;
};
