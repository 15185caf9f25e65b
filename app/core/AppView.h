#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct ProgressModel;

// The window as the core drives it. Every call comes on the main thread.
class AppView {
public:
    virtual ~AppView() = default;

    // The adding HUD: shown while a batch is walked, with the add, remove and command items disabled.
    virtual void StartAddSpinning() = 0;
    virtual void StopAddSpinning() = 0;
    // The command and remove items follow the list again (enabled exactly when it has rows).
    virtual void ResetUIControls() = 0;
    // `count` rows were inserted at `row` of the list.
    virtual void RowsInserted(long row, long count) = 0;
    virtual void ReloadTable() = 0;
    // Selects rows `row` to `row` + `count` - 1 (replacing the selection) and scrolls `row` into view;
    // a count of 0 clears the selection.
    virtual void SelectRows(long row, long count) = 0;
    // The table shows no sort column any more.
    virtual void ClearSortIndicator() = 0;

    // The progress sheet of a run (`steps` document steps); `dragOut` for a run started by dragging rows out.
    virtual void BeginProgressSheet(long steps, bool dragOut) = 0;
    // The sheet's bars or lines changed.
    virtual void ProgressChanged(const ProgressModel& model) = 0;
    virtual void EndProgressSheet() = 0;

    // A modal alert on the main window: 1 for the default button, 0 for the alternate one, -1 for the other.
    // Empty button texts are not shown; the message may be empty.
    virtual int ShowCustomAlertSheet(const std::string& title, const std::string& message,
        const std::string& defaultButton, const std::string& alternateButton, const std::string& otherButton) = 0;
    // Opens a folder or file with the desktop's default application.
    virtual void OpenURL(const std::filesystem::path& url) = 0;
    // Shows a file in the file manager.
    virtual void RevealFile(const std::filesystem::path& file) = 0;
    // The end of a drag-out run: its ConversionResultStatus and the files it wrote, in row order.
    virtual void DragOutReady(int status, const std::vector<std::filesystem::path>& files) = 0;
};
