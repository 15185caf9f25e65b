// The commands: from the action to the panel, the options taken for the run, the thread bodies, the run over
// the documents and the drag-out road.
#include "core/AppDelegate.h"

#include "engine/images/ImageConversion.h"

#include "core/FormatLocalized.h"
#include "core/WorkerThread.h"

#include "KVLUtil.h"
#include "LocalizedString.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

bool AppDelegate::ShuttingDown()
{
    // These flags are shared with the worker, so they are read under m_WorkerMutex.
    std::lock_guard<std::mutex> lock(m_WorkerMutex);
    return m_ShuttingDown;
}

bool AppDelegate::RunActive()
{
    std::lock_guard<std::mutex> lock(m_WorkerMutex);
    return m_RunActive;
}

namespace {

bool StartCommand(
    AppDelegate& app, CommandKind command, std::vector<DocumentItem>& sourceURLs, std::optional<CommandKind>& pending)
{
    app.isConversionCancelled.store(false);
    sourceURLs = app.GetSelectedItems();
    if (sourceURLs.empty()) {
        return false;
    }
    // The run does not start here. The command is only kept until CommandPanelDidEnd receives the
    // chosen folder.
    app.PrepareForCommand(command);
    pending = command;
    return true;
}

} // namespace

bool AppDelegate::SaveAsPDFAction()
{
    // Refused while a run is active, so the selection a running conversion reads is never
    // replaced.
    return !RunActive() && StartCommand(*this, CommandKind::SaveAsPDF, sourceURLs, m_PendingCommand);
}

bool AppDelegate::ConvertAsImageAction()
{
    return !RunActive() && StartCommand(*this, CommandKind::ConvertAsImages, sourceURLs, m_PendingCommand);
}

bool AppDelegate::ConvertToTextAction()
{
    return !RunActive() && StartCommand(*this, CommandKind::ConvertToText, sourceURLs, m_PendingCommand);
}

bool AppDelegate::ExtractImagesAction()
{
    return !RunActive() && StartCommand(*this, CommandKind::ExtractImages, sourceURLs, m_PendingCommand);
}

bool AppDelegate::CommandPanelDidEnd(bool ok, const fs::path& folder)
{
    // Taken and cleared first, so a second panel end without a new action does nothing.
    const std::optional<CommandKind> command = m_PendingCommand;
    m_PendingCommand.reset();
    // Every refusal clears the selection that was taken when the action began.
    if (!command || !ok || folder.empty() || !ISExportOptionValid() ||
        (*command == CommandKind::ConvertAsImages && !CheckConvertOptionsAreValid())) {
        sourceURLs.clear();
        return false;
    }
    if (!RunWithCommand(*command, folder)) {
        sourceURLs.clear();
        return false;
    }
    return true;
}

bool AppDelegate::RunWithCommand(CommandKind command, const fs::path& folder)
{
    destinationURL = folder;
    // The worker reads the options only through this copy, taken here on the main thread.
    m_RunOptions = options;
    m_RunIsDragOut = false;
    std::function<void()> body;
    switch (command) {
    case CommandKind::SaveAsPDF: body = [this] { SaveAsPDF(false); }; break;
    case CommandKind::ConvertAsImages: body = [this] { ConvertAsImage(); }; break;
    case CommandKind::ConvertToText: body = [this] { ConvertToText(); }; break;
    case CommandKind::ExtractImages: body = [this] { ExtractImages(); }; break;
    }
    // If the thread does not start, the destination set above is cleared again.
    if (!StartRun(std::move(body))) {
        destinationURL.reset();
        return false;
    }
    return true;
}

std::optional<AppDelegate::DragOut> AppDelegate::BeginDragOut(const std::vector<long>& rows)
{
    if (RunActive() || GetItemsForIndexSet(rows).empty()) {
        return std::nullopt;
    }
    // mkdir fails if the name already exists, and mode 0700 keeps the folder private.
    const fs::path folder = GetTemporaryURLInDirectory(std::nullopt, "Vellumax-drag-", "");
    if (mkdir(folder.c_str(), 0700) != 0) {
        return std::nullopt;
    }
    // Kept in m_DragFolders until a drag that did not drop removes it.
    m_DragFolders.push_back(folder);
    m_CurrentDragFolder = folder;
    DragOut dragOut;
    dragOut.folder = folder;
    dragOut.names = tableView_namesOfPromisedFilesDroppedAtDestination(folder, rows);
    // No names means no run was started, because a run was active or no items were found.
    // EndDragOut(false) then removes the folder and also raises the cancel flags.
    if (dragOut.names.empty()) {
        EndDragOut(false);
        return std::nullopt;
    }
    return dragOut;
}

