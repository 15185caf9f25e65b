/*
 * Holds the model of the options panel and turns it into conversion records. Pop-ups select items
 * by tag, text fields and combo boxes are read through LeadingInteger, and steppers clamp to their
 * bounds. The constructor builds the panel's initial state. FillConversionSettings and
 * FillImageConversionSettings read the selected tags and field texts at the moment they are
 * called. FillConversionSettings branches on settings->outputKind, so the caller sets it first.
 */
#include "core/OptionState.h"

#include "engine/images/ImageConversion.h"

#include "core/NumberFieldRules.h"

#include "LocalizedString.h"
#include "xps/VellumaxConversionSettings.h"

#include <cmath>
#include <cstdio>

namespace {

PopUpControl Menu(std::vector<MenuItem> items, int32_t selected)
{
    PopUpControl menu;
    menu.items = std::move(items);
    menu.selectedTag = selected;
    return menu;
}

} // namespace

bool PopUpControl::SelectTag(int32_t tag)
{
    // An unknown tag leaves the selection unchanged and returns false.
    if (!HasTag(tag)) {
        return false;
    }
    selectedTag = tag;
    return true;
}

bool PopUpControl::HasTag(int32_t tag) const
{
    for (const MenuItem& item : items) {
        if (item.tag == tag) {
            return true;
        }
    }
    return false;
}

// The pointer points into `items` and is invalidated by anything that reallocates that vector.
MenuItem* PopUpControl::ItemWithTag(int32_t tag)
{
    for (MenuItem& item : items) {
        if (item.tag == tag) {
            return &item;
        }
    }
    return nullptr;
}

int64_t TextFieldControl::IntegerValue() const
{
    return LeadingInteger(text);
}

void StepperControl::SetValue(int64_t v)
{
    // Clamps to [minValue, maxValue]: with bounds 1 and 10, SetValue(42) stores 10.
    value = v < minValue ? minValue : (v > maxValue ? maxValue : v);
}

int64_t ComboBoxControl::IntegerValue() const
{
    return LeadingInteger(text);
}

void ComboBoxControl::SelectItemAtIndex(size_t index)
{
    // An out-of-range index is ignored. A valid one copies the item's text into the field; no
    // index is kept.
    if (index < items.size()) {
        text = items[index];
    }
}

CommandPanel CommandPanelFor(CommandKind command)
{
    switch (command) {
    case CommandKind::SaveAsPDF: return {"Save As PDF", 0, 106, 18};
    case CommandKind::ConvertAsImages: return {"Convert As Images", 218, 103, 54};
    case CommandKind::ConvertToText: return {"Convert to Text", 0, 51, 18};
    case CommandKind::ExtractImages: return {"Extract Images", 182, 103, 54};
    }
    // Reached only for a value outside the four listed commands, and gives a value-initialised
    // panel.
    return {};
}

bool ImageTagUsesResolution(int32_t tag)
{
    return tag == 1 || tag == 4 || tag == 7 || tag == 10 || tag == 11 || tag == 23;
}

bool ImageTagUsesQuality(int32_t tag)
{
    return tag == 3 || tag == 4 || tag == 8;
}

std::string ImageQualityCaption(double sliderValue)
{
    const double percent = sliderValue * 100;
    // Converting a non-finite or huge double to int is undefined, so such values show as 0. Others
    // are truncated: 0.8 gives "JPEG Quality (80%):", and 0.57 * 100 = 56.999... gives 56.
    const int truncated = std::isfinite(percent) && std::fabs(percent) < 1e9 ? static_cast<int>(percent) : 0;
    char text[64];
    std::snprintf(text, sizeof text, "JPEG Quality (%d%%):", truncated);
    return text;
}

