#pragma once

#include "FakeMainThread.h"
#include "RecordingAppView.h"

#include "core/AppDelegate.h"

#include <memory>

// A probe that never opens anything, for tests that do not add documents.
class NoDocumentProbe final : public DocumentProbe {
public:
    std::optional<DocumentFacts> Probe(const std::filesystem::path&, std::string&) override { return std::nullopt; }
};

// A main thread, a recording window and the core over them; shut down cleanly at the end.
struct AppCoreHarness {
    explicit AppCoreHarness(std::unique_ptr<Converters> converters = MakeRealConverters(),
        std::unique_ptr<DocumentProbe> probe = MakeXPSDocumentProbe())
        : app(std::make_unique<AppDelegate>(mainThread, view, std::move(converters), std::move(probe)))
    {}
    ~AppCoreHarness() { Shutdown(); }

    // BeginShutdown and pump until whenIdle ran; false when it never did.
    bool Shutdown()
    {
        if (!app) {
            return true;
        }
        bool idle = false;
        app->BeginShutdown([&] { idle = true; });
        const bool ok = mainThread.PumpUntil([&] { return idle; });
        app.reset();
        return ok;
    }

    FakeMainThread mainThread;
    RecordingAppView view;
    std::unique_ptr<AppDelegate> app;
};
