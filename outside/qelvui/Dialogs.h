// Standard boxes and the monitor list. Headless: a box is answered by the test (answers queued in
// advance; with none queued an input box is cancelled and a message box takes its default), and
// every box shown is recorded. The monitors are the ones the test sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outside/qelvui/Node.h"

namespace qelvui::dialogs {

// True on OK; `text` comes in as the box's initial text and goes out as the typed one.
bool SimpleInputBox(ui::UI_Node* parent, const std::u16string& title, const std::u16string& label,
                    std::u16string& text);
void SimpleErrorMessageBox(ui::UI_Node* parent, const std::u16string& title, const std::u16string& message);

namespace messagebox {
inline constexpr int32_t kYes = 16, kNo = 64, kYesNo = 80;
// Returns the button chosen.
int32_t Messagebox(ui::UI_Node* parent, const std::u16string& title, const std::u16string& text, int32_t buttons,
                   int32_t defaultButton);
}  // namespace messagebox

namespace test {
struct ShownBox {
    std::string kind;  // "input", "error", "message"
    std::u16string title, text, initialText;
};
void QueueInputAnswer(std::optional<std::u16string> answer);  // nullopt: Cancel
void QueueMessageboxAnswer(int32_t button);
std::vector<ShownBox> ShownBoxes();
void Reset();
}  // namespace test

}  // namespace qelvui::dialogs

namespace qelvui::utility {

class OS_MonitorInfo {
public:
    static int32_t GetMonitorCount();
    // False when the monitor's rectangle is not available.
    static bool GetMonitorRect(int32_t index, ui::RectF& rect);

    // Tests: the monitors (nullopt: a monitor without a rectangle) and which were asked.
    static void SetMonitors(std::vector<std::optional<ui::RectF>> monitors);
    static std::vector<int32_t> AskedRects();
};

}  // namespace qelvui::utility
