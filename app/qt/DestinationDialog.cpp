/*
 * Builds a folder chooser for one command, with the option controls beneath it kept as a mirror of
 * the core's OptionState. Each user action writes its value into the matching OptionState member
 * and calls the core's rule for that control when it has one. SyncFromCore then rewrites every
 * widget from the whole state, since one rule can change other controls; the page range type, for
 * instance, enables or disables the page fields. Write-backs happen with the widget's signals
 * blocked, so filling a widget is not taken for a new user change. When the dialog finishes, the
 * chosen folder or a cancel goes to the core.
 */
#include "DestinationDialog.h"

#include "ValidatedFields.h"

#include "core/AppDelegate.h"

#include "LocalizedString.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

#include <cmath>

namespace {

// Converts with the explicit byte count, so a string holding NUL bytes is taken whole rather than
// cut at the first one.
QString Text(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Looks the key up through LocalizedString and takes the result as UTF-8.
QString Localized(const char* key)
{
    return Text(LocalizedString(key));
}

// Copies by size for the same reason as Text, so the QString to std::string round trip keeps every
// byte the encoder produced.
std::string Utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Auto-repeat makes a held arrow step its field again and again; each repeat is a separate clicked
// signal handled by Step.
QToolButton* ArrowButton(Qt::ArrowType arrow, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    return button;
}

// Replaces the text only when it differs, since setText moves the cursor to the end; a resync
// after each keystroke would otherwise make the cursor jump while the user types inside a number.
void SetText(QLineEdit* edit, const std::string& text)
{
    if (edit->text() != Text(text))
        edit->setText(Text(text));
}

// Applies a core label control's enabled and shown flags; the label's text stays as it was built.
void SetLabel(QLabel* label, const LabelControl& control)
{
    label->setEnabled(control.enabled);
    label->setVisible(control.shown);
}

} // namespace

// Rebuilds the list on every sync, so items the core hides or shows again appear in the menu's own
// order.
void SyncPopUp(QComboBox* combo, const PopUpControl& menu)
{
    // With signals blocked, clear, addItem and setCurrentIndex raise no index-change signals back
    // into the handlers.
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (const MenuItem& item : menu.items) {
        if (item.shown)
            combo->addItem(Text(item.title), item.tag);
    }
    // If the selected tag belongs to no shown item, findData gives -1 and the box shows no
    // selection; for example, with tags 1, 2 and 3, tag 2 hidden and selectedTag 2, the box is
    // blank.
    combo->setCurrentIndex(combo->findData(menu.selectedTag));
    combo->setEnabled(menu.enabled);
    combo->setVisible(menu.shown);
}

// Builds every group whatever the command and only hides the ones it does not use, so SyncFromCore
// can address every widget without checks.
OptionsAccessory::OptionsAccessory(AppDelegate& core, CommandKind command, QWidget* parent)
    : QWidget(parent), m_Core(core), m_Command(command)
{
    setObjectName("OptionsAccessory");
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 6, 0, 0);
    // Next free row of the outer grid; each section takes one row and increments it as it is
    // placed.
    int row = 0;

    // The page range, for every command.
    pageRangeType = new QComboBox(this);
    pageStart = new QLineEdit(this);
    pageStartUp = ArrowButton(Qt::UpArrow, this);
    pageStartDown = ArrowButton(Qt::DownArrow, this);
    pageTo = new QLabel(Localized("PageToLabel"), this);
    pageEnd = new QLineEdit(this);
    pageEndUp = ArrowButton(Qt::UpArrow, this);
    pageEndDown = ArrowButton(Qt::DownArrow, this);
    pageStart->setObjectName("pageRangeStart");
    pageEnd->setObjectName("pageRangeEnd");
    pageRangeType->setObjectName("pageRangeType");
    pageStart->setMaximumWidth(80);
    pageEnd->setMaximumWidth(80);
    auto* pages = new QHBoxLayout;
    pages->addWidget(pageRangeType);
    pages->addWidget(pageStart);
    pages->addWidget(pageStartUp);
    pages->addWidget(pageStartDown);
    pages->addWidget(pageTo);
    pages->addWidget(pageEnd);
    pages->addWidget(pageEndUp);
    pages->addWidget(pageEndDown);
    pages->addStretch();
    layout->addWidget(new QLabel(Localized("PageRangeLabel"), this), row, 0);
    layout->addLayout(pages, row++, 1);

