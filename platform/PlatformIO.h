#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Moving a whole buffer through a file descriptor. Linux moves at most 0x7FFFF000 bytes per call, a pipe or
// socket may take or give fewer, and a signal may interrupt a call: these loop until every byte has moved,
// retrying EINTR. The JPEG XR helper compiles this source into itself (without the sanitizers).
enum class PlatformIOResult {
    kDone, // every byte moved
    kShortCount, // a call moved nothing (end of file on a read, a full device that says 0 on a write), or more than asked
    kFailed, // a call failed: errno is that call's
};

// The read(2) and write(2) to use; null means the system's (a seam for tests that inject short counts).
using PlatformReadCall = ssize_t (*)(int fd, void* buffer, size_t count);
using PlatformWriteCall = ssize_t (*)(int fd, const void* buffer, size_t count);

PlatformIOResult PlatformWriteAll(int fd, const void* bytes, size_t length, PlatformWriteCall call = nullptr);
PlatformIOResult PlatformReadAll(int fd, void* bytes, size_t length, PlatformReadCall call = nullptr);

// All `length` bytes at `offset` of a file, whatever the descriptor's own position (pread(2)).
PlatformIOResult PlatformReadAllAt(int fd, void* bytes, size_t length, int64_t offset);

// Reads until `length` bytes have come, the file ends or a call fails (errno is then that call's): the
// count read.
size_t PlatformReadUpTo(int fd, void* bytes, size_t length);

// `length` random bytes from the kernel (getrandom(2)); false when fewer came (errno is the failing call's).
bool PlatformRandomBytes(void* bytes, size_t length);

// One read(2), or pread(2) at `offset`, retried while a signal interrupts it: what that call gives (a short
// count included), or -1 with its errno.
ssize_t PlatformReadSome(int fd, void* bytes, size_t length);
ssize_t PlatformReadSomeAt(int fd, void* bytes, size_t length, int64_t offset);
