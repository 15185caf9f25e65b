/*
 * Builds the main window around an AppDelegate core. There is one QAction per Action value, and
 * the menus, the toolbar and the context menu share those same objects, so a single setEnabled
 * call reaches every place an action appears. After each user action, and after each core callback
 * that can change them, ApplyEnabling copies the enabled states from AppDelegateWindow onto the
 * actions. User actions copy the table's selected rows into the core and then call it. The core
 * answers through the AppView overrides, which drive the table, the HUD overlay and the progress
 * sheet. Closing happens in two phases: closeEvent refuses the first close and starts the core's
 * shutdown, and the shutdown's completion closes the window again.
 */
#include "MainWindow.h"

#include "CustomAlert.h"
#include "DestinationDialog.h"
#include "DocumentTableModel.h"
#include "DocumentTableView.h"
#include "ProgressHUDView.h"
#include "ProgressSheet.h"

#include "core/AppDelegate.h"
#include "core/FormatLocalized.h"
#include "core/MacAppStoreRating.h"
#include "core/ProgressModel.h"

#include "LocalizedString.h"
#include "ResourcePath.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace fs = std::filesystem;

namespace {

QString Localized(const char* key)
{
    return QString::fromStdString(LocalizedString(key));
}

// An empty title becomes nullopt, so the alert leaves that button out.
std::optional<std::string> Button(const std::string& title)
{
    if (title.empty())
        return std::nullopt;
    return title;
}

// A missing resource gives a null icon; the action still shows its text.
QIcon ToolbarIcon(const char* name)
{
    if (const std::optional<fs::path> path = ResourcePath(name, "svg"))
        return QIcon(QString::fromStdString(path->string()));
    return {};
}

} // namespace

// A null desktop or rating object is replaced by a real one, so a caller may pass its own or leave
// the argument out.
MainWindow::MainWindow(std::unique_ptr<Converters> converters, std::unique_ptr<DocumentProbe> probe,
    std::unique_ptr<MacAppStoreRating> rating, std::unique_ptr<LinuxDesktop> desktop)
    : m_Desktop(desktop ? std::move(desktop) : std::make_unique<LinuxDesktop>()),
      m_Rating(rating ? std::move(rating) : std::make_unique<MacAppStoreRating>())
{
    setObjectName("MainWindow");
    setWindowTitle("Vellumax");
    resize(1040, 600);
    // The core is created in the body, after m_Desktop and m_Rating exist, and takes this window
    // as its AppView. m_Enabling reads the core, so it must come after it.
    m_Core = std::make_unique<AppDelegate>(m_MainThread, *this, std::move(converters), std::move(probe));
    m_Enabling = std::make_unique<AppDelegateWindow>(*m_Core);

    // The window's set-up, in the order the application has always done it: page-range controls and option
    // states (the core's own start), toolbar images, enabling, rating object, drag types, list, preferences
    // and the image options that follow them, sort prototypes, progress record.
    m_Table = new DocumentTableView(*m_Core, this);
    setCentralWidget(m_Table);
    // Cancelling the sheet cancels the core's running conversion.
    m_Sheet = new ProgressSheet(this, [this] { m_Core->cancelConversion(); });
    m_Enabling->onClearProgress = [this] { m_Sheet->Update(ProgressModel{}); };
    BuildActions();
    BuildMenus();
    BuildToolbar();
    m_Enabling->InitialiseUIControls();
    m_Core->awakeFromNib();
    m_Core->SetImageTypeSecondaryOption();
    // This is the first enabling pass, made once the core's start has set its option states.
    ApplyEnabling();

    // The table's selection is the source of truth; every change is copied into the core.
    connect(m_Table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { SelectionChanged(); });
    // A model reset clears the selection model without emitting selectionChanged, so it is handled
    // separately.
    connect(m_Table->documentModel(), &QAbstractItemModel::modelReset, this, [this] { SelectionChanged(); });
    connect(m_Table, &QAbstractItemView::doubleClicked, this, [this] { m_Core->ImageListViewDoubleClick(); });
    m_Table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_Table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Refreshed before the popup so the context menu shows the current states.
        ApplyEnabling();
        m_ContextMenu->popup(m_Table->viewport()->mapToGlobal(at));
    });
    m_Table->onDragOutAlert = [this](int status) { ShowDragOutAlert(status); };

    // The store lookup starts once the event loop runs.
    QTimer::singleShot(0, this, [this] { m_Rating->applicationLaunched(); });
}

