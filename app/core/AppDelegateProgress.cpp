// The progress sheet's model, cancelling, and the result report.
#include "core/AppDelegate.h"

#include "core/FormatLocalized.h"

#include "KVLUtil.h"
#include "LocalizedString.h"

void AppDelegate::NotifyProgress()
{
    m_View.ProgressChanged(m_Progress);
}

void AppDelegate::BeginProgressSheet(long steps)
{
    m_Progress = ProgressModel{};
    m_Progress.visible = true;
    m_Progress.dragOut = m_RunIsDragOut;
    // Two slots beyond the steps, one each for the run start and the run end, since every accepted
    // status adds 1. For example, 3 documents converted as images give 6 steps and a maximum of 8.
    m_Progress.documentBarMaximum = static_cast<double>(steps + 2);
    // From here, page reports carrying another run serial are ignored.
    m_ShownRun = m_RunSerial.load();
    m_ShownStep = 0;
    m_View.BeginProgressSheet(steps, m_RunIsDragOut);
    NotifyProgress();
}

void AppDelegate::EndProgressSheet()
{
    m_Progress.visible = false;
    m_ShownStep = 0;
    m_View.EndProgressSheet();
}

void AppDelegate::ChangeProgressStatus(int code)
{
    // A code outside 0 to 5 changes neither the line nor the bar.
    if (code < 0 || code > 5) {
        return;
    }
    if (code == ProgressStatusRunStart) {
        m_Progress.documentLine = FormatLocalized(
            "Exporting", {static_cast<int>(fileProcessingIndex), static_cast<int>(numOfFilesForConversion), ""});
    } else if (code == ProgressStatusDocumentStep) {
        // Export lowers the index before a document's image step, so both of a document's steps
        // show the same number.
        ++fileProcessingIndex;
        m_Progress.documentLine = FormatLocalized("Exporting",
            {static_cast<int>(fileProcessingIndex), static_cast<int>(numOfFilesForConversion),
                currentProcessingPDFFileName});
    }
    m_Progress.documentBarValue += 1;
    NotifyProgress();
}

void AppDelegate::ResetPageProcessingProgressBar(std::optional<long> pages, uint64_t step)
{
    m_ShownStep = step;
    if (pages) {
        m_Progress.pageBarMaximum = static_cast<double>(*pages);
    }
    m_Progress.pageBarValue = 0;
    m_Progress.pageLine = FormatLocalized("ProcessingPage", {0});
    NotifyProgress();
}

void AppDelegate::UpdatePageProgressStatus(long page, uint64_t run, uint64_t step)
{
    // Drops reports while the sheet is hidden, reports from another run or step, and reports when
    // no step is shown. This covers a late page report from the XPS step arriving after the image
    // step reset the bar.
    if (!m_Progress.visible || run != m_ShownRun || step != m_ShownStep || step == 0) {
        return;
    }
    m_Progress.pageLine = FormatLocalized("ProcessingPage", {static_cast<int>(page)});
    m_Progress.pageBarValue += 1;
    NotifyProgress();
}

void AppDelegate::cancelConversion()
{
    isConversionCancelled.store(true);
    // Raises both the flag that Export and the steps read and m_ProgressInfo.cancel.
    m_ProgressInfo.cancel.store(1);
}

void AppDelegate::AlertOnSuccessConversion(int kind, int status, const std::vector<std::string>& failures)
{
    const ResultReportKeys keys = ResultReportKeysFor(status, kind);
    const std::string title = LocalizedString(keys.title);
    // An empty message key gives a title-only notification and an informative text of just the
    // failure list.
    const std::string message = *keys.message != '\0' ? LocalizedString(keys.message) : std::string();
    const std::string text = message.empty() ? title : title + " " + message;
    PostUserNotification(LocalizedString("ExportCompletedNotification"), text);
    // The alert names the documents that failed and why, after the message.
    std::string informative = message;
    if (const std::string list = FailureListText(failures); !list.empty()) {
        if (!informative.empty()) {
            informative += "\n\n";
        }
        informative += list;
    }
    const int answer = m_View.ShowCustomAlertSheet(
        title, informative, LocalizedString("OkButtonString"), LocalizedString("OpenDestinationTitle"), "");
    // Only answer 0 opens the destination, and only while destinationURL is still set. Export
    // resets it only after this returns.
    if (answer == 0 && destinationURL) {
        m_View.OpenURL(*destinationURL);
    }
}
