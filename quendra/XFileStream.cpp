/*
 * Reads a file through a descriptor that is either opened here (regular files only) or handed
 * over, buffering through the base stream's m_BP, m_RP and m_WP, with m_Pos as the file offset
 * that m_WP stands for. Raw reads go to m_ReadAt with a positioned read, so the descriptor's
 * shared offset matters only for descriptors that cannot seek. Seek moves inside the buffered
 * bytes when it can and otherwise repositions the descriptor and empties the buffer. Clone
 * duplicates the descriptor and seeks the new stream to this one's position.
 */
#include "XFileStream.h"

#include "PlatformIO.h"
#include "XError.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a regular file for reading without blocking on FIFOs or devices; -1 when it is not one.
int OpenRegularFile(const char* path)
{
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO; an open
        // interrupted by a signal is retried.
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1)
        return -1;
    struct stat info;
    int flags = -1;
    // Only a regular file gets its flags read; anything else leaves flags at -1 and is closed
    // below.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        flags = ::fcntl(fd, F_GETFL);
    // Clearing O_NONBLOCK again gives the regular file ordinary blocking reads.
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

XFileStream::XFileStream(int fd) : m_FD(fd)
{
    if (fd != -1) {
        // A descriptor that cannot seek makes lseek fail, and the stream then starts at position
        // 0.
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        m_Pos = m_ReadAt = at < 0 ? 0 : at;
    }
}

XFileStream::XFileStream(const std::filesystem::path& path)
{
    Open(path);
}

XFileStream::~XFileStream()
{
    Close();
}

void XFileStream::Open(const std::filesystem::path& path)
{
    // The new file is opened before the old descriptor is closed, so a failed Open throws with the
    // stream as it was.
    int fd = OpenRegularFile(path.c_str());
    if (fd == -1)
        throw XError(XErrorCodes::kCannotOpen);
    Close();
    m_FD = fd;
    m_RP = m_WP = m_BP;
    m_Pos = 0;
    m_ReadAt = 0;
    m_EOF = 0;
    m_Error = 0;
    m_BitCount = 0;
    m_BitBuffer = 0;
}

int64_t XFileStream::Read(uint8_t* buffer, int64_t n)
{
    if (m_FD == -1)
        return -1;
    if (n <= 0)
        return 0;
    size_t want = static_cast<size_t>(std::min<int64_t>(n, SSIZE_MAX));
    // Reading at the stream's own position keeps clones, which share the descriptor's offset through the
    // duplicate, independent of each other; a descriptor that cannot seek is read where it stands.
    ssize_t count = PlatformReadSomeAt(m_FD, buffer, want, m_ReadAt);
    if (count == -1 && errno == ESPIPE)
        count = PlatformReadSome(m_FD, buffer, want);
    // Only bytes actually read move m_ReadAt; 0 at the end and -1 on error leave it.
    if (count > 0)
        m_ReadAt += count;
    return count;
}

int64_t XFileStream::Seek(int64_t offset, int whence)
{
    if (whence == 1) {
        // A relative seek becomes absolute from Tell, the logical position; a sum that overflows
        // fails.
        if (__builtin_add_overflow(offset, Tell(), &offset))
            return -1;
        whence = 0;
    }
    if (whence == 0) {
        int64_t back;
        // With m_Pos 10000 and 4096 bytes buffered, a seek to 8000 gives back 2000 and m_RP = m_WP
        // - 2000 without touching the descriptor; a seek to 5000 (back 5000) falls through to
        // lseek.
        if (!__builtin_sub_overflow(m_Pos, offset, &back) && back >= 0 && back <= m_WP - m_BP) {
            m_RP = m_WP - back;
            m_EOF = 0;
            return Tell();
        }
    } else if (whence != 2) {
        return -1;
    }
    if (m_FD == -1)
        return -1;
    off_t at = ::lseek(m_FD, offset, whence == 0 ? SEEK_SET : SEEK_END);
    if (at < 0)
        return -1;
    m_Pos = m_ReadAt = at;
    m_RP = m_WP = m_BP;
    m_EOF = 0;
    return m_Pos;
}

void XFileStream::Release()
{
    // The last Release closes the descriptor but leaves deleting the object to its owner.
    if (--m_Refs == 0)
        Close();
}

XStream* XFileStream::Clone()
{
    if (m_FD == -1)
        throw XError(XErrorCodes::kCannotOpen);
    int fd = ::fcntl(m_FD, F_DUPFD_CLOEXEC, 0);
    if (fd == -1)
        throw XError(XErrorCodes::kCannotOpen);
    auto* clone = new XFileStream(fd);
    int64_t at = Tell();
    // The clone starts at the shared descriptor offset; this seek moves it to this stream's
    // logical position, unread buffered bytes included.
    if (clone->Seek(at, 0) != at) {
        delete clone;
        throw XError(XErrorCodes::kCannotOpen);
    }
    return clone;
}

void XFileStream::Close()
{
    if (m_FD != -1) {
        ::close(m_FD);
        m_FD = -1;
    }
}

int64_t XFileStream::SeekDescriptor(int64_t offset, int whence)
{
    if (m_FD == -1)
        return -1;
    off_t at = ::lseek(m_FD, offset, whence);
    if (at < 0)
        return -1;
    m_Pos = m_ReadAt = at;
    m_RP = m_WP = m_BP;
    m_EOF = 0;
    return m_Pos;
}
