/*
 * Shows a QMessageBox with up to three buttons and turns the clicked button into an integer
 * answer. Run builds and runs the box modally, then hands the answer to monitorAlertDidEnd, which
 * stores it under condLock and wakes wait(). The free functions let any thread ask: they run the
 * alert on the main thread, block until it closes and return responseCode. OpenBoxes tracks open
 * boxes so that AnswerOpenAlertsWithDefault can close them all.
 */
#include "CustomAlert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QThread>

#include <set>

namespace {

// The boxes that are up, so that closing the application can answer them.
std::set<QMessageBox*>& OpenBoxes()
{
    static std::set<QMessageBox*> boxes;
    return boxes;
}

QString Text(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool OnMainThread()
{
    return QThread::currentThread() == qApp->thread();
}

// Runs `call` on the main thread and waits for it.
template <typename Call>
void OnMainThreadAndWait(Call call)
{
    // On a worker thread the call is queued to the main thread and the caller blocks until it
    // finishes. Calling it this way from the main thread would deadlock, which is why that case
    // runs directly.
    if (OnMainThread())
        call();
    else
        QMetaObject::invokeMethod(qApp, call, Qt::BlockingQueuedConnection);
}

} // namespace

CustomAlert::CustomAlert() = default;

CustomAlert::CustomAlert(const std::string& title_, const std::string& message_,
    std::optional<std::string> defaultButton_, std::optional<std::string> alterButton_,
    std::optional<std::string> otherButton_)
    : title(title_),
      message(message_),
      defaultButton(std::move(defaultButton_)),
      alterButton(std::move(alterButton_)),
      otherButton(std::move(otherButton_))
{}

CustomAlert::~CustomAlert()
{
    delete alert.data();
}

void CustomAlert::showModalSheet()
{
    Run(Qt::WindowModal, false);
}

void CustomAlert::showModalSheetUsingAlert()
{
    if (message.empty())
        return;
    Run(Qt::WindowModal, true);
}

void CustomAlert::showModalAlert()
{
    Run(Qt::ApplicationModal, false);
}

void CustomAlert::Run(Qt::WindowModality modality, bool withView)
{
    // A sheet attaches to the given window, or to the active window when none is set. An
    // application-modal alert has no parent.
    QWidget* parent = modality == Qt::WindowModal ? window.data() : nullptr;
    if (modality == Qt::WindowModal && !parent)
        parent = QApplication::activeWindow();
    {
        std::lock_guard<std::mutex> lock(condLock);
        m_HasEnded = false;
    }
    // A box left from an earlier Run on the same object is deleted before a new one takes its
    // place.
    delete alert.data();
    auto* box = new QMessageBox(parent);
    alert = box;
    box->setWindowModality(modality);
    box->setWindowTitle(Text(title));
    box->setText(Text(title));
    if (!message.empty())
        box->setInformativeText(Text(message));
    // Styles 0 (plain) and 1 (informational) inform; style 2 (critical) warns.
    box->setIcon(alertStyle == 2 ? QMessageBox::Warning : QMessageBox::Information);
    QPushButton* defaultPush = defaultButton ? box->addButton(Text(*defaultButton), QMessageBox::AcceptRole) : nullptr;
    QPushButton* alterPush = alterButton ? box->addButton(Text(*alterButton), QMessageBox::RejectRole) : nullptr;
    QPushButton* otherPush = otherButton ? box->addButton(Text(*otherButton), QMessageBox::ActionRole) : nullptr;
    if (defaultPush)
        box->setDefaultButton(defaultPush);
    if (alterPush)
        box->setEscapeButton(alterPush);
#ifdef VELLUMAX_TEST_HOOKS
    // A test hook: Ctrl+C copies the alert's text (its title and informative text) to the clipboard, where the
    // window's end-to-end tests read it. A build without tests has no such key.
    auto* copy = new QShortcut(QKeySequence::Copy, box);
    QObject::connect(copy, &QShortcut::activated, box, [box] {
        QString text = box->text();
        if (!box->informativeText().isEmpty())
            text += QStringLiteral("\n\n") + box->informativeText();
        QGuiApplication::clipboard()->setText(text);
    });
#endif
    if (withView && view) {
        if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
            grid->addWidget(view, grid->rowCount(), 0, 1, grid->columnCount());
    }
    // The answer reads as kUnanswered while the box is up; monitorAlertDidEnd replaces it.
    responseCode = kUnanswered;
    OpenBoxes().insert(box);
    box->exec();
    OpenBoxes().erase(box);
    QAbstractButton* clicked = box->clickedButton();
    // Default answers 1, alternate answers 0, and the other button stays -1. A box closed without
    // a click answers 1 when default is its only button, 0 when it has an alternate, otherwise -1.
    int code = -1;
    if (clicked && clicked == defaultPush)
        code = 1;
    else if (clicked && clicked == alterPush)
        code = 0;
    else if (!clicked && !alterPush && !otherPush)
        code = 1; // a box with one button that was closed answered with it
    else if (!clicked && alterPush)
        code = 0; // closed without a button: the escape answer
    // The accessory view is detached before the box is deleted so that it is not deleted along
    // with the box.
    if (withView && view)
        view->setParent(nullptr);
    monitorAlertDidEnd(box, code, nullptr);
}

void CustomAlert::monitorAlertDidEnd(QMessageBox*, int returnCode, void*)
{
    std::lock_guard<std::mutex> lock(condLock);
    responseCode = returnCode;
    m_HasEnded = true;
    m_Ended.notify_all();
}

void CustomAlert::wait()
{
    // On the main thread the box has already finished inside exec, so there is nothing to wait
    // for.
    if (OnMainThread())
        return;
    std::unique_lock<std::mutex> lock(condLock);
    m_Ended.wait(lock, [this] { return m_HasEnded; });
}

void CustomAlert::AnswerOpenAlertsWithDefault()
{
    // The loop runs over a copy, because each Run removes its box from the set when its exec
    // returns.
    const std::set<QMessageBox*> boxes = OpenBoxes();
    for (QMessageBox* box : boxes) {
        if (QAbstractButton* button = box->defaultButton())
            button->click();
        else
            box->reject();
    }
}

namespace {

int AskOnMainThread(const std::string& title, const std::string& message,
    const std::optional<std::string>& defaultButton, const std::optional<std::string>& alterButton,
    const std::optional<std::string>& otherButton, QWidget* window, QWidget* view, bool alertObjectForm)
{
    // QPointer turns a window or view deleted before the queued call runs into null rather than a
    // dangling pointer.
    QPointer<QWidget> guardedWindow(window);
    QPointer<QWidget> guardedView(view);
    int answer = -1;
    OnMainThreadAndWait([&] {
        // The alert lives only inside the main-thread call, and its destructor deletes the box
        // before the answer is returned.
        CustomAlert alert(title, message, defaultButton, alterButton, otherButton);
        alert.window = guardedWindow;
        alert.view = guardedView;
        if (alertObjectForm)
            alert.showModalSheetUsingAlert();
        else
            alert.showModalSheet();
        answer = alert.responseCode;
    });
    return answer;
}

} // namespace

int ShowCustomAlertSheet(const std::string& title, const std::string& message,
    const std::optional<std::string>& defaultButton, const std::optional<std::string>& alterButton,
    const std::optional<std::string>& otherButton, QWidget* window)
{
    return AskOnMainThread(title, message, defaultButton, alterButton, otherButton, window, nullptr, false);
}

int ShowCustomAlertWithAccessoryView(const std::string& title, const std::string& message,
    const std::optional<std::string>& defaultButton, const std::optional<std::string>& alterButton,
    const std::optional<std::string>& otherButton, QWidget* window, QWidget* view)
{
    return AskOnMainThread(title, message, defaultButton, alterButton, otherButton, window, view, true);
}