    // Save As PDF.
    pdfGroup = new QWidget(this);
    pdfGroup->setObjectName("pdfOptions");
    auto* pdf = new QHBoxLayout(pdfGroup);
    pdf->setContentsMargins(0, 0, 0, 0);
    pdfCompression = new QComboBox(pdfGroup);
    pdfCompression->setObjectName("pdfCompression");
    pdfQualityLabel = new QLabel(Localized("PDFQualityLabel"), pdfGroup);
    pdfQuality = new QComboBox(pdfGroup);
    pdfQuality->setObjectName("pdfQuality");
    pdf->addWidget(new QLabel(Localized("PDFCompressionLabel"), pdfGroup));
    pdf->addWidget(pdfCompression);
    pdf->addWidget(pdfQualityLabel);
    pdf->addWidget(pdfQuality);
    pdf->addStretch();
    // Spans both columns, as the image and text groups do, since each group carries its own
    // labels.
    layout->addWidget(pdfGroup, row++, 0, 1, 2);

    // Convert As Images and Extract Images.
    imageGroup = new QWidget(this);
    imageGroup->setObjectName("imageOptions");
    auto* image = new QGridLayout(imageGroup);
    image->setContentsMargins(0, 0, 0, 0);
    imageFormat = new QComboBox(imageGroup);
    imageFormat->setObjectName("imageFormat");
    resolutionLabel = new QLabel(Localized("ResolutionLabel"), imageGroup);
    resolution = new ResolutionComboBox(imageGroup);
    resolution->setObjectName("resolution");
    resolutionDpiLabel = new QLabel(Localized("ResolutionDpiLabel"), imageGroup);
    qualityCaption = new QLabel(imageGroup);
    qualityCaption->setObjectName("qualityCaption");
    quality = new QSlider(Qt::Horizontal, imageGroup);
    quality->setObjectName("quality");
    // The slider works in thousandths: the core keeps the quality as a fraction from 0.0 to 1.0,
    // and the handlers scale by 1000 each way.
    quality->setRange(0, 1000);
    qualityLeast = new QLabel(Localized("LeastQualityLabel"), imageGroup);
    qualityMedium = new QLabel(Localized("MediumQualityLabel"), imageGroup);
    qualityLossless = new QLabel(Localized("LosslessQualityLabel"), imageGroup);
    separateFolder = new QCheckBox(Localized("SeparateFolderLabel"), imageGroup);
    separateFolder->setObjectName("separateFolder");
    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(new QLabel(Localized("ImageFormatLabel"), imageGroup));
    formatRow->addWidget(imageFormat);
    formatRow->addWidget(resolutionLabel);
    formatRow->addWidget(resolution);
    formatRow->addWidget(resolutionDpiLabel);
    formatRow->addStretch();
    image->addLayout(formatRow, 0, 0, 1, 3);
    image->addWidget(qualityCaption, 1, 0, 1, 3);
    image->addWidget(quality, 2, 0, 1, 3);
    image->addWidget(qualityLeast, 3, 0, Qt::AlignLeft);
    image->addWidget(qualityMedium, 3, 1, Qt::AlignHCenter);
    image->addWidget(qualityLossless, 3, 2, Qt::AlignRight);
    image->addWidget(separateFolder, 4, 0, 1, 3);
    layout->addWidget(imageGroup, row++, 0, 1, 2);

    // Convert to Text.
    textGroup = new QWidget(this);
    textGroup->setObjectName("textOptions");
    auto* text = new QHBoxLayout(textGroup);
    text->setContentsMargins(0, 0, 0, 0);
    textType = new QComboBox(textGroup);
    textType->setObjectName("textType");
    text->addWidget(new QLabel(Localized("TextTypeLabel"), textGroup));
    text->addWidget(textType);
    text->addStretch();
    layout->addWidget(textGroup, row++, 0, 1, 2);

    // Visibility is set once here for the dialog's life; SyncFromCore never changes these three
    // groups.
    pdfGroup->setVisible(command == CommandKind::SaveAsPDF);
    imageGroup->setVisible(command == CommandKind::ConvertAsImages || command == CommandKind::ExtractImages);
    textGroup->setVisible(command == CommandKind::ConvertToText);

