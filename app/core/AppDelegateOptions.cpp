// The option controls: how they enable each other, the validations when a panel closes, and the settings
// records filled from a run's copy of them.
#include "core/AppDelegate.h"

#include "engine/images/ImageConversion.h"

#include "core/FormatLocalized.h"

#include "LocalizedString.h"

namespace {

constexpr int64_t kPageFieldLimit = 100000; // typed page numbers from here on are taken back
constexpr int64_t kLowestResolution = 1;
// Resolutions outside 1 to 4608 are refused; those above 800 are allowed only after the user
// answers the question.
constexpr int64_t kHighestResolution = 4608;
constexpr int64_t kResolutionAskAbove = 800;

// Enables the resolution and quality controls by what the chosen image type uses; used by both
// SetImageTypeSecondaryOption and PrepareForCommand.
void SetImageOptionEnabling(OptionState& o)
{
    const int32_t tag = o.destinationImageTypePopUpOutlet.selectedTag;
    const bool resolution = ImageTagUsesResolution(tag);
    o.imageResolutionPopUpOutlet.enabled = resolution;
    o.resolutionStaticText.enabled = resolution;
    o.resolutionDpiStaticText.enabled = resolution;
    const bool quality = ImageTagUsesQuality(tag);
    o.imageCompressionQuaitySliderOutlet.enabled = quality;
    o.imageCompressionQuaityLabelOutlet.enabled = quality;
    o.imageCompressionLeastQuaityEditFieldOutlet.enabled = quality;
    o.imageCompressionMediumQuaityEditFieldOutlet.enabled = quality;
    o.imageCompressionLosseessQuaityEditFieldOutlet.enabled = quality;
}

} // namespace

void AppDelegate::SetPageTypeOption()
{
    OptionState& o = options;
    const int32_t tag = o.pageRangeTypePopUpButtonOutlet.selectedTag;
    // Tag 1 enables only the start field and stepper, tag 2 enables start and end, and any other
    // tag disables all five.
    const bool first = tag == 1 || tag == 2;
    const bool range = tag == 2;
    o.pageRangeStartStepperOutlet.enabled = first;
    o.pageRangeStartTextFieldOutlet.enabled = first;
    o.pageToStaticTextOutlet.enabled = range;
    o.pageRangeEndStepperOutlet.enabled = range;
    o.pageRangeEndTextFieldOutlet.enabled = range;
}

void AppDelegate::controlTextDidChange(PageField field)
{
    OptionState& o = options;
    if (field == PageField::Start) {
        // An empty field is left alone, so clearing it to type a new number is not undone.
        if (o.pageRangeStartTextFieldOutlet.text.empty()) {
            return;
        }
        const int64_t v = o.pageRangeStartTextFieldOutlet.IntegerValue();
        // A value below the limit moves the stepper and pulls the end up when the end is lower:
        // start 12 with end 5 sets the end to 12.
        if (v < kPageFieldLimit) {
            o.pageRangeStartStepperOutlet.SetValue(v);
            if (o.pageRangeEndTextFieldOutlet.IntegerValue() < v) {
                o.pageRangeEndTextFieldOutlet.text = std::to_string(v);
                o.pageRangeEndStepperOutlet.SetValue(v);
            }
        } else {
            // From the limit on, the text goes back to the stepper's value: typing 250000 with the
            // stepper at 3 puts back 3.
            o.pageRangeStartTextFieldOutlet.text = std::to_string(o.pageRangeStartStepperOutlet.value);
        }
        return;
    }
    if (o.pageRangeEndTextFieldOutlet.text.empty()) {
        return;
    }
    const int64_t v = o.pageRangeEndTextFieldOutlet.IntegerValue();
    // The end field never pushes the start down; an end below the start is refused later by
    // ISExportOptionValid.
    if (v < kPageFieldLimit) {
        o.pageRangeEndStepperOutlet.SetValue(v);
    } else {
        o.pageRangeEndTextFieldOutlet.text = std::to_string(o.pageRangeEndStepperOutlet.value);
    }
}

void AppDelegate::StepperControlDidChange(PageField stepper)
{
    OptionState& o = options;
    if (stepper == PageField::Start) {
        const int64_t v = o.pageRangeStartStepperOutlet.value;
        o.pageRangeStartTextFieldOutlet.text = std::to_string(v);
        if (o.pageRangeEndTextFieldOutlet.IntegerValue() < v) {
            o.pageRangeEndTextFieldOutlet.text = std::to_string(v);
            o.pageRangeEndStepperOutlet.SetValue(v);
        }
        return;
    }
    // The end stepper pulls the start down when it goes below it: end 2 with start 6 sets the
    // start to 2.
    const int64_t v = o.pageRangeEndStepperOutlet.value;
    o.pageRangeEndTextFieldOutlet.text = std::to_string(v);
    if (v < o.pageRangeStartTextFieldOutlet.IntegerValue()) {
        o.pageRangeStartTextFieldOutlet.text = std::to_string(v);
        o.pageRangeStartStepperOutlet.SetValue(v);
    }
}

void AppDelegate::ChangeInPDFCompressionType()
{
    const int32_t tag = options.compressionTypeForPDFPopUpOutlet.selectedTag;
    // The PDF quality controls are shown only for tags 1 and 2.
    const bool shown = tag == 1 || tag == 2;
    options.compressionQualityForPDFPopUpOutlet.shown = shown;
    options.compressionQualityForPDFEditFieldOutlet.shown = shown;
}

