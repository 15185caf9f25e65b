#pragma once

#include "core/MainThread.h"

#include <QObject>

// The core's main thread over Qt's event loop: the thread of the QApplication. InvokeAndWait runs at once
// there; from another thread it is queued and the caller waits (the main thread must never wait on a worker).
// Tasks still queued when the object goes are dropped with it.
class QtMainThread final : public MainThread {
public:
    void InvokeAndWait(std::function<void()> task) override;
    void Post(std::function<void()> task) override;
    bool IsMainThread() const override;

private:
    QObject m_Context; // lives on the main thread; queued tasks die with it
};