    // Reads the tag that SyncPopUp stored as item data, not the row, because hidden items make row
    // numbers differ from tags.
    auto selected = [](QComboBox* combo) { return combo->currentData().toInt(); };
    // activated fires only on a user's choice. The page range type can enable or disable the start
    // and end fields, so the widgets are resynced before deciding whether focus can move into the
    // start field.
    connect(pageRangeType, &QComboBox::activated, this, [this, selected] {
        m_Core.options.pageRangeTypePopUpButtonOutlet.SelectTag(selected(pageRangeType));
        m_Core.SetPageTypeOption();
        SyncFromCore();
        if (pageStart->isEnabled())
            pageStart->setFocus();
    });
    // textEdited is raised only by typing, never by setText, so SyncFromCore writing the core's
    // text back does not loop into this handler. The core's rule may rewrite this field or the
    // other one, and the resync shows that.
    connect(pageStart, &QLineEdit::textEdited, this, [this](const QString& value) {
        m_Core.options.pageRangeStartTextFieldOutlet.text = Utf8(value);
        m_Core.controlTextDidChange(PageField::Start);
        SyncFromCore();
    });
    connect(pageEnd, &QLineEdit::textEdited, this, [this](const QString& value) {
        m_Core.options.pageRangeEndTextFieldOutlet.text = Utf8(value);
        m_Core.controlTextDidChange(PageField::End);
        SyncFromCore();
    });
    // Each arrow moves its field's stepper by one; a held button repeats.
    connect(pageStartUp, &QToolButton::clicked, this, [this] { Step(PageField::Start, 1); });
    connect(pageStartDown, &QToolButton::clicked, this, [this] { Step(PageField::Start, -1); });
    connect(pageEndUp, &QToolButton::clicked, this, [this] { Step(PageField::End, 1); });
    connect(pageEndDown, &QToolButton::clicked, this, [this] { Step(PageField::End, -1); });
    connect(pdfCompression, &QComboBox::activated, this, [this, selected] {
        m_Core.options.compressionTypeForPDFPopUpOutlet.SelectTag(selected(pdfCompression));
        m_Core.ChangeInPDFCompressionType();
        SyncFromCore();
    });
    // The PDF quality and text type choices are only stored: no core rule is called and no resync
    // follows.
    connect(pdfQuality, &QComboBox::activated, this,
        [this, selected] { m_Core.options.compressionQualityForPDFPopUpOutlet.SelectTag(selected(pdfQuality)); });
    connect(imageFormat, &QComboBox::activated, this, [this, selected] {
        m_Core.options.destinationImageTypePopUpOutlet.SelectTag(selected(imageFormat));
        m_Core.SetImageTypeSecondaryOption();
        SyncFromCore();
    });
    // editTextChanged fires on each keystroke and on picking a listed value; the text is stored as
    // typed, with no rule and no resync, so the box keeps what the user is typing.
    connect(resolution, &QComboBox::editTextChanged, this,
        [this](const QString& value) { m_Core.options.imageResolutionPopUpOutlet.text = Utf8(value); });
    // valueChanged also fires on a programmatic setValue, which is why SyncFromCore blocks the
    // slider's signals. A slider at 750 stores 0.75 before the core's rule runs.
    connect(quality, &QSlider::valueChanged, this, [this](int value) {
        m_Core.options.imageCompressionQuaitySliderOutlet.value = value / 1000.0;
        m_Core.ImageQualitySliderAction();
        SyncFromCore();
    });
    connect(separateFolder, &QCheckBox::toggled, this,
        [this](bool on) { m_Core.options.createSeparateFolderForEachFileButtonOutlet.state = on; });
    connect(textType, &QComboBox::activated, this,
        [this, selected] { m_Core.options.destinationTextTypePopUpOutlet.SelectTag(selected(textType)); });
    // Fills every widget from the core's current state before the dialog first shows.
    SyncFromCore();
}

// The stepper's value moves first, then the core's StepperControlDidChange carries it into the
// field; the resync shows the field's new text and any change in enabling.
void OptionsAccessory::Step(PageField field, int delta)
{
    OptionState& o = m_Core.options;
    StepperControl& stepper = field == PageField::Start ? o.pageRangeStartStepperOutlet : o.pageRangeEndStepperOutlet;
    stepper.SetValue(stepper.value + delta);
    m_Core.StepperControlDidChange(field);
    SyncFromCore();
}

