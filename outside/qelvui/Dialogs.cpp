/*
 * Answers dialogs and monitor queries from scripted data instead of showing anything. Tests queue
 * answers first; each box is recorded, then takes the oldest answer of its kind or falls back to a
 * default. Dialog state and monitor state are process-wide, each behind its own mutex, so answers
 * left over reach later callers until they are reset.
 */
#include "outside/qelvui/Dialogs.h"

#include <deque>
#include <mutex>

namespace qelvui::dialogs {
namespace {
std::mutex g_lock;
// An entry without a value stands for a cancelled box, while an empty string is a real answer.
std::deque<std::optional<std::u16string>> g_inputs;
std::deque<int32_t> g_buttons;
std::vector<test::ShownBox> g_shown;
}  // namespace

bool SimpleInputBox(ui::UI_Node*, const std::u16string& title, const std::u16string& label, std::u16string& text) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Recorded before the answer is applied, so the entry keeps the text the box opened with.
    g_shown.push_back({"input", title, label, text});
    if (g_inputs.empty()) return false;
    std::optional<std::u16string> answer = g_inputs.front();
    g_inputs.pop_front();
    // The cancelling entry has already been removed, and the caller's text stays untouched.
    if (!answer) return false;
    text = *answer;
    return true;
}

void SimpleErrorMessageBox(ui::UI_Node*, const std::u16string& title, const std::u16string& message) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_shown.push_back({"error", title, message, {}});
}

int32_t messagebox::Messagebox(ui::UI_Node*, const std::u16string& title, const std::u16string& text, int32_t,
                               int32_t defaultButton) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_shown.push_back({"message", title, text, {}});
    if (g_buttons.empty()) return defaultButton;
    const int32_t b = g_buttons.front();
    g_buttons.pop_front();
    return b;
}

void test::QueueInputAnswer(std::optional<std::u16string> answer) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_inputs.push_back(std::move(answer));
}
void test::QueueMessageboxAnswer(int32_t button) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_buttons.push_back(button);
}
std::vector<test::ShownBox> test::ShownBoxes() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_shown;
}
void test::Reset() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_inputs.clear(), g_buttons.clear(), g_shown.clear();
}

}  // namespace qelvui::dialogs

namespace qelvui::utility {
namespace {
std::mutex g_monitorLock;
// A monitor without a rectangle still counts, but asking for its rectangle fails.
std::vector<std::optional<ui::RectF>> g_monitors{ui::RectF{0, 0, 1920, 1080}};
std::vector<int32_t> g_asked;
}  // namespace

int32_t OS_MonitorInfo::GetMonitorCount() {
    std::lock_guard<std::mutex> lock(g_monitorLock);
    return int32_t(g_monitors.size());
}
bool OS_MonitorInfo::GetMonitorRect(int32_t index, ui::RectF& rect) {
    std::lock_guard<std::mutex> lock(g_monitorLock);
    // Noted before the checks, so failed and out-of-range requests are listed too.
    g_asked.push_back(index);
    if (index < 0 || index >= int32_t(g_monitors.size()) || !g_monitors[size_t(index)]) return false;
    rect = *g_monitors[size_t(index)];
    return true;
}
void OS_MonitorInfo::SetMonitors(std::vector<std::optional<ui::RectF>> monitors) {
    std::lock_guard<std::mutex> lock(g_monitorLock);
    g_monitors = std::move(monitors);
    // Starts the record afresh, so AskedRects covers only requests made under the new layout.
    g_asked.clear();
}
std::vector<int32_t> OS_MonitorInfo::AskedRects() {
    std::lock_guard<std::mutex> lock(g_monitorLock);
    return g_asked;
}

}  // namespace qelvui::utility
