#include "qt/webprint/HtmlPdfPrinter.h"

#include "HtmlPdfPrinting.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Chromium's sandbox is off as root (the printer switches it off there, since Chromium refuses to start
// otherwise) or when the environment or the arguments switch it off.
bool SandboxIsOff(int argc, char** argv)
{
    if (geteuid() == 0 || std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr) {
        return true;
    }
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags != nullptr && std::strstr(flags, "--no-sandbox") != nullptr) {
        return true;
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && std::strcmp(argv[i], "--no-sandbox") == 0) {
            return true;
        }
    }
    return false;
}

bool Finite(double value)
{
    return std::isfinite(value);
}

// A one-line reason when the request cannot be printed as asked, else empty.
std::string RequestProblem(const HtmlPdfPrintRequest& request)
{
    if (!Finite(request.pageWidth) || !Finite(request.pageHeight) || request.pageWidth <= 0 ||
        request.pageHeight <= 0) {
        return "the page size is not usable";
    }
    const double margins[] = {request.leftMargin, request.rightMargin, request.topMargin, request.bottomMargin};
    for (double margin : margins) {
        if (!Finite(margin) || margin < 0) {
            return "a page margin is not usable";
        }
    }
    const double width = request.landscape ? request.pageHeight : request.pageWidth;
    const double height = request.landscape ? request.pageWidth : request.pageHeight;
    if (request.leftMargin + request.rightMargin >= width || request.topMargin + request.bottomMargin >= height) {
        return "the margins leave no room on the page";
    }
    if (request.timeout.count() <= 0) {
        return "no time was allowed for printing";
    }
    if (request.file.empty() || request.output.empty()) {
        return "no file was named";
    }
    return {};
}

void RemoveOutput(const std::filesystem::path& output)
{
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
}

class HtmlPdfPrinter {
public:
    explicit HtmlPdfPrinter(bool scriptsAllowed)
        : m_Profile(new QWebEngineProfile()) // off the record: nothing is stored on disk
          ,
          m_ScriptsAllowed(scriptsAllowed)
    {}

    ~HtmlPdfPrinter()
    {
        // Pages before their profile (a profile released under a live page is a fault in WebEngine).
        for (QWebEnginePage* page : m_Context.findChildren<QWebEnginePage*>(Qt::FindDirectChildrenOnly)) {
            delete page;
        }
        m_Jobs.clear();
        delete m_Profile;
    }

    HtmlPdfPrinter(const HtmlPdfPrinter&) = delete;
    HtmlPdfPrinter& operator=(const HtmlPdfPrinter&) = delete;

    QObject* Context() { return &m_Context; }

    // Any thread but the GUI thread: blocks until the request ends.
    bool Print(const HtmlPdfPrintRequest& request, std::string& message)
    {
        if (QThread::currentThread() == m_Context.thread()) {
            // The page loads and prints on this very thread: waiting here would never end.
            message = "HTML cannot be printed from the GUI thread";
            return false;
        }
        if (std::string problem = RequestProblem(request); !problem.empty()) {
            message = problem;
            return false;
        }
        std::lock_guard serial(m_PrintMutex);
        {
            std::lock_guard lock(m_Mutex);
            m_Current = request.id;
            m_Done = false;
            m_Result = false;
            m_Message.clear();
        }
        QMetaObject::invokeMethod(
            &m_Context, [this, request] { Start(request); }, Qt::QueuedConnection);
        std::unique_lock lock(m_Mutex);
        // The GUI side's timer ends every request; the extra time covers an event loop that no longer runs.
        const bool ended =
            m_Changed.wait_for(lock, request.timeout + std::chrono::seconds(30), [this] { return m_Done; });
        m_Current = 0; // from here on, whatever still arrives for this request is ignored
        if (!ended) {
            message = "the HTML printer did not answer";
            return false;
        }
        message = m_Message;
        return m_Result;
    }

private:
    struct Job {
        HtmlPdfPrintRequest request;
        QWebEnginePage* page = nullptr;
        QTimer* timer = nullptr;
        bool loaded = false; // the first finished load of the main frame has come
        bool printing = false; // printToPdf runs
        bool failed = false; // the request has failed; later completions only clean up
    };