MainWindow::~MainWindow()
{
    // A window destroyed without the close road still lets its workers end before the core goes: they may be
    // waiting for this thread.
    if (!m_Idle) {
        bool idle = false;
        m_ShutdownStarted = true;
        m_Core->BeginShutdown([&idle] { idle = true; });
        while (!idle && !m_Idle)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    m_Rating->Shutdown();
}

void MainWindow::BuildActions()
{
    // key serves as both the localisation key and the object name; a null icon means no icon.
    struct Spec {
        Action which;
        const char* key;
        QKeySequence shortcut;
        const char* icon;
    };
    const Spec specs[] = {
        {Action::AddFiles, "AddFilesItem", QKeySequence(Qt::CTRL | Qt::Key_O), "Add"},
        {Action::AddFolder, "AddFolderItem", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), nullptr},
        {Action::Quit, "QuitItem", QKeySequence(Qt::CTRL | Qt::Key_Q), nullptr},
        {Action::SelectAll, "SelectAllItem", QKeySequence(Qt::CTRL | Qt::Key_A), nullptr},
        {Action::Remove, "RemoveItem", QKeySequence(Qt::Key_Delete), "Remove"},
        {Action::RemoveAll, "RemoveAllItem", QKeySequence(), "RemoveAll"},
        {Action::SaveAsPDF, "SaveAsPDFItem", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), "SaveAsPDF"},
        {Action::ConvertAsImages, "ConvertAsImagesItem", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I),
            "ConvertAsIMG"},
        {Action::ConvertToText, "ConvertToTextItem", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T), "ConvertToTXT"},
        {Action::ExtractImages, "ExtractImagesItem", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), "ExtractIMG"},
        {Action::Reveal, "RevealItem", QKeySequence(), nullptr},
        {Action::UserManual, "UserManualItem", QKeySequence(Qt::Key_F1), "Help"},
        {Action::ContactSupport, "ContactSupportItem", QKeySequence(), nullptr},
        {Action::Rate, "RateItem", QKeySequence(), "Rating"},
    };
    // m_Actions is indexed by the Action value. Each value has exactly one row here; a new Action
    // without a row would make action() return null.
    m_Actions.resize(std::size(specs));
    for (const Spec& spec : specs) {
        auto* action = new QAction(Localized(spec.key), this);
        action->setObjectName(spec.key);
        if (!spec.shortcut.isEmpty()) {
            action->setShortcut(spec.shortcut);
            // WindowShortcut lets the shortcut fire wherever the focus is inside this window.
            action->setShortcutContext(Qt::WindowShortcut);
        }
        if (spec.icon)
            action->setIcon(ToolbarIcon(spec.icon));
        m_Actions[static_cast<size_t>(spec.which)] = action;
        // Adding the action to the window keeps its shortcut active even while no menu holding it
        // is open.
        addAction(action);
    }
    connect(action(Action::AddFiles), &QAction::triggered, this, [this] { ShowAddDialog(false); });
    connect(action(Action::AddFolder), &QAction::triggered, this, [this] { ShowAddDialog(true); });
    connect(action(Action::Quit), &QAction::triggered, this, [this] { close(); });
    connect(action(Action::SelectAll), &QAction::triggered, this, [this] {
        m_Core->SelectAll();
        ApplyEnabling();
    });
    connect(action(Action::Remove), &QAction::triggered, this, [this] {
        // The core works on its own record of the selected rows, so the table's current selection
        // is copied in before Remove.
        m_Core->SetSelectedRows(m_Table->SelectedRows());
        m_Core->Remove();
        ApplyEnabling();
    });
    connect(action(Action::RemoveAll), &QAction::triggered, this, [this] {
        m_Core->RemoveAll();
        ApplyEnabling();
    });
    connect(action(Action::SaveAsPDF), &QAction::triggered, this, [this] { RunCommand(CommandKind::SaveAsPDF); });
    connect(action(Action::ConvertAsImages), &QAction::triggered, this,
        [this] { RunCommand(CommandKind::ConvertAsImages); });
    connect(
        action(Action::ConvertToText), &QAction::triggered, this, [this] { RunCommand(CommandKind::ConvertToText); });
    connect(
        action(Action::ExtractImages), &QAction::triggered, this, [this] { RunCommand(CommandKind::ExtractImages); });
    connect(action(Action::Reveal), &QAction::triggered, this, [this] { m_Core->ImageListViewDoubleClick(); });
    connect(action(Action::UserManual), &QAction::triggered, this, [this] { UserManualHelpAction(); });
    connect(action(Action::ContactSupport), &QAction::triggered, this,
        [this] { m_Desktop->OpenURL(VELLUMAX_SUPPORT_URL); });
    // Contact Support is hidden when the support address macro is empty.
    action(Action::ContactSupport)->setVisible(!std::string_view(VELLUMAX_SUPPORT_URL).empty());
    connect(action(Action::Rate), &QAction::triggered, this, [this] {
        // Queued, so the rating action runs from the event loop after the triggered signal has
        // returned.
        QMetaObject::invokeMethod(
            this,
            [this] { m_Rating->RateApplicationAction([this](const std::string& url) { m_Desktop->OpenURL(url); }); },
            Qt::QueuedConnection);
    });
    // Visibility is decided once, here, from IsAvailable.
    action(Action::Rate)->setVisible(m_Rating->IsAvailable());
}

