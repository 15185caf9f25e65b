#pragma once

#include <atomic>
#include <cstdint>

// Defined with the conversion entry: the object and selector that receive page progress.
struct ProgressCallbackInfo;

// The record a command shares with the converters: a cancel request and a progress target. The application
// writes `cancel` from its main thread while a converter polls it; it is read relaxed (a late look only
// costs one more page element).
struct XProgressInfo {
    std::atomic<int32_t> cancel{0}; // non-zero asks every converter to stop
    int32_t reserved1 = 0; // zero, not read
    int32_t reserved2 = 0;
    int32_t reserved3 = 0;
    ProgressCallbackInfo* callback = nullptr;

    bool IsCancelled() const { return cancel.load(std::memory_order_relaxed) != 0; }
};

// True when `progress` is set and asks to stop.
inline bool XProgressCancelled(const XProgressInfo* progress)
{
    return progress != nullptr && progress->IsCancelled();
}
