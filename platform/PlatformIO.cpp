#include "PlatformIO.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>
#include <unistd.h>

PlatformIOResult PlatformWriteAll(int fd, const void* bytes, size_t length, PlatformWriteCall call)
{
    if (call == nullptr)
        call = &::write;
    const auto* at = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const ssize_t written = call(fd, at, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return PlatformIOResult::kFailed;
        }
        if (written == 0 || static_cast<size_t>(written) > length)
            return PlatformIOResult::kShortCount;
        at += written;
        length -= static_cast<size_t>(written);
    }
    return PlatformIOResult::kDone;
}

PlatformIOResult PlatformReadAll(int fd, void* bytes, size_t length, PlatformReadCall call)
{
    if (call == nullptr)
        call = &::read;
    auto* at = static_cast<uint8_t*>(bytes);
    while (length > 0) {
        const ssize_t got = call(fd, at, length);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return PlatformIOResult::kFailed;
        }
        if (got == 0 || static_cast<size_t>(got) > length)
            return PlatformIOResult::kShortCount;
        at += got;
        length -= static_cast<size_t>(got);
    }
    return PlatformIOResult::kDone;
}

PlatformIOResult PlatformReadAllAt(int fd, void* bytes, size_t length, int64_t offset)
{
    auto* at = static_cast<uint8_t*>(bytes);
    while (length > 0) {
        const ssize_t got = ::pread(fd, at, length, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return PlatformIOResult::kFailed;
        }
        if (got == 0 || static_cast<size_t>(got) > length)
            return PlatformIOResult::kShortCount;
        at += got;
        offset += got;
        length -= static_cast<size_t>(got);
    }
    return PlatformIOResult::kDone;
}

ssize_t PlatformReadSome(int fd, void* bytes, size_t length)
{
    ssize_t got;
    do {
        got = ::read(fd, bytes, length);
    } while (got == -1 && errno == EINTR);
    return got;
}

ssize_t PlatformReadSomeAt(int fd, void* bytes, size_t length, int64_t offset)
{
    ssize_t got;
    do {
        got = ::pread(fd, bytes, length, static_cast<off_t>(offset));
    } while (got == -1 && errno == EINTR);
    return got;
}

size_t PlatformReadUpTo(int fd, void* bytes, size_t length)
{
    auto* at = static_cast<uint8_t*>(bytes);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, at + done, length - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || static_cast<size_t>(got) > length - done)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

bool PlatformRandomBytes(void* bytes, size_t length)
{
    auto* at = static_cast<uint8_t*>(bytes);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::getrandom(at + done, length - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}
