#pragma once

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

class QMessageBox;
class QWidget;

// One question shown as a window-modal message box (the platform's sheet) and the button that answered it:
// 1 the default button, 0 the alternate, -1 the other; -1 before the question, 2147483647 while it is up.
// The box's window title is the alert's title too, so that tools outside the program find it by name.
// Lives on the main thread; `wait` lets another thread block until the answer is in.
class CustomAlert : public QObject {
    Q_OBJECT
public:
    static constexpr int kUnanswered = 2147483647;

    CustomAlert();
    // An empty title or message stays empty; a missing button title means no such button.
    CustomAlert(const std::string& title, const std::string& message, std::optional<std::string> defaultButton,
        std::optional<std::string> alterButton, std::optional<std::string> otherButton);
    ~CustomAlert() override;

    // The sheet form: a window-modal box on `window`, else on the application's active window; returns when
    // a button has answered (a nested event loop runs meanwhile).
    void showModalSheet();
    // The same with `view` placed in the box's layout above the buttons; only when a message is set.
    void showModalSheetUsingAlert();
    // An application-modal box.
    void showModalAlert();
    // Blocks the calling thread until the box has been answered. Refused (returns at once) on the main thread,
    // which has to run the box.
    void wait();
    // The box's end: stores the answer and wakes `wait`.
    void monitorAlertDidEnd(QMessageBox* alert, int returnCode, void* contextInfo);

    // Answers every box that is up with its default button (1), as when the application is closing.
    static void AnswerOpenAlertsWithDefault();

    std::string title;
    std::string message;
    std::optional<std::string> defaultButton;
    std::optional<std::string> alterButton;
    std::optional<std::string> otherButton;
    unsigned alertStyle = 0; // 0 plain and 1 informational (information icon), 2 critical (warning icon)
    QPointer<QWidget> window;
    QPointer<QWidget> view;
    int responseCode = -1;

private:
    void Run(Qt::WindowModality modality, bool withView);

    QPointer<QMessageBox> alert;
    std::mutex condLock;
    std::condition_variable m_Ended;
    bool m_HasEnded = false;
};

// Asks a question on the main thread and returns the answer (1, 0 or -1). From another thread the call is
// handed to the main thread and the caller waits; the main thread keeps handling events meanwhile.
int ShowCustomAlertSheet(const std::string& title, const std::string& message,
    const std::optional<std::string>& defaultButton, const std::optional<std::string>& alterButton,
    const std::optional<std::string>& otherButton, QWidget* window);
// The same with an accessory view in the box.
int ShowCustomAlertWithAccessoryView(const std::string& title, const std::string& message,
    const std::optional<std::string>& defaultButton, const std::optional<std::string>& alterButton,
    const std::optional<std::string>& otherButton, QWidget* window, QWidget* view);
