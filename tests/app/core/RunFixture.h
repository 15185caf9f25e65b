#pragma once

#include "AppCoreFixture.h"
#include "FakeConverters.h"
#include "ScopedEnv.h"
#include "TempDir.h"

#include "core/FormatLocalized.h"

#include "KVLUtil.h"
#include "LocalizedString.h"

#include <gtest/gtest.h>

#include <functional>

// The fake converters, with a hook after each image step: it gets the record as the fake left it (its file
// written unless the row says the step fails) and the fake's answer, and gives the step's answer.
class HookedConverters final : public Converters {
public:
    FakeConverters fake;
    std::function<bool(ImageConversion*, bool)> afterImages; // set before the run starts

    bool ConvertXPSDocument(VellumaxConversionSettings* settings) override { return fake.ConvertXPSDocument(settings); }
    bool ConvertPDFToImage(ImageConversion* record) override
    {
        const bool ok = fake.ConvertPDFToImage(record);
        return afterImages ? afterImages(record, ok) : ok;
    }
};

// A core over fake converters, with a private temporary folder and the notifications it posts.
struct RunFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv env;
    FakeConverters* fakes = nullptr;
    HookedConverters* converters = nullptr;
    std::unique_ptr<AppCoreHarness> harness;
    AppDelegate* app = nullptr;
    std::vector<std::string> notifications;
    std::mutex notificationMutex;

    RunFixture()
    {
        std::filesystem::create_directories(dir / "tmp");
        env.Set("TMPDIR", (dir / "tmp").string());
        auto hooked = std::make_unique<HookedConverters>();
        converters = hooked.get();
        fakes = &hooked->fake;
        harness = std::make_unique<AppCoreHarness>(std::move(hooked), std::make_unique<NoDocumentProbe>());
        app = harness->app.get();
        SetUserNotificationHandler([this](const std::string& title, const std::string& text) {
            std::lock_guard<std::mutex> lock(notificationMutex);
            notifications.push_back(title + "|" + text);
        });
    }
    ~RunFixture() override
    {
        harness.reset();
        SetUserNotificationHandler(nullptr);
    }

    RecordingAppView& view() { return harness->view; }

    // Rows for documents (no files needed by the fakes), each of `pages` pages.
    void AddRows(const std::vector<std::string>& names, int64_t pages = 3,
        const std::optional<std::filesystem::path>& parent = std::nullopt)
    {
        for (const std::string& name : names) {
            DocumentItem item;
            item.filePath = name.front() == '/' ? std::filesystem::path(name) : dir / "in" / name;
            item.numOfPages = pages;
            item.width = 816;
            item.height = 1056;
            item.parentFolderName = parent;
            app->imageArray.Insert(std::move(item), app->numberOfRowsInTableView());
        }
    }

    // Selects every row, runs the command into `folder` and waits for the run's end.
    bool Run(CommandKind command, const std::filesystem::path& folder, bool wait = true)
    {
        app->SelectAll();
        bool shown = false;
        switch (command) {
        case CommandKind::SaveAsPDF: shown = app->SaveAsPDFAction(); break;
        case CommandKind::ConvertAsImages: shown = app->ConvertAsImageAction(); break;
        case CommandKind::ConvertToText: shown = app->ConvertToTextAction(); break;
        case CommandKind::ExtractImages: shown = app->ExtractImagesAction(); break;
        }
        if (!shown || !app->CommandPanelDidEnd(true, folder)) {
            return false;
        }
        if (wait) {
            WaitForRunEnd();
        }
        return true;
    }

    void WaitForRunEnd()
    {
        ASSERT_TRUE(harness->mainThread.PumpUntil([&] { return !app->RunActive(); }));
        harness->mainThread.PumpPending();
    }

    // The alert lines the view showed.
    std::vector<std::string> Alerts() { return view().EventsStartingWith("Alert "); }
    // The result alert for a status and message kind, its informative text followed by `failures` (the lines
    // naming the failed documents, written out here as the user reads them).
    static std::string AlertFor(int status, int kind, const std::vector<std::string>& failures = {})
    {
        const ResultReportKeys keys = ResultReportKeysFor(status, kind);
        std::string message = *keys.message != '\0' ? LocalizedString(keys.message) : std::string();
        for (size_t i = 0; i < failures.size(); ++i) {
            message += (i == 0 ? (message.empty() ? "" : "\n\n") : "\n") + failures[i];
        }
        return "Alert " + LocalizedString(keys.title) + "|" + message + "|" + LocalizedString("OkButtonString") + "|" +
            LocalizedString("OpenDestinationTitle") + "|";
    }
    // The document lines the sheet showed, in order, without repeats.
    std::vector<std::string> DocumentLines()
    {
        std::vector<std::string> lines;
        for (const ProgressModel& model : view().progress()) {
            if (lines.empty() || lines.back() != model.documentLine) {
                lines.push_back(model.documentLine);
            }
        }
        return lines;
    }
};
