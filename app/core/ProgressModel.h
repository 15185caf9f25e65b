#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The progress sheet of a run: the document bar with its line ("Exporting") and the page bar with its line
// ("ProcessingPage").
struct ProgressModel {
    bool visible = false;
    bool dragOut = false; // the run was started by dragging rows out
    double documentBarValue = 0;
    double documentBarMaximum = 0;
    std::string documentLine;
    double pageBarValue = 0;
    double pageBarMaximum = 0;
    std::string pageLine;
};

// ProgressStatusCode: the file steps a run reports.
enum ProgressStatusCode : int {
    ProgressStatusRunStart = 1,
    ProgressStatusDocumentStep = 3,
    ProgressStatusRunEnd = 5,
};

// ConversionResultStatus: the outcome of a run.
enum ConversionResultStatus : int {
    ConversionAllConverted = 1,
    ConversionSomeFailed = 2,
    ConversionNoneConverted = 3,
};

// The message kind of "Convert As Images"; it never reaches a converter.
inline constexpr int kConversionOutputImages = 10;

// The title and message keys of the result report for a status and a message kind (message key empty when
// there is none).
struct ResultReportKeys {
    const char* title;
    const char* message;
};
ResultReportKeys ResultReportKeysFor(int status, int kind);

// The most failure lines an alert names; the rest are counted ("AndMoreLine").
inline constexpr size_t kFailureListLimit = 10;

// One line per item, at most kFailureListLimit of them, then "and N more" for the rest; empty for no lines.
std::string FailureListText(const std::vector<std::string>& lines);

// "<name>: <reason>" for an alert's list ("FailedDocumentLine").
std::string FailureLine(const std::string& name, const std::string& reason);
