/*
 * Stands in for the application window in tests by turning each AppView callback into one text
 * event. ProgressChanged models are also kept, and a queue of scripted answers drives
 * ShowCustomAlertSheet. Tests read the events back through the const accessors, which return
 * vectors by value, and reset them with Clear between steps.
 */
#pragma once

#include "core/AppView.h"
#include "core/ProgressModel.h"

#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// A window that records what the core asked of it, one line per call ("SelectRows 2 2",
// "Alert <title>|<message>|<default>|<alternate>|<other>", ...), and answers alerts from a script (1 when
// the script is empty).
class RecordingAppView final : public AppView {
public:
    void StartAddSpinning() override { Log("StartAddSpinning"); }
    void StopAddSpinning() override { Log("StopAddSpinning"); }
    void ResetUIControls() override { Log("ResetUIControls"); }
    void RowsInserted(long row, long count) override;
    void ReloadTable() override { Log("ReloadTable"); }
    void SelectRows(long row, long count) override;
    void ClearSortIndicator() override { Log("ClearSortIndicator"); }
    void BeginProgressSheet(long steps, bool dragOut) override;
    void ProgressChanged(const ProgressModel& model) override;
    void EndProgressSheet() override { Log("EndProgressSheet"); }
    int ShowCustomAlertSheet(const std::string& title, const std::string& message, const std::string& defaultButton,
        const std::string& alternateButton, const std::string& otherButton) override;
    void OpenURL(const std::filesystem::path& url) override { Log("OpenURL " + url.string()); }
    void RevealFile(const std::filesystem::path& file) override { Log("RevealFile " + file.string()); }
    void DragOutReady(int status, const std::vector<std::filesystem::path>& files) override;

    // Returned by value, so the result is a snapshot that later events do not change.
    std::vector<std::string> events() const;
    // Events starting with `prefix`.
    std::vector<std::string> EventsStartingWith(const std::string& prefix) const;
    bool Has(const std::string& event) const;
    void Clear();
    // Every model ProgressChanged showed.
    std::vector<ProgressModel> progress() const;
    // The deque is taken by value, so the caller's own queue is left untouched.
    void ScriptAnswers(std::deque<int> answers);

    // Public fields outside the private state that m_Mutex guards, unlike the recorded events and
    // progress models.
    std::vector<std::filesystem::path> dragOutFiles;
    int dragOutStatus = 0;

private:
    void Log(std::string event);

    // Mutable so that the const accessors (events, EventsStartingWith, Has, progress) can lock it.
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Events;
    std::vector<ProgressModel> m_Progress;
    std::deque<int> m_Answers;
};
