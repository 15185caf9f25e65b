#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

// The overlay shown over the document list while documents are added or dragged out: a radial darkening from
// a clear centre (black, alpha 0) to black at alpha 0.75 at distance max(width, height), an indeterminate
// progress bar as spinner and a message line. Follows its parent's size.
class ProgressHUDView : public QWidget {
    Q_OBJECT
public:
    explicit ProgressHUDView(QWidget* parent);

    void StartAddSpinning();
    void StopAddSpinning();
    void SetMessageString(const QString& message);
    void removeMessageString();

    QProgressBar* spinProgressIndicator() const { return m_Spinner; }
    QLabel* messageTextField() const { return m_Message; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QProgressBar* m_Spinner;
    QLabel* m_Message;
};