void MainWindow::BuildMenus()
{
    QMenu* file = menuBar()->addMenu(Localized("MenuFile"));
    file->addAction(action(Action::AddFiles));
    file->addAction(action(Action::AddFolder));
    file->addSeparator();
    file->addAction(action(Action::Quit));
    QMenu* edit = menuBar()->addMenu(Localized("MenuEdit"));
    edit->addAction(action(Action::SelectAll));
    edit->addAction(action(Action::Remove));
    edit->addAction(action(Action::RemoveAll));
    QMenu* convert = menuBar()->addMenu(Localized("MenuConvert"));
    for (Action which : {Action::SaveAsPDF, Action::ConvertAsImages, Action::ConvertToText, Action::ExtractImages})
        convert->addAction(action(which));
    QMenu* help = menuBar()->addMenu(Localized("MenuHelp"));
    help->addAction(action(Action::UserManual));
    help->addAction(action(Action::ContactSupport));
    help->addAction(action(Action::Rate));

    // The context menu holds a subset of the actions: no Add Folder, Quit or help items, and it is
    // the only place Reveal appears.
    m_ContextMenu = new QMenu(this);
    m_ContextMenu->setObjectName("DocumentContextMenu");
    m_ContextMenu->addAction(action(Action::AddFiles));
    m_ContextMenu->addSeparator();
    m_ContextMenu->addAction(action(Action::SelectAll));
    m_ContextMenu->addAction(action(Action::Remove));
    m_ContextMenu->addAction(action(Action::RemoveAll));
    m_ContextMenu->addSeparator();
    for (Action which : {Action::SaveAsPDF, Action::ConvertAsImages, Action::ConvertToText, Action::ExtractImages})
        m_ContextMenu->addAction(action(which));
    m_ContextMenu->addSeparator();
    m_ContextMenu->addAction(action(Action::Reveal));
}

