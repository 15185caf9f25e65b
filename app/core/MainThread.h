#pragma once

#include <functional>

// The window thread, as the core sees it. The window layer implements it over its event loop; tests pump a
// queue of their own.
class MainThread {
public:
    virtual ~MainThread() = default;
    // Runs `task` on the main thread and returns when it has run; runs it at once when called there.
    virtual void InvokeAndWait(std::function<void()> task) = 0;
    // Queues `task` for the main thread and returns at once.
    virtual void Post(std::function<void()> task) = 0;
    virtual bool IsMainThread() const = 0;
};
