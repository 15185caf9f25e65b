/*
 * Shows a run's progress as two bars, each with a text line, refreshed from a ProgressModel by
 * Update. Begin clears m_Ending and opens the dialog; End sets it and closes with Accepted. Until
 * End is called, the Cancel button, Esc (both through reject) and the window's close button
 * (closeEvent) leave the sheet open and only call the cancel callback, so the run itself must call
 * End for the sheet to go.
 */
#include "ProgressSheet.h"

#include "core/ProgressModel.h"

#include "LocalizedString.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Gives a whole bar unit: NaN and infinities give 0, negatives clamp to 0 and values past INT_MAX
// to INT_MAX, so the cast cannot overflow; the rest round half away from zero, so 2.5 gives 3.
int BarUnits(double value)
{
    if (!std::isfinite(value))
        return 0;
    return static_cast<int>(std::lround(std::clamp(value, 0.0, static_cast<double>(INT_MAX))));
}

void SetBar(QProgressBar* bar, double value, double maximum)
{
    bar->setRange(0, BarUnits(maximum));
    // A value past the maximum is capped, so 7 of 5 shows a full bar; a maximum of 0 gives the
    // range 0..0, which QProgressBar draws as a busy indicator.
    bar->setValue(std::min(BarUnits(value), bar->maximum()));
}

} // namespace

ProgressSheet::ProgressSheet(QWidget* parent, std::function<void()> cancelConversion)
    : QDialog(parent),
      m_Cancel(std::move(cancelConversion)),
      m_DocumentBar(new QProgressBar(this)),
      m_PageBar(new QProgressBar(this)),
      m_DocumentLine(new QLabel(this)),
      m_PageLine(new QLabel(this)),
      m_CancelButton(new QPushButton(QString::fromStdString(LocalizedString("CancelTitle")), this))
{
    setObjectName("ProgressSheet");
    setWindowTitle(QString::fromStdString(LocalizedString("ProgressSheetTitle")));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(420);
    // Plain text, so a model line containing < or & shows as written rather than as rich text.
    m_DocumentLine->setTextFormat(Qt::PlainText);
    m_PageLine->setTextFormat(Qt::PlainText);
    m_DocumentBar->setTextVisible(false);
    m_PageBar->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_DocumentLine);
    layout->addWidget(m_DocumentBar);
    layout->addWidget(m_PageLine);
    layout->addWidget(m_PageBar);
    layout->addWidget(m_CancelButton, 0, Qt::AlignRight);
    // Cancel goes through reject, the same path as Esc, so it also only cancels the run until End.
    connect(m_CancelButton, &QPushButton::clicked, this, &ProgressSheet::reject);
}

void ProgressSheet::Update(const ProgressModel& model)
{
    SetBar(m_DocumentBar, model.documentBarValue, model.documentBarMaximum);
    SetBar(m_PageBar, model.pageBarValue, model.pageBarMaximum);
    m_DocumentLine->setText(QString::fromStdString(model.documentLine));
    m_PageLine->setText(QString::fromStdString(model.pageLine));
}

void ProgressSheet::Begin()
{
    m_Ending = false;
    open();
}

void ProgressSheet::End()
{
    m_Ending = true;
    // m_Ending is set first so that reject and closeEvent pass through to QDialog from here on.
    done(QDialog::Accepted);
}

void ProgressSheet::reject()
{
    if (m_Ending) {
        QDialog::reject();
        return;
    }
    // The sheet stays open; with an empty callback, Cancel does nothing at all.
    if (m_Cancel)
        m_Cancel();
}

void ProgressSheet::closeEvent(QCloseEvent* event)
{
    if (m_Ending) {
        QDialog::closeEvent(event);
        return;
    }
    // Ignoring the event keeps the window open.
    event->ignore();
    if (m_Cancel)
        m_Cancel();
}
