#pragma once

#include "core/AppView.h"
#include "core/Converters.h"
#include "core/DocumentList.h"
#include "core/DocumentProbe.h"
#include "core/MainThread.h"
#include "core/OptionState.h"
#include "core/ProgressModel.h"

#include "XProgressInfo.h"
#include "xps/VellumaxConversionSettings.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class WorkerThread;
struct ImageConversion;

// Which page field changed (controlTextDidChange) or which stepper moved (StepperControlDidChange).
enum class PageField { Start, End };

// The application's controller without a toolkit: the document list, the option controls, the commands and
// their runs, the progress sheet and the result report, the preferences file and the drag-out road. The
// window layer owns one, calls its actions on the main thread and draws what it says through AppView.
//
// Threads: every public member is for the main thread, except the thread bodies and the steps of a run
// (SaveAsPDF ... GetDestinationURL), which run on the run's worker, and UpdatePageProgressStatus, which the
// converters reach through posts. The core owns its workers: one add worker takes batches in arrival order,
// and each run has its own worker with a 16 MiB stack. Before destroying the object, call BeginShutdown and
// wait for its `whenIdle`.
class AppDelegate {
public:
    AppDelegate(MainThread& mainThread, AppView& view, std::unique_ptr<Converters> converters = MakeRealConverters(),
        std::unique_ptr<DocumentProbe> probe = MakeXPSDocumentProbe());
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Window start and end -------------------------------------------------------------------------------
    // Reads the preferences into the options and sets the controls' dependent states.
    void awakeFromNib();
    // Writes the preferences.
    void windowWillClose();
    // Cancels what runs (both cancel flags), drops queued add batches, stops a walk before its next file, and
    // calls `whenIdle` on the main thread once every worker has ended; never waits here. Removes the drag-out
    // folders this process made once idle.
    void BeginShutdown(std::function<void()> whenIdle);

    // Document list ----------------------------------------------------------------------------------------
    // The batch after the add panel closed with OK: keep-tree and recursive from the panel's boxes.
    void AddFilesOrFolder(const std::vector<std::filesystem::path>& urls);
    // Documents opened from the desktop: appended (the index taken now), keep-tree off, recursive on.
    void application_openFiles(const std::vector<std::filesystem::path>& paths);
    // A drop of paths on the table at `row`; refused (false) when the drag comes from the table itself or
    // carries no files.
    bool tableView_acceptDrop(const std::vector<std::filesystem::path>& paths, long row, bool fromTable);
    // The operation proposed for a drag: from the table itself 16 (move) between rows and 0 on a row; any
    // other drag 1 (copy).
    int tableView_validateDrop(bool fromTable, bool onRow) const;
    bool tableView_shouldEditTableColumn() const { return false; }
    long numberOfRowsInTableView() const { return static_cast<long>(imageArray.count()); }
    std::string tableView_objectValueForTableColumn(std::string_view column, long row) const;
    // The table's first sort descriptor changed.
    void tableView_sortDescriptorsDidChange(std::string_view key, bool ascending);
    void Remove();
    void RemoveAll();
    void SelectAll();
    void ImageListViewDoubleClick();
    // The table's selection as the user left it (rows from 0).
    void SetSelectedRows(std::vector<long> rows);
    const std::vector<long>& selectedRows() const { return m_SelectedRows; }
    void SelectRowStartingAtRow(long row, long count);
    std::vector<DocumentItem> GetSelectedItems() const;
    std::vector<DocumentItem> GetItemsForIndexSet(const std::vector<long>& rows) const;
    std::vector<DocumentItem> GetAllItems() const;
    std::optional<std::filesystem::path> GetPathAtIndexImageList(long index) const;
    // The keep-tree box is enabled only while the recursive box is on.
    void AddRecursiveCheckAction();

    // One add batch and its parts (add worker). `index` is the row count or the drop row when the event
    // arrived; nothing means the end of the list.
    void AddUrlsIntoImageListView(const std::vector<std::filesystem::path>& urls, bool maintainDirTree,
        bool addRecursive, std::optional<long> index);
    void AddUrlsIntoImageListViewViaOpenFiles(
        const std::vector<std::filesystem::path>& urls, std::optional<long> index);
    void AddUrlsObjIntoArray(
        const std::vector<std::filesystem::path>& urls, bool maintainDirTree, bool addRecursive, long& index);
    // `regular`: the caller knows `file` names a regular file (false: it is looked at here).
    void InsertObjectIntoArray(const std::filesystem::path& file, const std::optional<std::filesystem::path>& parent,
        bool maintainDirTree, long& index, bool regular = false);

