/*
 * Test double for the application view. It records each callback as a text event under one mutex,
 * so tests on other threads can read what the code under test asked of the view. Progress models
 * are stored apart from the events, and alert answers are scripted in advance and used up in
 * order.
 */
#include "RecordingAppView.h"

void RecordingAppView::Log(std::string event)
{
    // All event writes pass through here under the mutex.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Events.push_back(std::move(event));
}

void RecordingAppView::RowsInserted(long row, long count)
{
    Log("RowsInserted " + std::to_string(row) + " " + std::to_string(count));
}

void RecordingAppView::SelectRows(long row, long count)
{
    Log("SelectRows " + std::to_string(row) + " " + std::to_string(count));
}

void RecordingAppView::BeginProgressSheet(long steps, bool dragOut)
{
    Log("BeginProgressSheet " + std::to_string(steps) + (dragOut ? " dragOut" : ""));
}

void RecordingAppView::ProgressChanged(const ProgressModel& model)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Progress.push_back(model);
}

int RecordingAppView::ShowCustomAlertSheet(const std::string& title, const std::string& message,
    const std::string& defaultButton, const std::string& alternateButton, const std::string& otherButton)
{
    // Logs before taking the lock, because Log takes the same mutex itself.
    Log("Alert " + title + "|" + message + "|" + defaultButton + "|" + alternateButton + "|" + otherButton);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // With no scripted answers left, every alert returns 1.
    if (m_Answers.empty()) {
        return 1;
    }
    const int answer = m_Answers.front();
    m_Answers.pop_front();
    return answer;
}

void RecordingAppView::DragOutReady(int status, const std::vector<std::filesystem::path>& files)
{
    {
        // The fields are set under the lock and logged after it is released, because Log locks the
        // mutex itself.
        std::lock_guard<std::mutex> lock(m_Mutex);
        dragOutStatus = status;
        dragOutFiles = files;
    }
    Log("DragOutReady " + std::to_string(status) + " " + std::to_string(files.size()));
}

std::vector<std::string> RecordingAppView::events() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Events;
}

std::vector<std::string> RecordingAppView::EventsStartingWith(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::string> found;
    for (const std::string& event : m_Events) {
        // rfind from position 0 matches only when the event starts with the prefix.
        if (event.rfind(prefix, 0) == 0) {
            found.push_back(event);
        }
    }
    return found;
}

bool RecordingAppView::Has(const std::string& event) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const std::string& e : m_Events) {
        if (e == event) {
            return true;
        }
    }
    return false;
}

void RecordingAppView::Clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Clear leaves the scripted answers and the drag-out fields untouched.
    m_Events.clear();
    m_Progress.clear();
}

std::vector<ProgressModel> RecordingAppView::progress() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Progress;
}

void RecordingAppView::ScriptAnswers(std::deque<int> answers)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Replaces any answers not yet used.
    m_Answers = std::move(answers);
}