void AppDelegate::EndDragOut(bool dropped)
{
    if (!m_CurrentDragFolder) {
        return;
    }
    // A drag that was not dropped cancels the running export and deletes its folder with every PDF
    // written so far. After a drop, the folder and its files stay.
    if (!dropped) {
        cancelConversion();
        std::error_code error;
        fs::remove_all(*m_CurrentDragFolder, error);
        std::erase(m_DragFolders, *m_CurrentDragFolder);
    }
    m_CurrentDragFolder.reset();
}

std::vector<std::string> AppDelegate::tableView_namesOfPromisedFilesDroppedAtDestination(
    const fs::path& destination, const std::vector<long>& rows)
{
    if (RunActive()) {
        return {};
    }
    sourceURLs = GetItemsForIndexSet(rows);
    if (sourceURLs.empty()) {
        return {};
    }
    std::vector<std::string> names;
    for (const DocumentItem& item : sourceURLs) {
        // The names are promised before anything is written, as stem plus .pdf, and empty for an
        // item without a path. The files actually written reach the window later through
        // m_RunOutputs.
        names.push_back(item.filePath ? item.filePath->stem().string() + ".pdf" : std::string());
    }
    isConversionCancelled.store(false);
    destinationURL = destination;
    m_RunOptions = options;
    // The drag-out road converts every page to PDF and collects each kept output.
    m_RunIsDragOut = true;
    if (!StartRun([this] { SaveAsPDF(true); })) {
        sourceURLs.clear();
        destinationURL.reset();
        return {};
    }
    return names;
}

void AppDelegate::SaveAsPDF(bool allPages)
{
    VellumaxConversionSettings settings = ZeroFilledSettings();
    settings.outputKind = ConversionOutputPDF;
    GetXPStoAllConversionSettings(&settings);
    // A drag-out ignores the chosen page range.
    if (allPages) {
        settings.pageRangeKind = PageRangeAll;
    }
    Export(settings, nullptr);
}

void AppDelegate::ConvertToText()
{
    VellumaxConversionSettings settings = ZeroFilledSettings();
    settings.outputKind = m_RunOptions.destinationTextTypePopUpOutlet.selectedTag;
    GetXPStoAllConversionSettings(&settings);
    Export(settings, nullptr);
}

void AppDelegate::ExtractImages()
{
    VellumaxConversionSettings settings = ZeroFilledSettings();
    switch (m_RunOptions.destinationImageTypePopUpOutlet.selectedTag) {
    case OptionTags::kImageJPEG2000: settings.outputKind = ConversionOutputImagesJPEG2000; break;
    case OptionTags::kImagePNG: settings.outputKind = ConversionOutputImagesPNG; break;
    case OptionTags::kImageTIFF: settings.outputKind = ConversionOutputImagesTIFF; break;
    case OptionTags::kImageBMP: settings.outputKind = ConversionOutputImagesBMP; break;
    default: settings.outputKind = ConversionOutputImagesJPEG; break;
    }
    GetXPStoAllConversionSettings(&settings);
    // Quality is set only for JPEG and JPEG 2000.
    if (settings.outputKind == ConversionOutputImagesJPEG || settings.outputKind == ConversionOutputImagesJPEG2000) {
        settings.quality = m_RunOptions.imageCompressionQuaitySliderOutlet.value;
    }
    Export(settings, nullptr);
}