void MainWindow::BuildToolbar()
{
    m_Toolbar = addToolBar(Localized("ToolbarTitle"));
    m_Toolbar->setObjectName("MainToolbar");
    m_Toolbar->setMovable(false);
    m_Toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_Toolbar->setIconSize(QSize(24, 24));
    // The Add button adds files; its menu arrow a folder.
    auto* add = new QToolButton(m_Toolbar);
    add->setObjectName("AddToolButton");
    add->setDefaultAction(action(Action::AddFiles));
    add->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    auto* addMenu = new QMenu(add);
    addMenu->addAction(action(Action::AddFolder));
    add->setMenu(addMenu);
    // Clicking the button runs Add Files; its arrow opens the menu with Add Folder.
    add->setPopupMode(QToolButton::MenuButtonPopup);
    m_Toolbar->addWidget(add);
    m_Toolbar->addAction(action(Action::Remove));
    m_Toolbar->addAction(action(Action::RemoveAll));
    m_Toolbar->addSeparator();
    for (Action which : {Action::SaveAsPDF, Action::ConvertAsImages, Action::ConvertToText, Action::ExtractImages})
        m_Toolbar->addAction(action(which));
    m_Toolbar->addSeparator();
    m_Toolbar->addAction(action(Action::Rate));
    m_Toolbar->addAction(action(Action::UserManual));
}

void MainWindow::ApplyEnabling()
{
    const AppDelegateWindow& e = *m_Enabling;
    // Add Files and Add Folder share one validation item. Quit, User Manual, Contact Support and
    // Rate are never disabled here.
    action(Action::AddFiles)->setEnabled(e.validateMenuItem(UiItem::addImageMenuItem));
    action(Action::AddFolder)->setEnabled(e.validateMenuItem(UiItem::addImageMenuItem));
    action(Action::SelectAll)->setEnabled(e.validateMenuItem(UiItem::selectAllMenuItem));
    action(Action::Remove)->setEnabled(e.validateMenuItem(UiItem::removeMenuItem));
    action(Action::RemoveAll)->setEnabled(e.validateMenuItem(UiItem::removeAllMenuItem));
    action(Action::SaveAsPDF)->setEnabled(e.validateMenuItem(UiItem::saveAsPDFMenuItem));
    action(Action::ConvertAsImages)->setEnabled(e.validateMenuItem(UiItem::convertAsImageMenuItem));
    action(Action::ConvertToText)->setEnabled(e.validateMenuItem(UiItem::convertToTxtMenuItem));
    action(Action::ExtractImages)->setEnabled(e.validateMenuItem(UiItem::extractImagesMenuItem));
    action(Action::Reveal)->setEnabled(e.validateMenuItem(UiItem::revealInFinderContextMenuItem));
}

void MainWindow::SelectionChanged()
{
    m_Core->SetSelectedRows(m_Table->SelectedRows());
    ApplyEnabling();
}

void MainWindow::OpenFiles(const std::vector<fs::path>& paths)
{
    std::vector<fs::path> absolute;
    absolute.reserve(paths.size());
    // A relative path is resolved against the current directory; when that fails, the path is
    // passed on as given.
    for (const fs::path& path : paths) {
        std::error_code ec;
        fs::path full = fs::absolute(path, ec);
        absolute.push_back(ec ? path : full);
    }
    m_Core->application_openFiles(absolute);
}

void MainWindow::RunCommand(CommandKind command)
{
    // Once shutdown has begun, commands are ignored.
    if (m_ShutdownStarted)
        return;
    m_Core->SetSelectedRows(m_Table->SelectedRows());
    bool show = false;
    switch (command) {
    case CommandKind::SaveAsPDF: show = m_Core->SaveAsPDFAction(); break;
    case CommandKind::ConvertAsImages: show = m_Core->ConvertAsImageAction(); break;
    case CommandKind::ConvertToText: show = m_Core->ConvertToTextAction(); break;
    case CommandKind::ExtractImages: show = m_Core->ExtractImagesAction(); break;
    }
    // When the core returns false, no destination is asked for.
    if (!show)
        return;
    auto* dialog = new DestinationDialog(*m_Core, command, this);
    dialog->open();
}

