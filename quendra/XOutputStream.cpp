/*
 * Output streams: Printf and WriteBuffer on the base route to the virtual VPrintf and Write, the
 * file stream writes through stdio, and the memory stream appends to an XBuffer it owns and
 * releases.
 */
#include "XOutputStream.h"

#include "XBuffer.h"

XOutputStream::~XOutputStream() = default;

int64_t XOutputStream::WriteBuffer(const XBuffer* buffer)
{
    // A null or empty buffer writes nothing and reports 0 without calling Write.
    if (buffer == nullptr || buffer->length == 0)
        return 0;
    return Write(buffer->data, static_cast<int64_t>(buffer->length));
}

int XOutputStream::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = VPrintf(format, args);
    va_end(args);
    return result;
}

XOutputFileStream::~XOutputFileStream()
{
    if (file != nullptr)
        fclose(file);
}

int XOutputFileStream::Close()
{
    if (file == nullptr)
        return 0;
    const int result = fclose(file);
    // Cleared so that the destructor does not close the file again, and later writes and prints
    // return -1.
    file = nullptr;
    return result == 0 ? 0 : -1;
}

int XOutputFileStream::VPrintf(const char* format, va_list args)
{
    if (file == nullptr)
        return -1;
    return vfprintf(file, format, args);
}

int64_t XOutputFileStream::Write(const void* bytes, int64_t length)
{
    if (length < 0 || file == nullptr)
        return -1;
    if (length == 0)
        return 0;
    const size_t written = fwrite(bytes, 1, static_cast<size_t>(length), file);
    // A short fwrite counts as a failure; no partial count is reported.
    return written == static_cast<size_t>(length) ? length : -1;
}

XOutputMemoryStream::XOutputMemoryStream() : buffer(new XBuffer) {}

XOutputMemoryStream::~XOutputMemoryStream()
{
    buffer->Release();
}

int XOutputMemoryStream::VPrintf(const char* format, va_list args)
{
    const size_t before = buffer->length;
    buffer->VPrintf(format, args);
    // The count is how much the buffer grew, not what XBuffer::VPrintf returns.
    return static_cast<int>(buffer->length - before);
}

int64_t XOutputMemoryStream::Write(const void* bytes, int64_t length)
{
    if (length < 0)
        return -1;
    buffer->AppendData(bytes, static_cast<uint64_t>(length));
    return length;
}