void AppDelegate::Export(const VellumaxConversionSettings& settings, const ImageConversion* imageRecord)
{
    // During shutdown a cancel that is already set is kept, so the loop stops before the first
    // document.
    if (!ShuttingDown()) {
        isConversionCancelled.store(false);
    }
    // A new run serial makes UpdatePageProgressStatus ignore page reports from the previous run.
    m_RunSerial.fetch_add(1);
    m_RunOutputs.clear();
    numOfFilesForConversion = static_cast<long>(sourceURLs.size());
    fileProcessingIndex = 0;
    int64_t first = settings.startPage;
    int64_t last = settings.endPage;
    // An image run has two steps per document, the PDF step and the image step.
    const long steps = numOfFilesForConversion * (imageRecord != nullptr ? 2 : 1);
    m_MainThread.InvokeAndWait([&] {
        BeginProgressSheet(steps);
        ChangeProgressStatus(ProgressStatusRunStart);
    });
    long converted = 0;
    long partial = 0; // documents of which some pages could not be converted
    long failed = 0;
    std::vector<std::string> failures; // the alert's lines
    for (const DocumentItem& item : sourceURLs) {
        if (isConversionCancelled.load()) {
            break;
        }
        if (!item.filePath) {
            continue;
        }
        const std::string name = item.filePath->filename().string();
        fs::path temporaryPDF;
        StepResult xps;
        // A non-null imageRecord sends the PDF to a temporary file. first and last are overwritten
        // with the range the converter used for each document.
        const bool ok = ConvertXPStoAllStep(item, settings, imageRecord != nullptr, &temporaryPDF, &first, &last, &xps);
        if (xps.cancelled) {
            continue; // nothing of it is left, and it is neither converted nor failed
        }
        StepResult outcome = xps;
        // The image step also runs on a partly written temporary PDF. The index is lowered first,
        // because the image step raises it again.
        if (imageRecord != nullptr && (ok || xps.failedPages > 0)) {
            m_MainThread.InvokeAndWait([&] { --fileProcessingIndex; });
            StepResult images;
            ConvertPDFtoImageStep(item, *imageRecord, temporaryPDF, first, last, &images);
            if (images.cancelled) {
                continue;
            }
            if (!images.ok) {
                // The pages of the image step that failed, beside those the XPS step could only keep in part.
                outcome.ok = false;
                // For example, if the XPS step lost 2 pages and the image step 3, then 5 failed.
                // An image failure with no failed pages makes this 0, so the document counts as
                // failed outright.
                outcome.failedPages = images.failedPages > 0 ? xps.failedPages + images.failedPages : 0;
                outcome.pages = std::max(images.pages, outcome.failedPages);
                outcome.reason = images.reason;
            }
        }
        if (outcome.ok) {
            ++converted;
        } else if (outcome.failedPages > 0) {
            ++partial;
            std::string text = FormatLocalized(
                "PagesNotConvertedReason", {static_cast<int>(outcome.failedPages), static_cast<int>(outcome.pages)});
            if (!outcome.reason.empty()) {
                text += " (" + outcome.reason + ")";
            }
            failures.push_back(FailureLine(name, text));
        } else {
            ++failed;
            failures.push_back(FailureLine(
                name, outcome.reason.empty() ? LocalizedString("DocumentNotConvertedReason") : outcome.reason));
        }
    }
    m_MainThread.InvokeAndWait([&] {
        ChangeProgressStatus(ProgressStatusRunEnd);
        EndProgressSheet();
    });
    sourceURLs.clear();
    const int kind = imageRecord != nullptr ? kConversionOutputImages : settings.outputKind;
    // A document converted in part makes the run "some failed", also when it is the only one.
    const int status = converted > 0 && failed == 0 && partial == 0 ? ConversionAllConverted
        : converted + partial > 0                                   ? ConversionSomeFailed
                                                                    : ConversionNoneConverted;
    // A drag-out always reports to the window, even after a cancel. Other runs show the alert only
    // when not cancelled.
    if (m_RunIsDragOut) {
        // The window finishes the drag with what was written, also after a cancel.
        std::vector<fs::path> files = m_RunOutputs;
        m_MainThread.InvokeAndWait([&] { m_View.DragOutReady(status, files); });
    } else if (!isConversionCancelled.load()) {
        m_MainThread.InvokeAndWait([&] { AlertOnSuccessConversion(kind, status, failures); });
    }
    // Runs on the main thread, with the flags changed under the mutex. Clearing m_RunActive lets
    // the next command start.
    m_MainThread.InvokeAndWait([&] {
        destinationURL.reset();
        std::lock_guard<std::mutex> lock(m_WorkerMutex);
        if (!m_ShuttingDown) {
            isConversionCancelled.store(false);
        }
        m_RunActive = false;
    });
}

void AppDelegate::ConvertAsImage()
{
    VellumaxConversionSettings settings = ZeroFilledSettings();
    ImageConversion image;
    // Filled as for an image kind, so that the temporary PDF holds its images as pixels only.
    settings.outputKind = ConversionOutputImagesJPEG;
    GetXPStoAllConversionSettings(&settings);
    settings.outputKind = ConversionOutputPDF;
    // The temporary PDF has the pages' physical size, so D dpi of it is D dpi of the paper.
    settings.resolution = 72.0;
    GetConversionSettings(&image);
    Export(settings, &image);
}
