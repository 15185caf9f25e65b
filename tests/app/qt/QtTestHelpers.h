#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

// The message box that is up, if any.
inline QMessageBox* VisibleMessageBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Once a message box is up, runs `act` on it (from the event loop the box's exec() runs). The watch ends after
// that; a test that expects no box deletes the returned watch itself.
inline QTimer* WhenMessageBoxShows(std::function<void(QMessageBox*)> act)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QMessageBox* box = VisibleMessageBox()) {
            timer->stop();
            timer->deleteLater();
            act(box);
        }
    });
    timer->start();
    return timer;
}

// The button of `box` whose text is `text`.
inline QAbstractButton* ButtonWithText(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}
