#pragma once

#include "XStream.h"

#include <filesystem>

// A stream over an open file descriptor, read in blocks of the 4096-byte inside buffer.
//
// Open accepts regular files only (a folder, FIFO or device fails with -101 without blocking), and the
// descriptor is not inherited by child processes. The object is deleted by its owner; the last Release closes
// the descriptor, and deleting closes it when it is still open, so it is closed exactly once. -1 means "no
// descriptor"; 0 is a descriptor like any other.
class XFileStream : public XStream {
public:
    // A stream without a descriptor; Open gives it one.
    XFileStream() = default;
    // Takes ownership of an open descriptor, read from its current offset.
    explicit XFileStream(int fd);
    // Opens the file read-only; throws -101 when that fails.
    explicit XFileStream(const std::filesystem::path& path);
    ~XFileStream() override;

    // Opens the file read-only (closing any descriptor held before); throws -101 when that fails. The stream
    // starts with an empty buffer at position 0.
    void Open(const std::filesystem::path& path);

    int64_t Read(uint8_t* buffer, int64_t n) override;
    int64_t Seek(int64_t offset, int whence) override;
    void Release() override;
    // A stream on a duplicate of the descriptor at this stream's position; its owner deletes it.
    XStream* Clone() override;

    // Closes the descriptor now; the stream then holds -1 and reads nothing.
    void Close();
    // Positions the descriptor with lseek(2) and empties the buffer; m_Pos takes the result. Returns it, or -1
    // (the stream unchanged) when lseek fails.
    int64_t SeekDescriptor(int64_t offset, int whence);

    int32_t m_FD = -1;
    // Where the next raw read starts: each stream keeps its own, since a clone shares the descriptor's offset.
    int64_t m_ReadAt = 0;
};
