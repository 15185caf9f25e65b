#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

// A joinable thread with a stack of its own size (std::thread cannot set one): the XPS interpreter recurses,
// so runs get 16 MiB. The body must not throw; anything it throws is caught and reported on standard error.
class WorkerThread {
public:
    static constexpr size_t kStackSize = 16777216;

    WorkerThread() = default;
    ~WorkerThread(); // joins a started thread
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts `body` on a new thread; false when the thread cannot be made (the body then does not run).
    bool Start(std::function<void()> body, size_t stackSize = kStackSize);
    // Waits for the thread's end; nothing when none was started.
    void Join();
    bool started() const { return m_Started; }

private:
    static void* Entry(void* self);

    pthread_t m_Thread{};
    bool m_Started = false;
    std::function<void()> m_Body;
};
