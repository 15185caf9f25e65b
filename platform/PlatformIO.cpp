/*
 * Loops read, write, pread and getrandom until a whole buffer has moved, retrying any call a
 * signal interrupts. The whole-buffer helpers share TransferAll and pass each system call as a
 * lambda that also receives the count moved so far. PlatformReadUpTo and PlatformRandomBytes keep
 * loops of their own because they return a count or a flag rather than a PlatformIOResult.
 * PlatformReadSome and PlatformReadSomeAt make a single call, repeated only on EINTR.
 */
#include "PlatformIO.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>
#include <unistd.h>

namespace {

// Moves `length` bytes through `step` (called with the position and the count left, returning what a read or
// write returns), retrying on EINTR; a zero or impossible count is a short count, any other error a failure.
template <typename Byte, typename Step>
PlatformIOResult TransferAll(Byte* at, size_t length, Step step)
{
    size_t done = 0;
    while (done < length) {
        // The third argument, the bytes moved so far, lets a pread lambda advance its own offset,
        // since pread leaves the descriptor's position where it was.
        const ssize_t moved = step(at + done, length - done, done);
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            return PlatformIOResult::kFailed;
        }
        // A count above what was asked would make `length - done` wrap on the next pass, so it
        // ends the transfer instead of being added.
        if (moved == 0 || static_cast<size_t>(moved) > length - done)
            return PlatformIOResult::kShortCount;
        done += static_cast<size_t>(moved);
    }
    return PlatformIOResult::kDone;
}

} // namespace

PlatformIOResult PlatformWriteAll(int fd, const void* bytes, size_t length, PlatformWriteCall call)
{
    if (call == nullptr)
        call = &::write;
    return TransferAll(static_cast<const uint8_t*>(bytes), length,
        [&](const uint8_t* at, size_t left, size_t) { return call(fd, at, left); });
}

PlatformIOResult PlatformReadAll(int fd, void* bytes, size_t length, PlatformReadCall call)
{
    if (call == nullptr)
        call = &::read;
    return TransferAll(
        static_cast<uint8_t*>(bytes), length, [&](uint8_t* at, size_t left, size_t) { return call(fd, at, left); });
}

PlatformIOResult PlatformReadAllAt(int fd, void* bytes, size_t length, int64_t offset)
{
    return TransferAll(static_cast<uint8_t*>(bytes), length, [&](uint8_t* at, size_t left, size_t done) {
        // Example: at offset 4096, a first pread that gives 1000 bytes is followed by one at 5096
        // for the rest.
        return ::pread(fd, at, left, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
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
        // End of file and a failure both stop the loop here; errno is meaningful only when the
        // last call returned a negative count.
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
        // A zero count counts as failure too, so the loop cannot spin forever on a call that
        // returns nothing.
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}
