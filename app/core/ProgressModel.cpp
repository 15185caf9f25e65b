/*
 * Chooses the localized title and message keys for a finished run's report and builds the text
 * that lists failed documents. ResultReportKeysFor maps a message kind to one of four groups, then
 * picks keys by status. FailureListText joins lines made by FailureLine and caps how many are
 * named.
 */
#include "core/ProgressModel.h"

#include "core/FormatLocalized.h"

#include <algorithm>

ResultReportKeys ResultReportKeysFor(int status, int kind)
{
    enum class Group { PDF, Images, Text, Extraction };
    Group group = Group::Extraction;
    // Kind 0 is PDF, kConversionOutputImages (10) is image conversion, and 2 or 3 is text. Any
    // other kind counts as extraction.
    if (kind == 0) {
        group = Group::PDF;
    } else if (kind == kConversionOutputImages) {
        group = Group::Images;
    } else if (kind == 2 || kind == 3) {
        group = Group::Text;
    }
    if (status == ConversionNoneConverted) {
        switch (group) {
        case Group::PDF: return {"VellumaxFailureMsg", ""};
        case Group::Images: return {"XPStoImageConvertFailureMsg", ""};
        case Group::Text: return {"XPStoTextFailureMsg", ""};
        case Group::Extraction: return {"XPStoImageExtractFailureMsg", ""};
        }
    }
    // Only the partial outcome has a message key, and all groups share it. Every status other than
    // 2 or 3, including unknown ones, is reported as success.
    if (status == ConversionSomeFailed) {
        switch (group) {
        case Group::PDF: return {"VellumaxSuccessFailureTitle", "VellumaxSuccessFailureMsg"};
        case Group::Images: return {"XPStoImageConvertSuccessFailureTitle", "VellumaxSuccessFailureMsg"};
        case Group::Text: return {"XPStoTextSuccessFailureTitle", "VellumaxSuccessFailureMsg"};
        case Group::Extraction: return {"XPStoImageExtractSuccessFailureTitle", "VellumaxSuccessFailureMsg"};
        }
    }
    switch (group) {
    case Group::PDF: return {"VellumaxSuccessMsg", ""};
    case Group::Images: return {"XPStoImageConvertSuccessMsg", ""};
    case Group::Text: return {"XPStoTextSuccessMsg", ""};
    case Group::Extraction: break;
    }
    return {"XPStoImageExtractSuccessMsg", ""};
}

std::string FailureListText(const std::vector<std::string>& lines)
{
    std::string text;
    const size_t shown = std::min(lines.size(), kFailureListLimit);
    for (size_t i = 0; i < shown; ++i) {
        if (!text.empty()) {
            text += "\n";
        }
        text += lines[i];
    }
    // With 13 lines, 10 are joined by newlines and "AndMoreLine" is formatted with 3 on a final
    // line.
    if (lines.size() > shown) {
        text += '\n';
        text += FormatLocalized("AndMoreLine", {static_cast<int>(lines.size() - shown)});
    }
    return text;
}

std::string FailureLine(const std::string& name, const std::string& reason)
{
    return FormatLocalized("FailedDocumentLine", {name, reason});
}
