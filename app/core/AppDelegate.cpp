// The object's life: its progress record, its workers and the shutdown that waits for them without blocking.
#include "core/AppDelegate.h"

#include "core/WorkerThread.h"

#include <system_error>

namespace fs = std::filesystem;

AppDelegate::AppDelegate(
    MainThread& mainThread, AppView& view, std::unique_ptr<Converters> converters, std::unique_ptr<DocumentProbe> probe)
    : m_MainThread(mainThread), m_View(view), m_Converters(std::move(converters)), m_Probe(std::move(probe))
{
    // Converters report each page through this callback, possibly from the run's worker; it only
    // posts, so every drawing of progress happens on the main thread.
    m_ProgressCallback.onPage = [this](long page) { PostPageProgress(page); };
    // m_ProgressInfo points at a member of this same object, so the two live and die together;
    // copying is deleted in the class, which keeps this pointer valid.
    m_ProgressInfo.callback = &m_ProgressCallback;
    // These calls bring the dependent enabled and shown states in line with the options' initial
    // values before any window action arrives.
    AddRecursiveCheckAction();
    SetPageTypeOption();
    ChangeInPDFCompressionType();
    SetImageTypeSecondaryOption();
}

AppDelegate::~AppDelegate()
{
    {
        // Sets the same flags as BeginShutdown, so the add loop's wait returns and a run sees both
        // cancel flags before the joins below.
        std::lock_guard<std::mutex> lock(m_WorkerMutex);
        m_ShuttingDown = true;
        m_AddQueue.clear();
    }
    m_StopAdding.store(true);
    isConversionCancelled.store(true);
    m_ProgressInfo.cancel.store(1);
    m_AddCondition.notify_all();
    // BeginShutdown's whenIdle came first, so these joins find ended threads.
    if (m_AddThread) {
        m_AddThread->Join();
    }
    if (m_RunThread) {
        m_RunThread->Join();
    }
    // Runs after the joins, so no worker can still be writing into a drag folder while it is
    // removed.
    RemoveDragFolders();
}

void AppDelegate::PostPageProgress(long page)
{
    // The serials are read when the page happens, not when the post is drawn, so
    // UpdatePageProgressStatus can drop a page that was posted during a step that has since
    // finished.
    const uint64_t run = m_RunSerial.load();
    const uint64_t step = m_StepSerial.load();
    m_MainThread.Post([this, page, run, step] { UpdatePageProgressStatus(page, run, step); });
}

void AppDelegate::QueueAddBatch(AddBatch batch)
{
    std::lock_guard<std::mutex> lock(m_WorkerMutex);
    // Once shutdown has begun, no batch is queued and no add worker is started.
    if (m_ShuttingDown) {
        return;
    }
    m_AddQueue.push_back(std::move(batch));
    // The add worker is made once and lives until shutdown; later batches only wake it.
    if (!m_AddThread) {
        m_AddThread = std::make_unique<WorkerThread>();
        // Counted before Start under the same lock WorkerEnded takes; a failed Start takes the
        // count back and drops the whole queue, this batch included.
        ++m_ActiveWorkers;
        if (!m_AddThread->Start([this] { AddWorkerLoop(); })) {
            --m_ActiveWorkers;
            m_AddThread.reset();
            m_AddQueue.clear();
            return;
        }
    }
    m_AddCondition.notify_one();
}

void AppDelegate::AddWorkerLoop()
{
    for (;;) {
        AddBatch batch;
        {
            std::unique_lock<std::mutex> lock(m_WorkerMutex);
            // Shutdown wins over queued work: once m_ShuttingDown is set the loop leaves even if
            // batches remain.
            m_AddCondition.wait(lock, [this] { return m_ShuttingDown || !m_AddQueue.empty(); });
            if (m_ShuttingDown) {
                break;
            }
            batch = std::move(m_AddQueue.front());
            m_AddQueue.pop_front();
        }
        // An exception from one batch is printed, and the loop goes on with the next batch.
        try {
            AddUrlsIntoImageListView(batch.urls, batch.maintainDirTree, batch.addRecursive, batch.index);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Adding documents stopped: %s\n", error.what());
        }
    }
    // Reached only through the shutdown break; this decrement is what can let BeginShutdown's
    // whenIdle fire.
    WorkerEnded();
}

