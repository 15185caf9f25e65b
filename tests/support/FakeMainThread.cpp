/*
 * Runs tasks on the test's owning thread. Other threads queue tasks under the mutex, and
 * InvokeAndWait callers then block on the condition variable until the pumping thread sets their
 * finished flag. Only PumpUntil and PumpPending take tasks off the queue, and each runs a task
 * outside the lock, so the task may post or invoke again.
 */
#include "FakeMainThread.h"

void FakeMainThread::InvokeAndWait(std::function<void()> task)
{
    // On the owner thread a queued task would never run, since only this thread pumps.
    if (IsMainThread()) {
        task();
        return;
    }
    // The flag lives in this stack frame and stays valid, because this call returns only after the
    // pump has set it under the same mutex.
    bool finished = false;
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Queue.push_back({std::move(task), &finished});
    m_Changed.notify_all();
    m_Changed.wait(lock, [&] { return finished; });
}

void FakeMainThread::Post(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Queue.push_back({std::move(task), nullptr});
    m_Changed.notify_all();
}

bool FakeMainThread::PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) {
            return true;
        }
        Task task;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (m_Queue.empty()) {
                // Conditions may turn true on other threads without a task: look again every few milliseconds.
                m_Changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return !m_Queue.empty(); });
                if (m_Queue.empty()) {
                    // The deadline is only checked while the queue stays empty, so a steady stream
                    // of tasks keeps the pump running; the final answer is whatever done() says
                    // then.
                    if (std::chrono::steady_clock::now() >= deadline) {
                        lock.unlock();
                        return done();
                    }
                    continue;
                }
            }
            task = std::move(m_Queue.front());
            m_Queue.pop_front();
        }
        task.run();
        if (task.finished != nullptr) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            *task.finished = true;
            m_Changed.notify_all();
        }
    }
}

void FakeMainThread::PumpPending()
{
    for (;;) {
        Task task;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Queue.empty()) {
                return;
            }
            task = std::move(m_Queue.front());
            m_Queue.pop_front();
        }
        task.run();
        if (task.finished != nullptr) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            *task.finished = true;
            m_Changed.notify_all();
        }
    }
}
