#pragma once

#include "core/AppDelegate.h"
#include "core/OptionState.h"

#include <QFileDialog>
#include <QWidget>

class AppDelegate;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;
class ResolutionComboBox;

// The option controls of a command's destination panel, mirrored from the core's OptionState: every change
// by the user goes to the core's rule for that control, and the core's state is then written back into the
// widgets (with their signals blocked). Which groups show depends on the command: the page range always, PDF
// compression for "Save As PDF", the image options for "Convert As Images" and "Extract Images", the text
// encoding for "Convert to Text".
class OptionsAccessory : public QWidget {
    Q_OBJECT
public:
    OptionsAccessory(AppDelegate& core, CommandKind command, QWidget* parent = nullptr);

    // Writes the core's state into the widgets.
    void SyncFromCore();

    QComboBox* pageRangeType;
    QLineEdit* pageStart;
    QToolButton* pageStartUp;
    QToolButton* pageStartDown;
    QLabel* pageTo;
    QLineEdit* pageEnd;
    QToolButton* pageEndUp;
    QToolButton* pageEndDown;
    QWidget* pdfGroup;
    QComboBox* pdfCompression;
    QLabel* pdfQualityLabel;
    QComboBox* pdfQuality;
    QWidget* imageGroup;
    QComboBox* imageFormat;
    QLabel* resolutionLabel;
    ResolutionComboBox* resolution;
    QLabel* resolutionDpiLabel;
    QLabel* qualityCaption;
    QSlider* quality;
    QLabel* qualityLeast;
    QLabel* qualityMedium;
    QLabel* qualityLossless;
    QCheckBox* separateFolder;
    QWidget* textGroup;
    QComboBox* textType;

private:
    void Step(PageField field, int delta);

    AppDelegate& m_Core;
    CommandKind m_Command;
};

// The destination panel of a command: a folder chooser (not the desktop's own dialog, so that the options can
// sit in it) titled with the command's name, window-modal on the main window, with the command's options as a
// row of its own. Accepting hands the folder to the core's CommandPanelDidEnd; closing it otherwise tells the
// core the panel was cancelled.
class DestinationDialog : public QFileDialog {
    Q_OBJECT
public:
    DestinationDialog(AppDelegate& core, CommandKind command, QWidget* parent);
    OptionsAccessory* accessory() const { return m_Accessory; }
    CommandKind command() const { return m_Command; }

private:
    AppDelegate& m_Core;
    CommandKind m_Command;
    OptionsAccessory* m_Accessory;
};

// Fills `combo` with the shown items of `menu` (tag as item data) and selects its selected tag.
void SyncPopUp(QComboBox* combo, const PopUpControl& menu);
