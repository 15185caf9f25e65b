/*
 * Tests the folder dialog that the main window opens for each conversion command. Each test uses a
 * WindowHarness whose converters count the runs they start and record the settings of each run.
 * The helpers open a panel by running a command and looking the dialog up by object name, then
 * accept it with a folder or reject it. The tests check each command's title and visible option
 * groups, the image formats offered to Extract Images, and that a reversed page range is refused
 * while an all-pages run reaches the converters.
 */
#include "WindowFixture.h"

#include "QtTestHelpers.h"

#include "qt/DestinationDialog.h"
#include "qt/DocumentTableView.h"
#include "qt/ValidatedFields.h"

#include "TempDir.h"

#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// Returns null unless the dialog exists and is visible, so a caller's ASSERT_NE stops the test
// instead of dereferencing a hidden or missing panel.
DestinationDialog* OpenPanel(MainWindow& window, CommandKind command)
{
    window.RunCommand(command);
    auto* dialog = window.findChild<DestinationDialog*>("DestinationDialog");
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

void Accept(DestinationDialog* dialog, const std::filesystem::path& folder)
{
    // The folder is set before accepting so that it is the one the accepted dialog reports.
    dialog->setDirectory(QString::fromStdString(folder.string()));
    static_cast<QDialog*>(dialog)->accept();
}

void Cancel(DestinationDialog* dialog)
{
    static_cast<QDialog*>(dialog)->reject();
    // Gives the event loop a turn so events posted by the rejection are handled before the test
    // opens the next panel.
    QTest::qWait(1);
}

void SelectTag(QComboBox* combo, int tag)
{
    // findData gives -1 when no item carries the tag, and the fatal assertion then leaves the
    // helper before setCurrentIndex.
    const int index = combo->findData(tag);
    ASSERT_GE(index, 0) << tag;
    combo->setCurrentIndex(index);
    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so it
    // is emitted by hand to reach the same slots.
    emit combo->activated(index);
}

TEST(DestinationDialog, EachCommandShowsItsTitleAndOptions)
{
    TempDir dir;
    WindowHarness h;
    MainWindow& w = *h.window;
    ASSERT_TRUE(h.Add({dir.WriteFile("a.xps", "")}, 1));
    struct Row {
        CommandKind command;
        const char* title;
        bool pdf, image, resolution, text;
    };
    // For example, the ConvertAsImages row expects the image group and the resolution field shown
    // while the PDF and text groups stay hidden.
    const Row rows[] = {
        {CommandKind::SaveAsPDF, "Save As PDF", true, false, false, false},
        {CommandKind::ConvertAsImages, "Convert As Images", false, true, true, false},
        {CommandKind::ConvertToText, "Convert to Text", false, false, false, true},
        {CommandKind::ExtractImages, "Extract Images", false, true, false, false},
    };
    for (const Row& row : rows) {
        DestinationDialog* dialog = OpenPanel(w, row.command);
        ASSERT_NE(dialog, nullptr) << row.title;
        EXPECT_EQ(dialog->windowTitle(), row.title);
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), row.title);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        OptionsAccessory* options = dialog->accessory();
        EXPECT_TRUE(options->pageRangeType->isVisible());
        EXPECT_EQ(options->pdfGroup->isVisible(), row.pdf) << row.title;
        EXPECT_EQ(options->imageGroup->isVisible(), row.image) << row.title;
        EXPECT_EQ(options->resolution->isVisible(), row.resolution) << row.title;
        EXPECT_EQ(options->textGroup->isVisible(), row.text) << row.title;
        Cancel(dialog);
    }
    // Every panel was cancelled, so no conversion may have started.
    EXPECT_EQ(h.converters->started.load(), 0);
}