    // Option controls --------------------------------------------------------------------------------------
    void SetPageTypeOption();
    void controlTextDidChange(PageField field);
    void StepperControlDidChange(PageField stepper);
    void ChangeInPDFCompressionType();
    void SetImageTypeSecondaryOption();
    void ImageQualitySliderAction();
    void EnableDisableImageCompressionType(bool enable);
    // The page range, for every command: a refused range shows its sheet and answers false.
    bool ISExportOptionValid();
    // The resolution, for "Convert As Images": refused values show their sheet, high ones ask.
    bool CheckConvertOptionsAreValid();
    // Shows and hides what the command's panel offers.
    void PrepareForCommand(CommandKind command);

    // Commands ---------------------------------------------------------------------------------------------
    // Step 1 of a command: true when rows are selected and the window should show the command's panel
    // (CommandPanelFor); the options are prepared for it.
    bool SaveAsPDFAction();
    bool ConvertAsImageAction();
    bool ConvertToTextAction();
    bool ExtractImagesAction();
    // The panel closed: with OK and valid options, the options are taken as they stand and the run starts on
    // its worker (true). Otherwise nothing is converted.
    bool CommandPanelDidEnd(bool ok, const std::filesystem::path& folder);
    // Whether a run has started and not yet finished.
    bool RunActive();

    // Drag-out: the rows are saved as PDF (all pages) into a private folder ("Vellumax-drag-" + UUID in the
    // temporary folder, 0700), whose path and promised names come back; nothing when no row is given or the
    // folder cannot be made. The run ends with AppView::DragOutReady.
    struct DragOut {
        std::filesystem::path folder;
        std::vector<std::string> names;
    };
    std::optional<DragOut> BeginDragOut(const std::vector<long>& rows);
    // The drop ended: without a drop the folder is removed.
    void EndDragOut(bool dropped);
    // The promised names ("report.pdf" for report.xps), and the run into `destination`.
    std::vector<std::string> tableView_namesOfPromisedFilesDroppedAtDestination(
        const std::filesystem::path& destination, const std::vector<long>& rows);

    // Thread bodies (the run's worker) ---------------------------------------------------------------------
    void SaveAsPDF(bool allPages);
    void ConvertAsImage();
    void ConvertToText();
    void ExtractImages();
    // The run over `sourceURLs`; the image record (with its steps) only for "Convert As Images".
    void Export(const VellumaxConversionSettings& settings, const ImageConversion* imageRecord);

    // Records and steps of one document (the run's worker) --------------------------------------------------
    bool GetXPStoAllConversionSettings(VellumaxConversionSettings* settings);
    bool GetConversionSettings(ImageConversion* record);
    bool GetXPStoAllConversionSettings(VellumaxConversionSettings* settings, const DocumentItem& item, bool inTemp);
    bool GetConversionSettings(
        ImageConversion* record, const DocumentItem& item, const std::filesystem::path& temporaryPDF);
    bool ConvertXPStoAll(const DocumentItem& item, VellumaxConversionSettings settings, bool inTemp,
        std::filesystem::path* temporaryPDF, int64_t* first, int64_t* last);
    bool ConvertPDFtoImage(const DocumentItem& item, const ImageConversion& record,
        const std::filesystem::path& temporaryPDF, int64_t first, int64_t last);
    // The output location of one document below the chosen folder (see the source for the rule).
    // `createdFolder` tells whether a per-document folder was made for it.
    bool GetDestinationURL(const std::filesystem::path& source, std::filesystem::path* destination,
        const std::optional<std::filesystem::path>& parent, bool createFolderForEachFile, const std::string& extension,
        bool* createdFolder = nullptr);
    // Replaces `url` by folder/its last component and makes that folder (no intermediate ones) when nothing is
    // there: 0, or the creation's errno.
    int GetDestinationDirURLFor(std::filesystem::path& url, const std::filesystem::path& folder);

    // Progress sheet and result (main thread) -------------------------------------------------------------
    void BeginProgressSheet(long steps);
    void EndProgressSheet();
    void ChangeProgressStatus(int code);
    void ResetPageProcessingProgressBar(std::optional<long> pages, uint64_t step);
    // A page step of the converters, tagged with its run and step; one of a finished step is dropped.
    void UpdatePageProgressStatus(long page, uint64_t run, uint64_t step);
    void cancelConversion();
    // The result alert; `failures` are the lines naming each document that failed, in whole or in part, and
    // why, added to the alert's informative text (FailureListText).
    void AlertOnSuccessConversion(int kind, int status, const std::vector<std::string>& failures = {});
    const ProgressModel& progressModel() const { return m_Progress; }

