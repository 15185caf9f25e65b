/*
 * Runs one std::function on a pthread with a chosen stack size. Start stores the body and creates
 * the thread, Entry runs it, and Join or the destructor waits for it. After a Join the same object
 * can be started again.
 */
#include "core/WorkerThread.h"

#include <cstdio>
#include <exception>

WorkerThread::~WorkerThread()
{
    // Joining here keeps the thread from outliving m_Body and this object, which Entry uses.
    Join();
}

bool WorkerThread::Start(std::function<void()> body, size_t stackSize)
{
    if (m_Started) {
        return false;
    }
    // The body must be stored before pthread_create, because the new thread can call it at once.
    m_Body = std::move(body);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    bool ok = pthread_attr_setstacksize(&attributes, stackSize) == 0 &&
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE) == 0 &&
        pthread_create(&m_Thread, &attributes, &WorkerThread::Entry, this) == 0;
    // The attributes are only needed during creation, so destroying them here leaves a running
    // thread unaffected.
    pthread_attr_destroy(&attributes);
    m_Started = ok;
    if (!ok) {
        m_Body = nullptr;
    }
    return ok;
}

void WorkerThread::Join()
{
    if (m_Started) {
        pthread_join(m_Thread, nullptr);
        m_Started = false;
    }
}

void* WorkerThread::Entry(void* self)
{
    auto* thread = static_cast<WorkerThread*>(self);
    // An exception escaping a thread's start routine would end the process, so every exception
    // stops here after one line on standard error.
    try {
        thread->m_Body();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "A worker thread ended on an exception: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "A worker thread ended on an exception.\n");
    }
    return nullptr;
}