void MainWindow::ShowAddDialog(bool folder)
{
    if (m_ShutdownStarted)
        return;
    auto* dialog = new QFileDialog(this);
    dialog->setObjectName(folder ? "AddFolderDialog" : "AddFilesDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Only the non-native dialog has the QGridLayout that the qobject_cast below looks for. With
    // any other layout the check boxes are simply not shown.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(Localized("OpenDialogTitle"));
    dialog->setLabelText(QFileDialog::Accept, Localized("OpenDialogButton"));
    if (folder) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFiles);
        // Both letter cases are listed because the filter may match case-sensitively.
        dialog->setNameFilter("XPS (*.xps *.XPS *.oxps *.OXPS)");
    }
    // The keep-tree and recursive boxes.
    auto* accessory = new QWidget(dialog);
    auto* boxes = new QVBoxLayout(accessory);
    boxes->setContentsMargins(0, 6, 0, 0);
    auto* recursive = new QCheckBox(Localized("AddRecursiveLabel"), accessory);
    recursive->setObjectName("addRecursive");
    auto* keepTree = new QCheckBox(Localized("KeepTreeLabel"), accessory);
    keepTree->setObjectName("maintainDirTree");
    boxes->addWidget(recursive);
    boxes->addWidget(keepTree);
    // Copies the core's option states onto the boxes. The signals are blocked so that setChecked
    // does not re-enter the toggled handlers.
    auto sync = [this, recursive, keepTree] {
        const OptionState& o = m_Core->options;
        const QSignalBlocker b1(recursive), b2(keepTree);
        recursive->setChecked(o.mAddRecursiveCheckBoxButton.state);
        recursive->setEnabled(o.mAddRecursiveCheckBoxButton.enabled);
        keepTree->setChecked(o.mMaintainDirCheckBoxButton.state);
        keepTree->setEnabled(o.mMaintainDirCheckBoxButton.enabled);
    };
    sync();
    // The recursive box writes its state, lets the core recompute the states that depend on it,
    // and re-syncs both boxes. The connections use the dialog as context, so they end with it.
    connect(recursive, &QCheckBox::toggled, dialog, [this, sync](bool on) {
        m_Core->options.mAddRecursiveCheckBoxButton.state = on;
        m_Core->AddRecursiveCheckAction();
        sync();
    });
    connect(keepTree, &QCheckBox::toggled, dialog,
        [this](bool on) { m_Core->options.mMaintainDirCheckBoxButton.state = on; });
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        std::vector<fs::path> paths;
        for (const QString& file : files) {
            // encodeName turns the name back into local file-name bytes, so names that are not
            // UTF-8 keep their bytes.
            const QByteArray bytes = QFile::encodeName(file);
            paths.emplace_back(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
        }
        m_Core->AddFilesOrFolder(paths);
    });
    dialog->open();
}

void MainWindow::StartAddSpinning()
{
    m_Table->hud()->StartAddSpinning();
    m_Enabling->SetEnableDisableControlWhileConversion(1);
    ApplyEnabling();
}

void MainWindow::StopAddSpinning()
{
    m_Table->hud()->StopAddSpinning();
    m_Enabling->SetEnableDisableControlWhileConversion(5);
    ApplyEnabling();
    // Emitted only after the enabling has been reapplied.
    emit addingEnded();
}

void MainWindow::ResetUIControls()
{
    m_Enabling->ResetUIControls();
    ApplyEnabling();
}

void MainWindow::RowsInserted(long row, long count)
{
    m_Table->documentModel()->RowsInserted(row, count);
}

void MainWindow::ReloadTable()
{
    m_Table->documentModel()->Reload();
}

