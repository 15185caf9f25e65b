#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
struct ProgressModel;

// The progress sheet of a run: window-modal on the main window, a document bar and a page bar, each with its
// line, drawn from the core's ProgressModel. Cancel, Esc and the window's close button all cancel the run
// (the sheet stays until the run ends it).
class ProgressSheet : public QDialog {
    Q_OBJECT
public:
    explicit ProgressSheet(QWidget* parent, std::function<void()> cancelConversion);

    void Update(const ProgressModel& model);
    // Shown for a run; closed at its end.
    void Begin();
    void End();

    QProgressBar* documentBar() const { return m_DocumentBar; }
    QProgressBar* pageBar() const { return m_PageBar; }
    QLabel* documentLine() const { return m_DocumentLine; }
    QLabel* pageLine() const { return m_PageLine; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> m_Cancel;
    QProgressBar* m_DocumentBar;
    QProgressBar* m_PageBar;
    QLabel* m_DocumentLine;
    QLabel* m_PageLine;
    QPushButton* m_CancelButton;
    bool m_Ending = false;
};