    // Preferences ------------------------------------------------------------------------------------------
    void ReadConversionOptionPreferences();
    void WriteGeneralPrefOptions();

    // State (Part of the window's model) --------------------------------------------------------------------
    DocumentList imageArray; // main thread
    OptionState options; // main thread; a run reads its own copy
    bool sortedBywidthFlag = true;
    std::vector<DocumentItem> sourceURLs; // the rows of the run
    std::optional<std::filesystem::path> destinationURL; // the chosen folder of the run
    long numOfFilesForConversion = 0;
    long fileProcessingIndex = 0;
    std::string currentProcessingPDFFileName;
    std::atomic<bool> isConversionCancelled{false};
    XProgressInfo m_ProgressInfo; // its callback is m_ProgressCallback
    ProgressCallbackInfo m_ProgressCallback;

private:
    struct AddBatch {
        std::vector<std::filesystem::path> urls;
        bool maintainDirTree = false;
        bool addRecursive = true;
        std::optional<long> index;
    };
    void QueueAddBatch(AddBatch batch);
    void AddWorkerLoop();
    bool StartRun(std::function<void()> body);
    void WorkerEnded();
    void PostPageProgress(long page);
    void RemoveDragFolders();
    bool RunWithCommand(CommandKind command, const std::filesystem::path& folder);
    void DragOutRun(const std::filesystem::path& destination);
    void NotifyProgress();
    bool ShuttingDown();
    // The steps of one document remember what they made, so that a failure removes only that, and why one of
    // the application's own steps failed.
    struct StepOutputs {
        bool createdFolder = false; // the per-document folder was made by this step
        std::filesystem::path claimedFile; // the output name claimed for this step (empty: none)
        dev_t claimedDevice = 0;
        ino_t claimedInode = 0;
        std::string reason; // why completing the record failed
    };
    // How one step of one document ended.
    struct StepResult {
        bool ok = false;
        bool cancelled = false; // stopped by a cancel: nothing of it is left
        int64_t failedPages = 0; // when above 0 and `ok` is false, the other pages were written
        int64_t pages = 0; // the pages the step was asked for
        std::string reason; // why it failed, in whole or in part
    };
    void DiscardClaimIfUnused();
    // ConvertXPStoAll and ConvertPDFtoImage, telling how the step ended.
    bool ConvertXPStoAllStep(const DocumentItem& item, VellumaxConversionSettings settings, bool inTemp,
        std::filesystem::path* temporaryPDF, int64_t* first, int64_t* last, StepResult* result);
    bool ConvertPDFtoImageStep(const DocumentItem& item, const ImageConversion& record,
        const std::filesystem::path& temporaryPDF, int64_t first, int64_t last, StepResult* result);
    // The documents an add batch could not list, as alert lines; the add worker's.
    std::vector<std::string> m_AddRefusals;

    MainThread& m_MainThread;
    AppView& m_View;
    std::unique_ptr<Converters> m_Converters;
    std::unique_ptr<DocumentProbe> m_Probe;

    std::vector<long> m_SelectedRows;
    std::optional<CommandKind> m_PendingCommand;
    OptionState m_RunOptions; // the snapshot a run reads
    bool m_RunIsDragOut = false;
    std::vector<std::filesystem::path> m_RunOutputs; // files a drag-out run wrote (worker)
    StepOutputs m_Step; // worker
    ProgressModel m_Progress;

    // Page progress tags: the worker's current run and step, and the ones the sheet shows.
    std::atomic<uint64_t> m_RunSerial{0};
    std::atomic<uint64_t> m_StepSerial{0};
    uint64_t m_ShownRun = 0;
    uint64_t m_ShownStep = 0;

    // Workers.
    std::mutex m_WorkerMutex;
    std::condition_variable m_AddCondition;
    std::deque<AddBatch> m_AddQueue;
    std::unique_ptr<WorkerThread> m_AddThread;
    std::unique_ptr<WorkerThread> m_RunThread;
    int m_ActiveWorkers = 0;
    bool m_RunActive = false;
    bool m_ShuttingDown = false;
    std::function<void()> m_WhenIdle;
    std::atomic<bool> m_StopAdding{false};

    // Drag-out folders made by this process, and the one of the current drag.
    std::vector<std::filesystem::path> m_DragFolders;
    std::optional<std::filesystem::path> m_CurrentDragFolder;
};