TEST(DestinationDialog, ExtractImagesOffersTIFFInPlaceOfMultiPageTIFF)
{
    TempDir dir;
    WindowHarness h;
    MainWindow& w = *h.window;
    ASSERT_TRUE(h.Add({dir.WriteFile("a.xps", "")}, 1));
    DestinationDialog* images = OpenPanel(w, CommandKind::ConvertAsImages);
    ASSERT_NE(images, nullptr);
    // A multi-page TIFF choice is left behind in the image conversion panel, and the extraction
    // panel must then show plain TIFF and not offer the multi-page entry at all.
    SelectTag(images->accessory()->imageFormat, OptionTags::kImageMultiPageTIFF);
    Cancel(images);
    DestinationDialog* extract = OpenPanel(w, CommandKind::ExtractImages);
    ASSERT_NE(extract, nullptr);
    EXPECT_EQ(extract->accessory()->imageFormat->currentData().toInt(), OptionTags::kImageTIFF);
    EXPECT_EQ(extract->accessory()->imageFormat->findData(OptionTags::kImageMultiPageTIFF), -1);
    Cancel(extract);
}

TEST(DestinationDialog, AWrongRangeIsRefusedAndAValidOneReachesTheConverters)
{
    TempDir dir;
    WindowHarness h;
    MainWindow& w = *h.window;
    ASSERT_TRUE(h.Add({dir.WriteFile("a.xps", "")}, 1));
    const auto out = dir / "out";
    std::filesystem::create_directory(out);

    // Pages 5 to 3: the wrong-range alert and no run.
    DestinationDialog* dialog = OpenPanel(w, CommandKind::SaveAsPDF);
    ASSERT_NE(dialog, nullptr);
    OptionsAccessory* options = dialog->accessory();
    SelectTag(options->pageRangeType, 2);
    EXPECT_TRUE(options->pageStart->isEnabled());
    // selectAll before each keyClicks makes the typed digits replace the field's text instead of
    // adding to it.
    options->pageStart->setFocus();
    options->pageStart->selectAll();
    QTest::keyClicks(options->pageStart, "5");
    options->pageEnd->selectAll();
    QTest::keyClicks(options->pageEnd, "3");
    EXPECT_EQ(options->pageStart->text(), "5");
    EXPECT_EQ(options->pageEnd->text(), "3");
    QString alertTitle;
    // The handler presses the alert's default button so the modal box does not block the test.
    WhenMessageBoxShows([&](QMessageBox* box) {
        alertTitle = box->windowTitle();
        box->defaultButton()->click();
    });
    Accept(dialog, out);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alertTitle.isEmpty(); }, 10000));
    EXPECT_EQ(alertTitle.toStdString(), LocalizedString("WrongPageRangeWarningTitle"));
    // Leaves time for a run to start if the refused range had let one through, before the count is
    // checked.
    QTest::qWait(100);
    EXPECT_EQ(h.converters->started.load(), 0);

    // All pages: one PDF record at 72 dpi into the chosen folder.
    dialog = OpenPanel(w, CommandKind::SaveAsPDF);
    ASSERT_NE(dialog, nullptr);
    SelectTag(dialog->accessory()->pageRangeType, 0);
    bool answered = false;
    WhenMessageBoxShows([&](QMessageBox* box) {
        answered = true;
        box->defaultButton()->click();
    });
    Accept(dialog, out);
    // The alert answered here appears only after the run, so its arrival means the settings have
    // been recorded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000));
    // The converters' record is guarded by their mutex.
    std::lock_guard<std::mutex> lock(h.converters->mutex);
    ASSERT_EQ(h.converters->settings.size(), 1u);
    const VellumaxConversionSettings& s = h.converters->settings[0];
    EXPECT_EQ(s.outputKind, ConversionOutputPDF);
    EXPECT_EQ(s.resolution, 72);
    EXPECT_EQ(s.pageRangeKind, PageRangeAll);
    EXPECT_EQ(s.sourceURL, dir / "a.xps");
    // The destination is a file with a .pdf extension inside the chosen folder.
    EXPECT_EQ(s.destinationURL.parent_path(), out);
    EXPECT_EQ(s.destinationURL.extension(), ".pdf");
}

} // namespace