    // GUI thread from here on.
    void Start(const HtmlPdfPrintRequest& request)
    {
        {
            std::lock_guard lock(m_Mutex);
            if (request.id != m_Current) {
                return; // the caller has stopped waiting
            }
        }
        auto* page = new QWebEnginePage(m_Profile, &m_Context);
        QWebEngineSettings* settings = page->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, m_ScriptsAllowed);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        auto* timer = new QTimer(page);
        timer->setSingleShot(true);
        const uint64_t id = request.id;
        QObject::connect(timer, &QTimer::timeout, page, [this, id] { OnTimeout(id); });
        QObject::connect(page, &QWebEnginePage::loadFinished, page, [this, id](bool ok) { OnLoadFinished(id, ok); });
        QObject::connect(page, &QWebEnginePage::pdfPrintingFinished, page,
            [this, id](const QString&, bool ok) { OnPrinted(id, ok); });
        Job job;
        job.request = request;
        job.page = page;
        job.timer = timer;
        m_Jobs.emplace(id, job);
        timer->start(request.timeout);
        page->load(QUrl::fromLocalFile(QFile::decodeName(request.file.c_str())));
    }

    void OnLoadFinished(uint64_t id, bool ok)
    {
        auto found = m_Jobs.find(id);
        if (found == m_Jobs.end() || found->second.loaded || found->second.failed) {
            return; // only the first finished load of a live request counts
        }
        Job& job = found->second;
        job.loaded = true;
        if (!ok) {
            Fail(id, "the page could not be loaded");
            return;
        }
        const HtmlPdfPrintRequest& request = job.request;
        // Margins in the constructor, with minimum margins 0: setMargins refuses values below the minimum.
        const QPageLayout layout(QPageSize(QSizeF(request.pageWidth, request.pageHeight), QPageSize::Point, QString(),
                                     QPageSize::ExactMatch),
            request.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
            QMarginsF(request.leftMargin, request.topMargin, request.rightMargin, request.bottomMargin),
            QPageLayout::Point, QMarginsF(0, 0, 0, 0));
        if (!layout.isValid()) {
            Fail(id, "the page size is not usable");
            return;
        }
        job.printing = true;
        job.page->printToPdf(QFile::decodeName(request.output.c_str()), layout);
    }

    void OnPrinted(uint64_t id, bool ok)
    {
        auto found = m_Jobs.find(id);
        if (found == m_Jobs.end()) {
            return;
        }
        Job& job = found->second;
        job.printing = false;
        if (job.failed) {
            // A print that ends after its request failed: what it wrote is no one's.
            RemoveOutput(job.request.output);
            Dispose(id);
            return;
        }
        job.timer->stop();
        std::error_code error;
        const bool printed = ok && std::filesystem::is_regular_file(job.request.output, error);
        if (!printed) {
            RemoveOutput(job.request.output);
        }
        Finish(id, printed, printed ? std::string() : std::string("the page could not be printed"));
        Dispose(id);
    }

    void OnTimeout(uint64_t id)
    {
        auto found = m_Jobs.find(id);
        if (found == m_Jobs.end() || found->second.failed) {
            return;
        }
        // Failed first: Stop's own reports (a load that ends, a print that ends) must not count.
        found->second.failed = true;
        Finish(id, false, "loading or printing the page took too long");
        found->second.page->triggerAction(QWebEnginePage::Stop);
        found = m_Jobs.find(id); // Stop may have ended the print, and with it the job
        if (found != m_Jobs.end() && !found->second.printing) {
            Dispose(id);
        } // else the page lives until its print ends, and OnPrinted removes what it wrote
    }

    void Fail(uint64_t id, const std::string& message)
    {
        auto found = m_Jobs.find(id);
        if (found == m_Jobs.end()) {
            return;
        }
        Job& job = found->second;
        job.failed = true;
        job.timer->stop();
        Finish(id, false, message);
        if (!job.printing) {
            Dispose(id);
        } // else the page lives until its print ends, and OnPrinted removes what it wrote
    }

    void Dispose(uint64_t id)
    {
        auto found = m_Jobs.find(id);
        if (found == m_Jobs.end()) {
            return;
        }
        found->second.page->deleteLater();
        m_Jobs.erase(found);
    }

    // Ends the waiting caller's request when `id` is still the one it waits for.
    void Finish(uint64_t id, bool result, const std::string& message)
    {
        std::lock_guard lock(m_Mutex);
        if (id != m_Current || m_Done) {
            return;
        }
        m_Done = true;
        m_Result = result;
        m_Message = message;
        m_Changed.notify_all();
    }

    QObject m_Context; // lives on the GUI thread; parent of the pages
    QWebEngineProfile* m_Profile;
    const bool m_ScriptsAllowed;
    std::map<uint64_t, Job> m_Jobs; // GUI thread only

    std::mutex m_PrintMutex; // one request at a time
    std::mutex m_Mutex; // guards what follows
    std::condition_variable m_Changed;
    uint64_t m_Current = 0;
    bool m_Done = false;
    bool m_Result = false;
    std::string m_Message;
};

std::atomic<HtmlPdfPrinter*> gRunningPrinter{nullptr};

} // namespace

int RunWithHtmlPrinter(int& argc, char** argv, const std::function<int()>& job)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (geteuid() == 0) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
    const bool sandboxOff = SandboxIsOff(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication application(argc, argv);
    int result = 1;
    {
        HtmlPdfPrinter printer(!sandboxOff);
        SetHtmlPdfPrinter([&printer](const HtmlPdfPrintRequest& request, std::string& message) {
            return printer.Print(request, message);
        });
        gRunningPrinter = &printer;
        std::thread worker([&] {
            try {
                result = job();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
                result = 1;
            } catch (...) {
                result = 1;
            }
            QMetaObject::invokeMethod(
                &application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        });
        application.exec();
        worker.join();
        gRunningPrinter = nullptr;
        SetHtmlPdfPrinter({});
    }
    return result;
}

#ifdef VELLUMAX_TEST_HOOKS
void RunOnHtmlPrinterThreadForTesting(const std::function<void()>& call)
{
    HtmlPdfPrinter* printer = gRunningPrinter;
    if (printer != nullptr) {
        QMetaObject::invokeMethod(
            printer->Context(), [&call] { call(); }, Qt::BlockingQueuedConnection);
    }
}
#endif
