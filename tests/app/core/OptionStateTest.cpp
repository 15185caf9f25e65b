/*
 * Drives OptionState, the set of option controls, through an AppDelegate built by AppCoreHarness
 * with real converters and a probe that finds no document. The tests set control values directly
 * and call the delegate's action methods as the UI would. They then read back enabled and shown
 * flags, texts, selected tags, and the alerts the harness view records. Order matters: a
 * page-range kind must be selected and applied with SetPageTypeOption before the range fields are
 * filled, and an image type needs SetImageTypeSecondaryOption. The Fill functions are checked to
 * copy the controls into conversion records.
 */
#include "AppCoreFixture.h"

#include "core/FormatLocalized.h"
#include "core/OptionState.h"

#include "LocalizedString.h"

#include "engine/images/ImageConversion.h"
#include "xps/VellumaxConversionSettings.h"

#include <gtest/gtest.h>

namespace {

// The members must stay in this declaration order, because each initializer reads the one before
// it. app and o are references into harness, so they are valid only while the fixture lives.
struct OptionStateTest : ::testing::Test {
    AppCoreHarness harness{MakeRealConverters(), std::make_unique<NoDocumentProbe>()};
    AppDelegate& app = *harness.app;
    OptionState& o = app.options;

    // Selects and applies the page-range kind before writing the two text fields. The steppers are
    // not touched here, so tests that need them set them separately.
    void SetRange(int32_t kind, const std::string& first, const std::string& last)
    {
        o.pageRangeTypePopUpButtonOutlet.SelectTag(kind);
        app.SetPageTypeOption();
        o.pageRangeStartTextFieldOutlet.text = first;
        o.pageRangeEndTextFieldOutlet.text = last;
    }
};

// Among kinds 0, 1 and 2, only kind 2 checks the numbers. Start 0, start after end, or end 0 fail
// and raise exactly one wrong-page-range alert. Kinds 0 and 1 accept even "7" to "-2".
TEST_F(OptionStateTest, PageRangeValidation)
{
    struct Row {
        int32_t kind;
        const char* first;
        const char* last;
        bool valid;
    };
    const Row rows[] = {
        {2, "0", "5", false},
        {2, "5", "3", false},
        {2, "4", "0", false},
        {2, "3", "3", true},
        {2, "1", "99999", true},
        {0, "5", "3", true},
        {1, "0", "0", true},
        {1, "7", "-2", true},
    };
    for (const Row& row : rows) {
        // Events are cleared for each row so that the alert count covers this row alone.
        harness.view.Clear();
        SetRange(row.kind, row.first, row.last);
        EXPECT_EQ(app.ISExportOptionValid(), row.valid) << row.kind << " " << row.first << "-" << row.last;
        const auto alerts = harness.view.EventsStartingWith("Alert ");
        if (row.valid) {
            EXPECT_TRUE(alerts.empty());
        } else {
            ASSERT_EQ(alerts.size(), 1u);
            // An alert event reads title|message|first button|second button|, so an alert with
            // only OK ends in "||".
            EXPECT_EQ(alerts[0],
                "Alert " + LocalizedString("WrongPageRangeWarningTitle") + "|" +
                    LocalizedString("WrongPageRangeWarningMsg") + "|" + LocalizedString("OkButtonString") + "||");
        }
    }
}

// 0 and 4609 are rejected with an InvalidValueMsg alert, and 800 passes silently. 801 to 4608
// raise a confirming alert, and the scripted answer decides validity: 1 accepts and 0 cancels.
// With tag 2 no value is checked.
TEST_F(OptionStateTest, ResolutionValidation)
{
    struct Row {
        int32_t imageType;
        const char* text;
        // Answers the view hands to asking alerts, in order.
        std::deque<int> answers;
        bool valid;
        const char* alertKey; // nullptr: no alert
    };
    const Row rows[] = {
        {7, "0", {}, false, "InvalidValueMsg"},
        {7, "4609", {}, false, "InvalidValueMsg"},
        {7, "800", {}, true, nullptr},
        {7, "801", {1}, true, "HighValueMsg"},
        {7, "801", {0}, false, "HighValueMsg"},
        {7, "4608", {1}, true, "HighValueMsg"},
        {2, "0", {}, true, nullptr}, // GIF: the box is disabled
        {2, "99999", {}, true, nullptr},
    };
    for (const Row& row : rows) {
        harness.view.Clear();
        // The answers are queued before the check, so the high-value alert finds them when it
        // asks.
        harness.view.ScriptAnswers(row.answers);
        o.destinationImageTypePopUpOutlet.SelectTag(row.imageType);
        app.SetImageTypeSecondaryOption();
        o.imageResolutionPopUpOutlet.text = row.text;
        EXPECT_EQ(app.CheckConvertOptionsAreValid(), row.valid) << row.text;
        const auto alerts = harness.view.EventsStartingWith("Alert ");
        if (row.alertKey == nullptr) {
            EXPECT_TRUE(alerts.empty()) << row.text;
        } else {
            ASSERT_EQ(alerts.size(), 1u) << row.text;
            EXPECT_NE(alerts[0].find(LocalizedString(row.alertKey)), std::string::npos) << alerts[0];
        }
    }
    // Pins the full high-value alert: its title is formatted with the entered number 801, and its
    // buttons are Yes then Cancel.
    harness.view.Clear();
    o.destinationImageTypePopUpOutlet.SelectTag(7);
    app.SetImageTypeSecondaryOption();
    o.imageResolutionPopUpOutlet.text = "801";
    harness.view.ScriptAnswers({0});
    app.CheckConvertOptionsAreValid();
    EXPECT_EQ(harness.view.EventsStartingWith("Alert ").at(0),
        "Alert " + FormatLocalized("HighValueTitle", {801}) + "|" + LocalizedString("HighValueMsg") + "|" +
            LocalizedString("YesButtonTitle") + "|" + LocalizedString("CancelTitle") + "|");
}

// Typing a start above the end moves both end controls up to it (3 to 7). Typing an end below the
// start changes only the end stepper (to 2) and leaves the start text at "5".
TEST_F(OptionStateTest, PageFieldsAndSteppersKeepTheRangeInOrder)
{
    SetRange(2, "1", "3");
    o.pageRangeEndStepperOutlet.value = 3;
    o.pageRangeStartTextFieldOutlet.text = "7";
    app.controlTextDidChange(PageField::Start);
    EXPECT_EQ(o.pageRangeStartStepperOutlet.value, 7);
    EXPECT_EQ(o.pageRangeEndTextFieldOutlet.text, "7");
    EXPECT_EQ(o.pageRangeEndStepperOutlet.value, 7);

    SetRange(2, "5", "5");
    o.pageRangeStartStepperOutlet.value = 5;
    o.pageRangeEndTextFieldOutlet.text = "2";
    app.controlTextDidChange(PageField::End);
    EXPECT_EQ(o.pageRangeStartTextFieldOutlet.text, "5");
    EXPECT_EQ(o.pageRangeEndStepperOutlet.value, 2);

    // Text above the stepper maximum reverts to that field's stepper value, so "100000" becomes
    // "4" and "123456" becomes "9".
    o.pageRangeStartStepperOutlet.value = 4;
    o.pageRangeStartTextFieldOutlet.text = "100000";
    app.controlTextDidChange(PageField::Start);
    EXPECT_EQ(o.pageRangeStartTextFieldOutlet.text, "4");
    o.pageRangeEndStepperOutlet.value = 9;
    o.pageRangeEndTextFieldOutlet.text = "123456";
    app.controlTextDidChange(PageField::End);
    EXPECT_EQ(o.pageRangeEndTextFieldOutlet.text, "9");

    // An empty field is left alone.
    o.pageRangeStartTextFieldOutlet.text = "";
    app.controlTextDidChange(PageField::Start);
    EXPECT_EQ(o.pageRangeStartTextFieldOutlet.text, "");
    EXPECT_EQ(o.pageRangeStartStepperOutlet.value, 4);

    // Steppers push the other end along.
    SetRange(2, "2", "3");
    o.pageRangeStartStepperOutlet.value = 6;
    app.StepperControlDidChange(PageField::Start);
    EXPECT_EQ(o.pageRangeStartTextFieldOutlet.text, "6");
    EXPECT_EQ(o.pageRangeEndTextFieldOutlet.text, "6");
    o.pageRangeEndStepperOutlet.value = 1;
    app.StepperControlDidChange(PageField::End);
    EXPECT_EQ(o.pageRangeEndTextFieldOutlet.text, "1");
    EXPECT_EQ(o.pageRangeStartTextFieldOutlet.text, "1");
    EXPECT_EQ(o.pageRangeStartStepperOutlet.value, 1);
    // Stepper limits.
    o.pageRangeStartStepperOutlet.SetValue(0);
    // SetValue clamps into 1..99999: 0 becomes 1 and 100000 becomes 99999.
    EXPECT_EQ(o.pageRangeStartStepperOutlet.value, 1);
    o.pageRangeStartStepperOutlet.SetValue(100000);
    EXPECT_EQ(o.pageRangeStartStepperOutlet.value, 99999);
}

// Page kind 0 disables all range controls, kind 1 enables only the start field and stepper, and
// kind 2 enables all of them. PDF quality controls are shown only for compression tags 1 and 2.
// Resolution controls enable for image tags 4, 7, 10, 11 and 23, and quality controls for 3 and 4.
// Turning the recursive box off disables both maintain-dir controls; turning it on enables the
// checkbox.
TEST_F(OptionStateTest, ControlsEnableEachOther)
{
    struct Row {
        int32_t kind;
        bool first, label, last;
    };
    for (const Row& row : {Row{0, false, false, false}, Row{1, true, false, false}, Row{2, true, true, true}}) {
        o.pageRangeTypePopUpButtonOutlet.SelectTag(row.kind);
        app.SetPageTypeOption();
        EXPECT_EQ(o.pageRangeStartTextFieldOutlet.enabled, row.first);
        EXPECT_EQ(o.pageRangeStartStepperOutlet.enabled, row.first);
        EXPECT_EQ(o.pageToStaticTextOutlet.enabled, row.label);
        EXPECT_EQ(o.pageRangeEndTextFieldOutlet.enabled, row.last);
        EXPECT_EQ(o.pageRangeEndStepperOutlet.enabled, row.last);
    }
    for (int32_t tag : {0, 1, 2, 3}) {
        o.compressionTypeForPDFPopUpOutlet.SelectTag(tag);
        app.ChangeInPDFCompressionType();
        EXPECT_EQ(o.compressionQualityForPDFPopUpOutlet.shown, tag == 1 || tag == 2);
        EXPECT_EQ(o.compressionQualityForPDFEditFieldOutlet.shown, tag == 1 || tag == 2);
    }
    // The items are copied first, so the loop does not depend on the popup's list staying
    // unchanged while the actions run.
    for (const MenuItem& item : std::vector<MenuItem>(o.destinationImageTypePopUpOutlet.items)) {
        o.destinationImageTypePopUpOutlet.SelectTag(item.tag);
        app.SetImageTypeSecondaryOption();
        const bool resolution = item.tag == 4 || item.tag == 7 || item.tag == 10 || item.tag == 11 || item.tag == 23;
        EXPECT_EQ(o.imageResolutionPopUpOutlet.enabled, resolution) << item.tag;
        EXPECT_EQ(o.resolutionStaticText.enabled, resolution) << item.tag;
        const bool quality = item.tag == 3 || item.tag == 4;
        EXPECT_EQ(o.imageCompressionQuaitySliderOutlet.enabled, quality) << item.tag;
        EXPECT_EQ(o.imageCompressionLosseessQuaityEditFieldOutlet.enabled, quality) << item.tag;
    }
    o.mAddRecursiveCheckBoxButton.state = false;
    app.AddRecursiveCheckAction();
    EXPECT_FALSE(o.mMaintainDirCheckBoxButton.enabled);
    EXPECT_FALSE(o.mMaintainDirEditBox.enabled);
    o.mAddRecursiveCheckBoxButton.state = true;
    app.AddRecursiveCheckAction();
    EXPECT_TRUE(o.mMaintainDirCheckBoxButton.enabled);
}

// ConvertAsImages shows eight image tags and the resolution box. ExtractImages narrows the list to
// five tags and hides every resolution control. A selection outside the five is replaced: 23 by
// 10, and 2 or 13 by 4, while 7 and 3 are kept. Each round prepares ConvertAsImages again, so
// every selection starts from the full list.
TEST_F(OptionStateTest, PanelsShowTheirImageFormats)
{
    auto shownTags = [&] {
        std::vector<int32_t> tags;
        for (const MenuItem& item : o.destinationImageTypePopUpOutlet.items) {
            if (item.shown) {
                tags.push_back(item.tag);
            }
        }
        return tags;
    };
    struct Row {
        int32_t selected;
        int32_t afterExtract;
    };
    for (const Row& row : {Row{23, 10}, Row{2, 4}, Row{13, 4}, Row{7, 7}, Row{3, 3}}) {
        app.PrepareForCommand(CommandKind::ConvertAsImages);
        EXPECT_EQ(shownTags(), (std::vector<int32_t>{4, 3, 7, 2, 10, 13, 11, 23}));
        EXPECT_TRUE(o.imageResolutionPopUpOutlet.shown);
        o.destinationImageTypePopUpOutlet.SelectTag(row.selected);
        app.PrepareForCommand(CommandKind::ExtractImages);
        EXPECT_EQ(o.destinationImageTypePopUpOutlet.selectedTag, row.afterExtract);
        EXPECT_EQ(shownTags(), (std::vector<int32_t>{4, 3, 7, 10, 11}));
        EXPECT_FALSE(o.imageResolutionPopUpOutlet.shown);
        EXPECT_FALSE(o.resolutionStaticText.shown);
        EXPECT_FALSE(o.resolutionDpiStaticText.shown);
    }
    EXPECT_EQ(CommandPanelFor(CommandKind::ConvertAsImages).title, "Convert As Images");
    EXPECT_EQ(CommandPanelFor(CommandKind::ExtractImages).accessoryHeight, 182);
}

// PDF compression and quality reach the settings only for outputKind 0. The quality is percent/100
// computed in float, hence 0.800000011920929 for 80, and it stays 0 for compression 0 and 3.
// Resolution is 72 for kind 0 and 96 for the other kinds here. The range fields and the fixed
// fields match in every row.
TEST_F(OptionStateTest, SettingsRecordsFromTheControls)
{
    struct Row {
        const char* name;
        int32_t outputKind;
        int32_t compression;
        int32_t percent;
        int32_t pdfImageCompression;
        double quality;
        double resolution;
    };
    const Row rows[] = {
        {"PDF JPEG 80", 0, 1, 80, 1, 0.800000011920929, 72},
        {"PDF JPEG 2000 30", 0, 2, 30, 2, static_cast<double>(30.0f / 100.0f), 72},
        {"PDF PNG", 0, 3, 80, 3, 0, 72},
        {"PDF pixels", 0, 0, 50, 0, 0, 72},
        {"text UTF-8", 2, 1, 80, 0, 0, 96},
        {"text UTF-16", 3, 2, 80, 0, 0, 96},
        {"extraction PNG", 6, 1, 80, 0, 0, 96},
        {"extraction JPEG", 4, 1, 80, 0, 0, 96},
    };
    for (const Row& row : rows) {
        SetRange(2, "3", "5");
        o.compressionTypeForPDFPopUpOutlet.SelectTag(row.compression);
        o.compressionQualityForPDFPopUpOutlet.SelectTag(row.percent);
        // Starting from zero-filled settings means any field the fill leaves alone reads as 0.
        VellumaxConversionSettings settings = ZeroFilledSettings();
        settings.outputKind = row.outputKind;
        FillConversionSettings(o, &settings);
        EXPECT_EQ(settings.outputKind, row.outputKind) << row.name;
        EXPECT_EQ(settings.pdfImageCompression, row.pdfImageCompression) << row.name;
        EXPECT_EQ(settings.quality, row.quality) << row.name;
        EXPECT_EQ(settings.resolution, row.resolution) << row.name;
        EXPECT_EQ(settings.pageRangeKind, 2) << row.name;
        EXPECT_EQ(settings.startPage, 3) << row.name;
        EXPECT_EQ(settings.endPage, 5) << row.name;
        EXPECT_EQ(settings.extractOption, 0) << row.name;
        EXPECT_FALSE(settings.useCoreGraphics) << row.name;
        EXPECT_EQ(settings.progress, nullptr) << row.name;
    }
}

// Unknown tags (0 and 30) become image type 4. Among these rows, the slider quality passes only
// for 3, 4 and 8, and the typed resolution only for 4, 7 and 23, with 72 otherwise. The page range
// comes from the controls.
TEST_F(OptionStateTest, ImageRecordsFromTheControls)
{
    struct Row {
        int32_t tag;
        int32_t imageType;
        double quality;
        int64_t resolution;
    };
    o.imageCompressionQuaitySliderOutlet.value = 0.555;
    o.imageResolutionPopUpOutlet.text = "150";
    const Row rows[] = {
        {4, 4, 0.555, 150},
        {3, 3, 0.555, 72},
        {7, 7, 0, 150},
        {2, 2, 0, 72},
        {13, 13, 0, 72},
        {23, 23, 0, 150},
        {8, 8, 0.555, 72},
        {0, 4, 0.555, 150},
        {30, 4, 0.555, 150},
    };
    for (const Row& row : rows) {
        // selectedTag is assigned directly rather than through SelectTag, so tags absent from the
        // popup can be set.
        o.destinationImageTypePopUpOutlet.selectedTag = row.tag; // also tags no item carries
        SetRange(1, "4", "9");
        ImageConversion record;
        FillImageConversionSettings(o, &record);
        EXPECT_EQ(record.options.imageType, row.imageType) << row.tag;
        EXPECT_EQ(record.options.quality, row.quality) << row.tag;
        EXPECT_EQ(record.options.resolution, row.resolution) << row.tag;
        EXPECT_EQ(record.options.option, 1) << row.tag;
        EXPECT_EQ(record.options.pageRangeKind, 1) << row.tag;
        EXPECT_EQ(record.options.startPage, 4) << row.tag;
        EXPECT_EQ(record.options.endPage, 9) << row.tag;
        EXPECT_EQ(record.useWorkerThreads, 0) << row.tag;
        EXPECT_EQ(record.resize, 0) << row.tag;
        EXPECT_EQ(record.overwrite, 0) << row.tag;
        EXPECT_FALSE(record.options.password.has_value()) << row.tag;
    }
}

// The caption truncates the percentage: 0.555 shows 55, and 0.29 shows 28 because 0.29*100 in
// double is just below 29. Disabling compression disables both the slider and its label.
TEST_F(OptionStateTest, SliderCaption)
{
    struct Row {
        double value;
        const char* caption;
    };
    for (const Row& row : {Row{0.555, "JPEG Quality (55%):"}, Row{0.29, "JPEG Quality (28%):"},
             Row{0.8, "JPEG Quality (80%):"}, Row{1, "JPEG Quality (100%):"}, Row{0, "JPEG Quality (0%):"}}) {
        o.imageCompressionQuaitySliderOutlet.value = row.value;
        app.ImageQualitySliderAction();
        EXPECT_EQ(o.imageCompressionQuaityLabelOutlet.text, row.caption);
    }
    app.EnableDisableImageCompressionType(false);
    EXPECT_FALSE(o.imageCompressionQuaitySliderOutlet.enabled);
    EXPECT_FALSE(o.imageCompressionQuaityLabelOutlet.enabled);
}

} // namespace
