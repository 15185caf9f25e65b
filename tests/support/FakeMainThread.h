#pragma once

#include "core/MainThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The main thread of a test: the thread that made the object. Tasks from other threads wait in a queue
// until the test pumps it; InvokeAndWait called there runs at once.
class FakeMainThread final : public MainThread {
public:
    FakeMainThread() : m_Owner(std::this_thread::get_id()) {}

    void InvokeAndWait(std::function<void()> task) override;
    void Post(std::function<void()> task) override;
    bool IsMainThread() const override { return std::this_thread::get_id() == m_Owner; }

    // Runs queued tasks until `done` holds (checked between tasks and after each wake-up); false when it
    // still does not after `limit` (a hung worker), so a test fails instead of hanging.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));
    // Runs every task queued now.
    void PumpPending();

private:
    struct Task {
        std::function<void()> run;
        bool* finished = nullptr; // set under the lock when an InvokeAndWait task has run
    };

    std::thread::id m_Owner;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<Task> m_Queue;
};
