/*
 * Draws a translucent overlay over its parent widget. It shows either an indeterminate bar above a
 * message (while files are being added) or the message alone (during a drag-out run). An event
 * filter on the parent keeps the overlay the same size as the parent. paintEvent shades from clear
 * at the centre to dark at the edges.
 */
#include "ProgressHUDView.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>

ProgressHUDView::ProgressHUDView(QWidget* parent)
    : QWidget(parent), m_Spinner(new QProgressBar(this)), m_Message(new QLabel(this))
{
    setObjectName("ProgressHUDView");
    // There is no system background, so only the translucent gradient drawn in paintEvent shows.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    m_Spinner->setRange(0, 0); // indeterminate
    m_Spinner->setTextVisible(false);
    m_Spinner->setMaximumWidth(160);
    m_Message->setAlignment(Qt::AlignCenter);
    m_Message->setWordWrap(true);
    m_Message->setStyleSheet("color: white;");
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(m_Spinner, 0, Qt::AlignHCenter);
    layout->addWidget(m_Message);
    layout->addStretch();
    // init: message and spinner hidden, redrawn.
    m_Message->hide();
    m_Spinner->hide();
    // The overlay follows the parent's size only when it was given a parent.
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
    update();
}

void ProgressHUDView::StartAddSpinning()
{
    m_Spinner->show();
    m_Message->show();
    show();
    raise();
    update();
}

void ProgressHUDView::StopAddSpinning()
{
    hide();
    update();
    m_Spinner->hide();
}

void ProgressHUDView::SetMessageString(const QString& message)
{
    // Message mode hides the bar and keeps only the text.
    m_Spinner->hide();
    m_Message->setText(message);
    m_Message->show();
    show();
    raise();
    update();
}

void ProgressHUDView::removeMessageString()
{
    hide();
    update();
    m_Message->hide();
}

void ProgressHUDView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPointF centre(width() / 2.0, height() / 2.0);
    // The radius is the larger side. For 400×300 the radius is 400 and the corners lie 250 away,
    // so they reach only about 62% of the way to the 75% black.
    const float radius = static_cast<float>(std::max(width(), height()));
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0, QColor(0, 0, 0, 0));
    gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.75f));
    gradient.setSpread(QGradient::PadSpread);
    painter.fillRect(rect(), gradient);
}

bool ProgressHUDView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The event is always passed on, so the parent still gets its resize.
    return QWidget::eventFilter(watched, event);
}
