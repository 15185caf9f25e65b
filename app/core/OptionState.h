#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct VellumaxConversionSettings;
struct ImageConversion;

// The option controls of the command panels and the add panel as plain values: what each control holds,
// whether it is enabled (a disabled label is drawn in the disabled text colour) and whether it is shown.
// The window layer mirrors these into its widgets and reports the user's changes back through the
// AppDelegate's actions; the core decides every rule between the controls.

struct MenuItem {
    int32_t tag = 0;
    std::string title; // as shown
    bool shown = true;
};

struct PopUpControl {
    std::vector<MenuItem> items;
    int32_t selectedTag = 0;
    bool enabled = true;
    bool shown = true;

    // Selects the shown or hidden item carrying `tag`; false (the selection unchanged) when none does.
    bool SelectTag(int32_t tag);
    bool HasTag(int32_t tag) const;
    MenuItem* ItemWithTag(int32_t tag);
};

struct TextFieldControl {
    std::string text;
    bool enabled = true;
    bool shown = true;

    // The leading integer of the text (blanks skipped, saturating), 0 when there is none.
    int64_t IntegerValue() const;
};

struct StepperControl {
    int64_t value = 1;
    int64_t minValue = 1;
    int64_t maxValue = 99999;
    bool enabled = true;
    bool shown = true;

    // Takes `v` clamped to the stepper's limits.
    void SetValue(int64_t v);
};

struct SliderControl {
    double value = static_cast<double>(0.8f);
    bool enabled = true;
    bool shown = true;
};

struct LabelControl {
    std::string text;
    bool enabled = true; // false: the disabled text colour
    bool shown = true;
};

struct CheckBoxControl {
    bool state = false; // on
    bool enabled = true;
    bool shown = true;
};

// The resolution combo box: free text with a list of suggestions.
struct ComboBoxControl {
    std::vector<std::string> items;
    std::string text;
    bool enabled = true;
    bool shown = true;

    int64_t IntegerValue() const;
    void SelectItemAtIndex(size_t index);
};

// The commands that show a destination panel.
enum class CommandKind { SaveAsPDF, ConvertAsImages, ConvertToText, ExtractImages };

// What a command's panel looks like: its title and prompt (the same literal), the option view's height
// (0: as designed) and where the page-range view sits in it.
struct CommandPanel {
    std::string title;
    int accessoryHeight = 0;
    int pageRangeOriginX = 0;
    int pageRangeOriginY = 0;
};
CommandPanel CommandPanelFor(CommandKind command);

// Tags of the menus.
namespace OptionTags {
inline constexpr int32_t kImageJPEG = 4;
inline constexpr int32_t kImageJPEG2000 = 3;
inline constexpr int32_t kImagePNG = 7;
inline constexpr int32_t kImageGIF = 2;
inline constexpr int32_t kImageTIFF = 10;
inline constexpr int32_t kImageTIFFCMYK = 13;
inline constexpr int32_t kImageBMP = 11;
inline constexpr int32_t kImageMultiPageTIFF = 23;
} // namespace OptionTags

struct OptionState {
    OptionState(); // the controls as the window first shows them

    // Page range (every command).
    PopUpControl pageRangeTypePopUpButtonOutlet; // 0 all pages, 1 one page, 2 a range
    TextFieldControl pageRangeStartTextFieldOutlet;
    StepperControl pageRangeStartStepperOutlet;
    LabelControl pageToStaticTextOutlet;
    TextFieldControl pageRangeEndTextFieldOutlet;
    StepperControl pageRangeEndStepperOutlet;

    // Save As PDF.
    PopUpControl compressionTypeForPDFPopUpOutlet; // PDFImageCompression 0-3
    PopUpControl compressionQualityForPDFPopUpOutlet; // percent 10-100
    LabelControl compressionQualityForPDFEditFieldOutlet;

    // Convert As Images and Extract Images.
    PopUpControl destinationImageTypePopUpOutlet; // ImageFormatTag
    ComboBoxControl imageResolutionPopUpOutlet; // dots per inch
    LabelControl resolutionStaticText;
    LabelControl resolutionDpiStaticText;
    SliderControl imageCompressionQuaitySliderOutlet; // 0 to 1
    LabelControl imageCompressionQuaityLabelOutlet; // "JPEG Quality (%d%%):"
    LabelControl imageCompressionLeastQuaityEditFieldOutlet;
    LabelControl imageCompressionMediumQuaityEditFieldOutlet;
    LabelControl imageCompressionLosseessQuaityEditFieldOutlet;
    CheckBoxControl createSeparateFolderForEachFileButtonOutlet;

    // Convert to Text.
    PopUpControl destinationTextTypePopUpOutlet; // 2 UTF-8, 3 UTF-16

    // The add panel.
    CheckBoxControl mMaintainDirCheckBoxButton; // keep the folder tree
    LabelControl mMaintainDirEditBox; // its label
    CheckBoxControl mAddRecursiveCheckBoxButton; // add the sub-folders too

    // The item of the image-format menu that only "Convert As Images" offers.
    MenuItem* multipageTiffMenuItem()
    {
        return destinationImageTypePopUpOutlet.ItemWithTag(OptionTags::kImageMultiPageTIFF);
    }
};

// Which image-format tags enable the resolution box, and which enable the quality slider (the values they
// use: resolution for 1, 4, 7, 10, 11, 23; quality for 3, 4, 8).
bool ImageTagUsesResolution(int32_t tag);
bool ImageTagUsesQuality(int32_t tag);

// The slider's caption: "JPEG Quality (%d%%):" with value x 100 truncated.
std::string ImageQualityCaption(double sliderValue);

// The XPS settings from the controls, for the output kind already in the record: image compression and
// quality (PDF only), the page range, and the resolution (72 for PDF, whose pages then have their physical
// size; 96 otherwise).
void FillConversionSettings(const OptionState& options, VellumaxConversionSettings* settings);
// A record with every field 0 (the record's own defaults are not), as a run starts from.
VellumaxConversionSettings ZeroFilledSettings();
// The image record from the controls: format (a tag outside 1 to 23 gives JPEG), quality (formats 3, 4, 8),
// resolution (formats 1, 4, 7, 10, 11, 23; 72 otherwise), RGB, the page range; the rest stays as it was.
void FillImageConversionSettings(const OptionState& options, ImageConversion* record);