bool AppDelegate::StartRun(std::function<void()> body)
{
    std::unique_ptr<WorkerThread> previous;
    {
        std::lock_guard<std::mutex> lock(m_WorkerMutex);
        // One run at a time: a command while a run is active is refused with false.
        if (m_ShuttingDown || m_RunActive) {
            return false;
        }
        // The old thread object is taken out under the lock but destroyed outside it, since the
        // ending thread still takes m_WorkerMutex in its body and in WorkerEnded.
        previous = std::move(m_RunThread);
    }
    // The previous run has finished its work (a run is active until its last step); its thread is ending.
    previous.reset();
    std::lock_guard<std::mutex> lock(m_WorkerMutex);
    // Checked again because the lock was released while the previous thread object was destroyed.
    if (m_ShuttingDown || m_RunActive) {
        return false;
    }
    m_RunThread = std::make_unique<WorkerThread>();
    ++m_ActiveWorkers;
    // The body clears m_RunActive itself before WorkerEnded, so RunActive turns false just before
    // the worker stops being counted.
    m_RunActive = true;
    const bool started = m_RunThread->Start([this, body = std::move(body)] {
        try {
            body();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "The conversion stopped: %s\n", error.what());
        }
        {
            std::lock_guard<std::mutex> lock(m_WorkerMutex);
            m_RunActive = false;
        }
        WorkerEnded();
    });
    // Start failed: the count and flag set above are taken back while the lock is still held.
    if (!started) {
        --m_ActiveWorkers;
        m_RunActive = false;
        m_RunThread.reset();
    }
    return started;
}

void AppDelegate::WorkerEnded()
{
    std::function<void()> whenIdle;
    {
        std::lock_guard<std::mutex> lock(m_WorkerMutex);
        // Only the worker whose end brings the count to zero after shutdown began takes whenIdle;
        // moving it out and clearing it means it runs once.
        --m_ActiveWorkers;
        if (m_ShuttingDown && m_ActiveWorkers == 0 && m_WhenIdle) {
            whenIdle = std::move(m_WhenIdle);
            m_WhenIdle = nullptr;
        }
    }
    if (whenIdle) {
        // whenIdle runs on the main thread, after the drag folders are removed.
        m_MainThread.Post([this, whenIdle = std::move(whenIdle)] {
            RemoveDragFolders();
            whenIdle();
        });
    }
}

void AppDelegate::BeginShutdown(std::function<void()> whenIdle)
{
    // The cancel flags are set first, without the lock, so a conversion in progress sees them at
    // once.
    isConversionCancelled.store(true);
    m_ProgressInfo.cancel.store(1);
    m_StopAdding.store(true);
    bool idle;
    {
        std::lock_guard<std::mutex> lock(m_WorkerMutex);
        m_ShuttingDown = true;
        m_AddQueue.clear();
        // With no worker running, no WorkerEnded would ever come, so whenIdle is posted below
        // instead of stored; for example, when no batch was ever queued and no run started, the
        // count is 0.
        idle = m_ActiveWorkers == 0;
        if (!idle) {
            m_WhenIdle = std::move(whenIdle);
        }
    }
    // Wakes the add worker so that it sees m_ShuttingDown and ends.
    m_AddCondition.notify_all();
    if (idle) {
        // Posted even when idle, so whenIdle is never called from inside BeginShutdown itself.
        m_MainThread.Post([this, whenIdle = std::move(whenIdle)] {
            RemoveDragFolders();
            if (whenIdle) {
                whenIdle();
            }
        });
    }
}

void AppDelegate::RemoveDragFolders()
{
    for (const fs::path& folder : m_DragFolders) {
        // Errors are ignored per folder: one that cannot be removed does not stop the others, and
        // the list is cleared regardless.
        std::error_code error;
        fs::remove_all(folder, error);
    }
    m_DragFolders.clear();
    m_CurrentDragFolder.reset();
}