void MainWindow::SelectRows(long row, long count)
{
    QItemSelectionModel* selection = m_Table->selectionModel();
    const int rows = m_Table->documentModel()->rowCount();
    // An empty or out-of-range request clears the selection.
    if (count <= 0 || row < 0 || row >= rows) {
        selection->clearSelection();
    } else {
        // The end is clamped to the last row. For example, with 10 rows, row 8 and count 5 give
        // last = min(12, 9) = 9, so rows 8 and 9 are selected.
        const int last = static_cast<int>(std::min<long>(row + count - 1, rows - 1));
        const QModelIndex top = m_Table->documentModel()->index(static_cast<int>(row), 0);
        const QModelIndex bottom = m_Table->documentModel()->index(last, 0);
        selection->select(QItemSelection(top, bottom), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Moves the current index to the first row without changing the selection.
        selection->setCurrentIndex(top, QItemSelectionModel::NoUpdate);
        m_Table->scrollTo(top);
    }
    // Called explicitly because clearing an already empty selection emits no signal, and the core
    // must still be updated.
    SelectionChanged();
}

void MainWindow::ClearSortIndicator()
{
    // Section -1 hides the sort indicator.
    m_Table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
}

void MainWindow::BeginProgressSheet(long, bool dragOut)
{
    // Remembered so that EndProgressSheet ends the sheet only when it was begun. A drag-out run
    // shows its progress in the HUD instead.
    m_DragOutRun = dragOut;
    if (dragOut)
        m_Table->hud()->SetMessageString(QString());
    else
        m_Sheet->Begin();
}

void MainWindow::ProgressChanged(const ProgressModel& model)
{
    // The choice here follows the model's own dragOut flag.
    if (model.dragOut) {
        QString text = QString::fromStdString(model.documentLine);
        // The page line goes on a second line only when it is not empty.
        if (!model.pageLine.empty())
            text += '\n' + QString::fromStdString(model.pageLine);
        m_Table->hud()->SetMessageString(text);
    } else {
        m_Sheet->Update(model);
    }
}

void MainWindow::EndProgressSheet()
{
    if (!m_DragOutRun)
        m_Sheet->End();
}

int MainWindow::ShowCustomAlertSheet(const std::string& title, const std::string& message,
    const std::string& defaultButton, const std::string& alternateButton, const std::string& otherButton)
{
    // Empty button titles become absent buttons; the value returned is the alert's answer.
    return ::ShowCustomAlertSheet(
        title, message, Button(defaultButton), Button(alternateButton), Button(otherButton), this);
}

void MainWindow::UserManualHelpAction()
{
    constexpr std::string_view kManual = "Vellumax User Manual";
    const std::optional<fs::path> manual = ResourcePath(kManual, "pdf");
    // If the manual is found and the desktop opens it, nothing more is shown.
    if (manual && m_Desktop->OpenDocument(*manual, "application/pdf"))
        return;
    // Where the manual is, or where it belongs when it is missing.
    const fs::path shown = manual ? *manual
                                  : (fs::path(QCoreApplication::applicationDirPath().toStdString()) / ".." / "share" /
                                        "vellumax" / (std::string(kManual) + ".pdf"))
                                        .lexically_normal();
    ShowCustomAlertSheet(LocalizedString("UserManualMissingTitle"),
        FormatLocalized("UserManualMissingMsg", {shown.string()}), LocalizedString("OkButtonString"), "", "");
}

void MainWindow::OpenURL(const fs::path& url)
{
    // The native string is passed on; LinuxDesktop::OpenURL treats a leading '/' as a local path.
    m_Desktop->OpenURL(url.native());
}

void MainWindow::RevealFile(const fs::path& file)
{
    m_Desktop->RevealFile(file);
}

void MainWindow::DragOutReady(int status, const std::vector<fs::path>& files)
{
    m_Table->DragOutReady(status, files);
}

void MainWindow::ShowDragOutAlert(int status)
{
    // A null or empty message key gives an alert with an empty message.
    const ResultReportKeys keys = ResultReportKeysFor(status, 0);
    ::ShowCustomAlertSheet(LocalizedString(keys.title),
        keys.message && *keys.message ? LocalizedString(keys.message) : "", LocalizedString("OkButtonString"),
        std::nullopt, std::nullopt, this);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The second close, made from the shutdown callback, is accepted.
    if (m_ReadyToClose) {
        event->accept();
        return;
    }
    event->ignore();
    // Further close requests during shutdown are ignored.
    if (m_ShutdownStarted)
        return;
    m_ShutdownStarted = true;
    // The drag-out preparation is cancelled and open alerts are answered with their default, so
    // workers waiting on this thread can finish.
    m_Table->CancelDragOutPreparation();
    CustomAlert::AnswerOpenAlertsWithDefault();
    // The workers end (cancelled); then the preferences are written and the window closes for good.
    m_Core->BeginShutdown([this] {
        // m_Idle keeps the destructor from starting a second shutdown.
        m_Idle = true;
        m_Rating->Shutdown();
        m_Core->windowWillClose();
        m_ReadyToClose = true;
        m_Sheet->End();
        // This close re-enters closeEvent, which now accepts.
        close();
    });
}
