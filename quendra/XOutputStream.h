#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

class XBuffer;

// An output stream. The text page writers print through it and the text driver writes its file through the
// file stream below.
class XOutputStream {
public:
    XOutputStream() = default;
    virtual ~XOutputStream();
    XOutputStream(const XOutputStream&) = delete;
    XOutputStream& operator=(const XOutputStream&) = delete;

    // Ends the stream; returns 0, or -1 when the end could not be completed (for a file: fclose failed).
    virtual int Close() = 0;
    // Formatted output; the number of bytes written or a negative value on failure.
    virtual int VPrintf(const char* format, va_list args) __attribute__((format(printf, 2, 0))) = 0;
    // The length when every byte was written, else -1.
    virtual int64_t Write(const void* bytes, int64_t length) = 0;
    // The buffer's length when all its bytes were written, else -1.
    virtual int64_t WriteBuffer(const XBuffer* buffer);

    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// A stream on a stdio file. The owner closes it (Close), then deletes it; the destructor closes a file still
// open without reporting.
class XOutputFileStream : public XOutputStream {
public:
    FILE* file = nullptr;

    explicit XOutputFileStream(FILE* stream) : file(stream) {}
    ~XOutputFileStream() override;

    int Close() override;
    int VPrintf(const char* format, va_list args) override __attribute__((format(printf, 2, 0)));
    int64_t Write(const void* bytes, int64_t length) override;
};

// A stream collecting its output in memory (tests and callers wanting the text itself).
class XOutputMemoryStream : public XOutputStream {
public:
    XOutputMemoryStream();
    ~XOutputMemoryStream() override;

    int Close() override { return 0; }
    int VPrintf(const char* format, va_list args) override __attribute__((format(printf, 2, 0)));
    int64_t Write(const void* bytes, int64_t length) override;

    XBuffer* buffer; // owned
};