// Writes the whole OptionState into the widgets, whichever control changed, so the handlers need
// not know what else a rule touched.
void OptionsAccessory::SyncFromCore()
{
    const OptionState& o = m_Core.options;
    SyncPopUp(pageRangeType, o.pageRangeTypePopUpButtonOutlet);
    {
        // Both fields are blocked while their text is replaced, so no change signal from the
        // write-back reaches a handler.
        const QSignalBlocker b1(pageStart), b2(pageEnd);
        SetText(pageStart, o.pageRangeStartTextFieldOutlet.text);
        SetText(pageEnd, o.pageRangeEndTextFieldOutlet.text);
    }
    pageStart->setEnabled(o.pageRangeStartTextFieldOutlet.enabled);
    pageEnd->setEnabled(o.pageRangeEndTextFieldOutlet.enabled);
    // Both arrows of a field share its stepper's enabled flag.
    for (QToolButton* button : {pageStartUp, pageStartDown})
        button->setEnabled(o.pageRangeStartStepperOutlet.enabled);
    for (QToolButton* button : {pageEndUp, pageEndDown})
        button->setEnabled(o.pageRangeEndStepperOutlet.enabled);
    SetLabel(pageTo, o.pageToStaticTextOutlet);

    SyncPopUp(pdfCompression, o.compressionTypeForPDFPopUpOutlet);
    SyncPopUp(pdfQuality, o.compressionQualityForPDFPopUpOutlet);
    SetLabel(pdfQualityLabel, o.compressionQualityForPDFEditFieldOutlet);

    SyncPopUp(imageFormat, o.destinationImageTypePopUpOutlet);
    {
        const QSignalBlocker blocker(resolution);
        // Compared first for the same cursor reason as SetText: the resolution box is editable and
        // is resynced after changes made elsewhere.
        if (resolution->currentText() != Text(o.imageResolutionPopUpOutlet.text))
            resolution->setEditText(Text(o.imageResolutionPopUpOutlet.text));
    }
    resolution->setEnabled(o.imageResolutionPopUpOutlet.enabled);
    resolution->setVisible(o.imageResolutionPopUpOutlet.shown);
    SetLabel(resolutionLabel, o.resolutionStaticText);
    SetLabel(resolutionDpiLabel, o.resolutionDpiStaticText);
    {
        const QSignalBlocker blocker(quality);
        const double value = o.imageCompressionQuaitySliderOutlet.value;
        // Scales the fraction to the slider's thousandths with rounding, so 0.7504 becomes 750. A
        // NaN or infinite value puts the slider at 0 instead of converting an undefined result;
        // anything else outside 0.0 to 1.0 is clamped by the slider's 0 to 1000 range.
        quality->setValue(std::isfinite(value) ? static_cast<int>(std::lround(value * 1000)) : 0);
    }
    quality->setEnabled(o.imageCompressionQuaitySliderOutlet.enabled);
    // The caption is the one label whose text comes from the core, so its text is set as well as
    // its flags.
    qualityCaption->setText(Text(o.imageCompressionQuaityLabelOutlet.text));
    SetLabel(qualityCaption, o.imageCompressionQuaityLabelOutlet);
    SetLabel(qualityLeast, o.imageCompressionLeastQuaityEditFieldOutlet);
    SetLabel(qualityMedium, o.imageCompressionMediumQuaityEditFieldOutlet);
    SetLabel(qualityLossless, o.imageCompressionLosseessQuaityEditFieldOutlet);
    {
        // Blocked because setChecked raises toggled, which would write the same state back into
        // the core.
        const QSignalBlocker blocker(separateFolder);
        separateFolder->setChecked(o.createSeparateFolderForEachFileButtonOutlet.state);
    }
    separateFolder->setEnabled(o.createSeparateFolderForEachFileButtonOutlet.enabled);

    SyncPopUp(textType, o.destinationTextTypePopUpOutlet);
}

// The dialog and its accessory hold references to the core, which has to outlive them.
DestinationDialog::DestinationDialog(AppDelegate& core, CommandKind command, QWidget* parent)
    : QFileDialog(parent), m_Core(core), m_Command(command), m_Accessory(nullptr)
{
    setObjectName("DestinationDialog");
    // The dialog deletes itself once closed, so no caller may use its pointer after it has
    // finished.
    setAttribute(Qt::WA_DeleteOnClose);
    // The accessory is placed through the dialog's own layout, which the cast below requires to be
    // a QGridLayout; without one, the options are created but never shown.
    setOption(QFileDialog::DontUseNativeDialog);
    // Directory mode with ShowDirsOnly makes this a folder chooser, so selectedFiles holds the
    // chosen folder.
    setOption(QFileDialog::ShowDirsOnly);
    setFileMode(QFileDialog::Directory);
    setAcceptMode(QFileDialog::AcceptOpen);
    const QString title = Text(CommandPanelFor(command).title);
    setWindowTitle(title);
    // The accept button carries the command's title instead of the default label.
    setLabelText(QFileDialog::Accept, title);
    setWindowModality(Qt::WindowModal);
    m_Accessory = new OptionsAccessory(core, command, this);
    // Adds the accessory as a full-width row below the dialog's existing rows.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(m_Accessory, grid->rowCount(), 0, 1, grid->columnCount());
    // finished is emitted on accept and on any other close, so the core hears of the panel's end
    // whichever way it closes.
    connect(this, &QDialog::finished, this, [this](int result) {
        const QStringList chosen = selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty()) {
            // QFile::encodeName gives the path in the file system's local encoding, and the core
            // receives those bytes unchanged.
            const QByteArray path = QFile::encodeName(chosen.front());
            m_Core.CommandPanelDidEnd(true, std::string(path.constData(), static_cast<size_t>(path.size())));
        } else {
            // A rejected dialog, or an accept with nothing chosen, ends the panel as cancelled
            // with an empty path.
            m_Core.CommandPanelDidEnd(false, {});
        }
    });
}
