#pragma once

#include "core/AppDelegateWindow.h"
#include "core/AppView.h"
#include "core/Converters.h"
#include "core/DocumentProbe.h"
#include "core/MacAppStoreRating.h"
#include "core/OptionState.h"

#include "LinuxDesktop.h"
#include "QtMainThread.h"

#include <QMainWindow>

#include <filesystem>
#include <memory>
#include <vector>

class AppDelegate;
class DocumentTableView;
class ProgressSheet;
class QAction;
class QMenu;
class QToolBar;

// The main window: the document table, the menus File, Edit, Convert and Help, the toolbar and the table's
// context menu, which share one action per item; the window draws what the core says through AppView and
// hands the user's actions to the core. Closing it while a run or an add batch works waits for them (without
// blocking), answers open alerts with their default, writes the preferences and then closes.
class MainWindow : public QMainWindow, public AppView {
    Q_OBJECT
public:
    enum class Action {
        AddFiles,
        AddFolder,
        Quit,
        SelectAll,
        Remove,
        RemoveAll,
        SaveAsPDF,
        ConvertAsImages,
        ConvertToText,
        ExtractImages,
        Reveal,
        UserManual,
        ContactSupport,
        Rate,
    };

    explicit MainWindow(std::unique_ptr<Converters> converters = MakeRealConverters(),
        std::unique_ptr<DocumentProbe> probe = MakeXPSDocumentProbe(),
        std::unique_ptr<MacAppStoreRating> rating = nullptr, std::unique_ptr<LinuxDesktop> desktop = nullptr);
    ~MainWindow() override;

    AppDelegate& core() { return *m_Core; }
    const AppDelegateWindow& enabling() const { return *m_Enabling; }
    DocumentTableView* table() const { return m_Table; }
    ProgressSheet* progressSheet() const { return m_Sheet; }
    QAction* action(Action which) const { return m_Actions[static_cast<size_t>(which)]; }
    QMenu* contextMenu() const { return m_ContextMenu; }
    QToolBar* toolbar() const { return m_Toolbar; }
    // True once the close road has ended (preferences written).
    bool closed() const { return m_ReadyToClose; }

    // Documents opened from the desktop (the program's arguments, the desktop entry's %F).
    void OpenFiles(const std::vector<std::filesystem::path>& paths);
    // Asks for a command's destination (the panel opens window-modal); nothing without selected rows.
    void RunCommand(CommandKind command);
    // The add panel: files, or a folder.
    void ShowAddDialog(bool folder);
    // Help > User Manual: the manual opens in the desktop's PDF viewer; without one (or without the manual) an
    // alert says so and gives the manual's path.
    void UserManualHelpAction();

    // AppView.
    void StartAddSpinning() override;
    void StopAddSpinning() override;
    void ResetUIControls() override;
    void RowsInserted(long row, long count) override;
    void ReloadTable() override;
    void SelectRows(long row, long count) override;
    void ClearSortIndicator() override;
    void BeginProgressSheet(long steps, bool dragOut) override;
    void ProgressChanged(const ProgressModel& model) override;
    void EndProgressSheet() override;
    int ShowCustomAlertSheet(const std::string& title, const std::string& message, const std::string& defaultButton,
        const std::string& alternateButton, const std::string& otherButton) override;
    void OpenURL(const std::filesystem::path& url) override;
    void RevealFile(const std::filesystem::path& file) override;
    void DragOutReady(int status, const std::vector<std::filesystem::path>& files) override;

signals:
    // A batch of additions ended (the list and the enabling are up to date).
    void addingEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildActions();
    void BuildMenus();
    void BuildToolbar();
    // Copies the core's enabled states onto the actions.
    void ApplyEnabling();
    void SelectionChanged();
    void ShowDragOutAlert(int status);

    QtMainThread m_MainThread;
    std::unique_ptr<LinuxDesktop> m_Desktop;
    std::unique_ptr<AppDelegate> m_Core;
    std::unique_ptr<AppDelegateWindow> m_Enabling;
    std::unique_ptr<MacAppStoreRating> m_Rating;
    DocumentTableView* m_Table = nullptr;
    ProgressSheet* m_Sheet = nullptr;
    QMenu* m_ContextMenu = nullptr;
    QToolBar* m_Toolbar = nullptr;
    std::vector<QAction*> m_Actions;
    bool m_DragOutRun = false;
    bool m_ShutdownStarted = false;
    bool m_Idle = false;
    bool m_ReadyToClose = false;
};