OptionState::OptionState()
{
    pageRangeTypePopUpButtonOutlet = Menu({{0, LocalizedString("AllPagesItem")}, {1, LocalizedString("SinglePageItem")},
                                              {2, LocalizedString("PageRangeItem")}},
        0);
    // The range fields start with the steppers' values as text and stay disabled, because the
    // first item, all pages, is selected.
    pageRangeStartTextFieldOutlet.text = std::to_string(pageRangeStartStepperOutlet.value);
    pageRangeEndTextFieldOutlet.text = std::to_string(pageRangeEndStepperOutlet.value);
    pageRangeStartTextFieldOutlet.enabled = false;
    pageRangeStartStepperOutlet.enabled = false;
    pageToStaticTextOutlet.enabled = false;
    pageRangeEndTextFieldOutlet.enabled = false;
    pageRangeEndStepperOutlet.enabled = false;

    compressionTypeForPDFPopUpOutlet =
        Menu({{0, LocalizedString("PDFCompressionNoneItem")}, {1, LocalizedString("PDFCompressionJPEGItem")},
                 {2, LocalizedString("PDFCompressionJPEG2000Item")}, {3, LocalizedString("PDFCompressionPNGItem")}},
            1);
    std::vector<MenuItem> qualities;
    for (int32_t percent = 10; percent <= 100; percent += 10) {
        qualities.push_back({percent, std::to_string(percent) + "%"});
    }
    // Tag 80 selects the "80%" item among the ten tags 10 to 100.
    compressionQualityForPDFPopUpOutlet = Menu(std::move(qualities), 80);

    using namespace OptionTags;
    destinationImageTypePopUpOutlet =
        Menu({{kImageJPEG, "JPEG"}, {kImageJPEG2000, "JPEG 2000"}, {kImagePNG, "PNG"}, {kImageGIF, "GIF"},
                 {kImageTIFF, "TIFF"}, {kImageTIFFCMYK, LocalizedString("TIFFCMYKItem")}, {kImageBMP, "BMP"},
                 {kImageMultiPageTIFF, LocalizedString("MultiPageTIFFItem")}},
            kImageJPEG);
    imageResolutionPopUpOutlet.items = {"72", "96", "150", "200", "300", "600"};
    // Index 3 puts "200" in the field as the initial resolution.
    imageResolutionPopUpOutlet.SelectItemAtIndex(3);
    imageCompressionQuaitySliderOutlet.value = 0.8;
    imageCompressionQuaityLabelOutlet.text = ImageQualityCaption(imageCompressionQuaitySliderOutlet.value);
    createSeparateFolderForEachFileButtonOutlet.state = true;

    destinationTextTypePopUpOutlet =
        Menu({{2, LocalizedString("TextUTF8Item")}, {3, LocalizedString("TextUTF16Item")}}, 2);

    mMaintainDirCheckBoxButton.state = false;
    mAddRecursiveCheckBoxButton.state = true;
}

void FillConversionSettings(const OptionState& o, VellumaxConversionSettings* settings)
{
    if (settings->outputKind != ConversionOutputPDF) {
        settings->pdfImageCompression = 0;
        settings->quality = 0;
    } else {
        const int32_t compression = o.compressionTypeForPDFPopUpOutlet.selectedTag;
        settings->pdfImageCompression = compression;
        // Quality is written only for compression tags 1 and 2, the JPEG and JPEG 2000 items;
        // every other case stores 0.
        if (compression == 1 || compression == 2) {
            // The percentage divided in single precision and then widened: 80 gives 0.800000011920929.
            const float percent = static_cast<float>(o.compressionQualityForPDFPopUpOutlet.selectedTag);
            settings->quality = static_cast<double>(percent / 100.0f);
        } else {
            settings->quality = 0;
        }
    }
    settings->pageRangeKind = o.pageRangeTypePopUpButtonOutlet.selectedTag;
    // The page numbers are the fields' leading integers, so "12abc" gives 12 and an empty field
    // gives 0.
    settings->startPage = o.pageRangeStartTextFieldOutlet.IntegerValue();
    settings->endPage = o.pageRangeEndTextFieldOutlet.IntegerValue();
    // PDF pages get their physical size: at 72 one page unit (1/96 inch) is 0.75 point, so a letter page is
    // 612 x 792 points. Text and extraction keep the document's own units at 96.
    settings->resolution = settings->outputKind == ConversionOutputPDF ? 72.0 : 96.0;
    settings->useCoreGraphics = false;
}

VellumaxConversionSettings ZeroFilledSettings()
{
    // Every field this function names is set explicitly, whatever the default constructor leaves
    // in it.
    VellumaxConversionSettings settings;
    settings.progress = nullptr;
    settings.outputKind = 0;
    settings.pdfImageCompression = 0;
    settings.startPage = 0;
    settings.endPage = 0;
    settings.extractOption = 0;
    settings.pageRangeKind = 0;
    settings.reserved = 0;
    settings.quality = 0;
    settings.resolution = 0;
    settings.useCoreGraphics = false;
    return settings;
}

void FillImageConversionSettings(const OptionState& o, ImageConversion* record)
{
    int32_t tag = o.destinationImageTypePopUpOutlet.selectedTag;
    // A tag outside 1 to 23 falls back to JPEG.
    if (tag < 1 || tag > 23) {
        tag = OptionTags::kImageJPEG;
    }
    record->options.imageType = tag;
    // Same tags as ImageTagUsesQuality. For the other types, options.quality keeps whatever value
    // the record already had.
    if (tag == 3 || tag == 4 || tag == 8) {
        record->options.quality = o.imageCompressionQuaitySliderOutlet.value;
    }
    // Types that use a resolution take the combo box's leading integer ("200" gives 200). All
    // others get 72.
    record->options.resolution = ImageTagUsesResolution(tag) ? o.imageResolutionPopUpOutlet.IntegerValue() : 72;
    record->options.option = 1; // RGB
    record->useWorkerThreads = 0;
    record->options.pageRangeKind = o.pageRangeTypePopUpButtonOutlet.selectedTag;
    record->options.startPage = o.pageRangeStartTextFieldOutlet.IntegerValue();
    record->options.endPage = o.pageRangeEndTextFieldOutlet.IntegerValue();
}
