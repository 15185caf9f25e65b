/*
 * Runs tasks on the QApplication's thread by queueing lambdas to m_Context, which lives there;
 * Post returns at once.
 */
#include "QtMainThread.h"

#include <QCoreApplication>
#include <QThread>

void QtMainThread::InvokeAndWait(std::function<void()> task)
{
    if (IsMainThread()) {
        task();
        return;
    }
    // Capturing task by reference holds because the blocking connection keeps this frame alive
    // until the task has run.
    QMetaObject::invokeMethod(
        &m_Context, [&task] { task(); }, Qt::BlockingQueuedConnection);
}

void QtMainThread::Post(std::function<void()> task)
{
    QMetaObject::invokeMethod(
        &m_Context, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

bool QtMainThread::IsMainThread() const
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}
