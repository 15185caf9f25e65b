#pragma once

#include <cstddef>

// One registry of every list in the process that keeps freed memory for reuse (pixel buffers, the PDF
// structure writer's blocks and arrays, the deflate stand-in's buffers, the software back-end's layers, and
// any list added later). A list joins when it is made and leaves before it is destroyed; PlatformReleaseKept
// Memory empties every list that has joined, so that one call hands all kept memory back. Thread-safe: a list
// is never asked to release while it is joining or leaving.
class PlatformKeptMemory {
public:
    // Memory kept by this list now (the capacity of what it holds).
    virtual size_t KeptBytes() = 0;
    // Lets everything kept go.
    virtual void ReleaseKept() noexcept = 0;

protected:
    ~PlatformKeptMemory() = default;
};

// A list joins at the end of its constructor and leaves at the start of its destructor. Joining needs a
// little memory: false when it is not there (the list then keeps nothing, see the callers).
bool PlatformJoinKeptMemory(PlatformKeptMemory* list) noexcept;
void PlatformLeaveKeptMemory(PlatformKeptMemory* list) noexcept;

// Everything the joined lists keep now.
size_t PlatformKeptMemoryBytes();
// Empties every joined list.
void PlatformReleaseKeptMemory() noexcept;