void AppDelegate::SetImageTypeSecondaryOption()
{
    SetImageOptionEnabling(options);
}

void AppDelegate::ImageQualitySliderAction()
{
    options.imageCompressionQuaityLabelOutlet.text =
        ImageQualityCaption(options.imageCompressionQuaitySliderOutlet.value);
}

void AppDelegate::EnableDisableImageCompressionType(bool enable)
{
    options.imageCompressionQuaitySliderOutlet.enabled = enable;
    options.imageCompressionQuaityLabelOutlet.enabled = enable;
}

void AppDelegate::AddRecursiveCheckAction()
{
    const bool recursive = options.mAddRecursiveCheckBoxButton.state;
    options.mMaintainDirCheckBoxButton.enabled = recursive;
    options.mMaintainDirEditBox.enabled = recursive;
}

// Only tag 2 is checked; any other page choice passes. For example, first 3 and last 2 are
// refused, and so is a first of 0.
bool AppDelegate::ISExportOptionValid()
{
    const OptionState& o = options;
    if (o.pageRangeTypePopUpButtonOutlet.selectedTag != 2) {
        return true;
    }
    const int64_t first = o.pageRangeStartTextFieldOutlet.IntegerValue();
    const int64_t last = o.pageRangeEndTextFieldOutlet.IntegerValue();
    if (first >= 1 && last >= 1 && last >= first) {
        return true;
    }
    m_View.ShowCustomAlertSheet(LocalizedString("WrongPageRangeWarningTitle"),
        LocalizedString("WrongPageRangeWarningMsg"), LocalizedString("OkButtonString"), "", "");
    return false;
}

bool AppDelegate::CheckConvertOptionsAreValid()
{
    const ComboBoxControl& control = options.imageResolutionPopUpOutlet;
    // A disabled resolution control, used for an image type without a resolution, is not checked.
    if (!control.enabled) {
        return true;
    }
    const int64_t v = control.IntegerValue();
    if (v < kLowestResolution || v > kHighestResolution) {
        m_View.ShowCustomAlertSheet(FormatLocalized("InvalidValueTitle", {control.text}),
            LocalizedString("InvalidValueMsg"), LocalizedString("OkButtonString"), "", "");
        return false;
    }
    // Example: 800 passes without a question, while 1200 shows the question sheet, and any answer
    // other than 0 lets the run go on.
    if (v <= kResolutionAskAbove) {
        return true;
    }
    const int answer = m_View.ShowCustomAlertSheet(FormatLocalized("HighValueTitle", {static_cast<int>(v)}),
        LocalizedString("HighValueMsg"), LocalizedString("YesButtonTitle"), LocalizedString("CancelTitle"), "");
    return answer != 0;
}

void AppDelegate::PrepareForCommand(CommandKind command)
{
    using namespace OptionTags;
    OptionState& o = options;
    PopUpControl& menu = o.destinationImageTypePopUpOutlet;
    // Convert As Images shows every image type and the resolution; Extract Images hides the
    // resolution and three types; any other command leaves the shown states as they are.
    if (command == CommandKind::ConvertAsImages) {
        o.imageResolutionPopUpOutlet.shown = true;
        o.resolutionStaticText.shown = true;
        o.resolutionDpiStaticText.shown = true;
        for (MenuItem& item : menu.items) {
            item.shown = true;
        }
    } else if (command == CommandKind::ExtractImages) {
        o.imageResolutionPopUpOutlet.shown = false;
        o.resolutionStaticText.shown = false;
        o.resolutionDpiStaticText.shown = false;
        // GIF and CMYK TIFF would be extracted as JPEG anyway; multi-page TIFF is one file of pages.
        for (MenuItem& item : menu.items) {
            item.shown = item.tag != kImageGIF && item.tag != kImageTIFFCMYK && item.tag != kImageMultiPageTIFF;
        }
        // A hidden selection moves to a shown one: multi-page TIFF becomes TIFF, and GIF or CMYK
        // TIFF becomes JPEG.
        if (menu.selectedTag == kImageMultiPageTIFF) {
            menu.SelectTag(kImageTIFF);
        } else if (menu.selectedTag == kImageGIF || menu.selectedTag == kImageTIFFCMYK) {
            menu.SelectTag(kImageJPEG);
        }
    }
    // Enabling is redone because the selected type may have just changed.
    SetImageOptionEnabling(o);
}

bool AppDelegate::GetXPStoAllConversionSettings(VellumaxConversionSettings* settings)
{
    // Reads the run's snapshot m_RunOptions, not options, so the main thread can change the
    // controls while the run works.
    FillConversionSettings(m_RunOptions, settings);
    // Clears any earlier cancel for each settings record made, so a cancel left from a previous
    // run does not stop this one.
    m_ProgressInfo.cancel.store(0);
    settings->progress = &m_ProgressInfo;
    return true;
}

bool AppDelegate::GetConversionSettings(ImageConversion* record)
{
    FillImageConversionSettings(m_RunOptions, record);
    // Image steps report pages through the same posting path and read isConversionCancelled,
    // which, unlike m_ProgressInfo.cancel, is not reset here.
    record->progress.onPage = [this](long page) { PostPageProgress(page); };
    record->progress.isConversionCancelled = [this] { return isConversionCancelled.load(); };
    return true;
}
