#include "core/ProgressModel.h"

ResultReportKeys ResultReportKeysFor(int status, int kind)
{
    enum class Group { PDF, Images, Text, Extraction };
    Group group = Group::Extraction;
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
