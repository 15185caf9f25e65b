#pragma once

#include "qt/MainWindow.h"

#include "core/AppDelegate.h"
#include "core/Converters.h"
#include "core/DocumentProbe.h"

#include "LocalizedString.h"
#include "XProgressInfo.h"
#include "xps/VellumaxConversionSettings.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A gate a worker waits at until the test opens it (or the run is cancelled).
class TestGate {
public:
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = false;
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Open = true;
        }
        m_Changed.notify_all();
    }
    // Waits until open or `cancelled` holds; true when it was opened.
    bool Wait(const std::function<bool()>& cancelled = [] { return false; })
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_Waiting;
        while (!m_Open && !cancelled())
            m_Changed.wait_for(lock, std::chrono::milliseconds(5));
        --m_Waiting;
        return m_Open;
    }
    int waiting()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Waiting;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Open = true;
    int m_Waiting = 0;
};

// Every existing file whose name ends in ".xps" is a document; its facts come from `facts` by file name,
// else 2 pages of 816 x 1056. The gate holds the add worker before each file.
class WindowProbe final : public DocumentProbe {
public:
    std::optional<DocumentFacts> Probe(const std::filesystem::path& file, std::string&) override
    {
        gate->Wait();
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec) || file.extension() != ".xps")
            return std::nullopt;
        const auto found = facts.find(file.filename().string());
        return found != facts.end() ? found->second : DocumentFacts{2, 816, 1056};
    }
    std::map<std::string, DocumentFacts> facts;
    std::shared_ptr<TestGate> gate = std::make_shared<TestGate>();
};

// Converters that record the settings they get, report each page, write a small file where the output goes
// and answer `result`; the gate holds each document (a cancelled run passes it).
class WindowConverters final : public Converters {
public:
    struct Shared {
        std::mutex mutex;
        std::vector<VellumaxConversionSettings> settings;
        std::shared_ptr<TestGate> gate = std::make_shared<TestGate>();
        std::atomic<bool> result{true};
        std::atomic<int> started{0};
    };
    explicit WindowConverters(std::shared_ptr<Shared> shared) : m_Shared(std::move(shared)) {}

    bool ConvertXPSDocument(VellumaxConversionSettings* settings) override
    {
        ++m_Shared->started;
        {
            std::lock_guard<std::mutex> lock(m_Shared->mutex);
            m_Shared->settings.push_back(*settings);
        }
        XProgressInfo* progress = settings->progress;
        m_Shared->gate->Wait([progress] { return progress && progress->cancel.load() != 0; });
        if (progress && progress->callback && progress->callback->onPage) {
            progress->callback->onPage(1);
            progress->callback->onPage(2);
        }
        if (!settings->destinationURL.empty() && settings->outputKind == ConversionOutputPDF) {
            std::ofstream out(settings->destinationURL, std::ios::binary | std::ios::trunc);
            out << "%PDF-1.4\n% written by the test's converter\n";
        }
        return m_Shared->result.load();
    }
    bool ConvertPDFToImage(ImageConversion*) override { return m_Shared->result.load(); }

private:
    std::shared_ptr<Shared> m_Shared;
};

// A main window over the fakes, with its probe and converters reachable.
struct WindowHarness {
    WindowHarness()
    {
        auto probeObject = std::make_unique<WindowProbe>();
        probe = probeObject.get();
        window = std::make_unique<MainWindow>(std::make_unique<WindowConverters>(converters), std::move(probeObject),
            std::make_unique<MacAppStoreRating>("", "", std::chrono::seconds(1)));
        window->show();
    }
    // Adds files through the open-files road and waits until the list has `rows` rows and adding ended.
    bool Add(const std::vector<std::filesystem::path>& files, long rows)
    {
        QSignalSpy ended(window.get(), &MainWindow::addingEnded);
        window->OpenFiles(files);
        return QTest::qWaitFor([&] { return ended.count() > 0; }, 20000) &&
            window->core().numberOfRowsInTableView() == rows;
    }

    std::shared_ptr<WindowConverters::Shared> converters = std::make_shared<WindowConverters::Shared>();
    WindowProbe* probe = nullptr;
    std::unique_ptr<MainWindow> window;
};
