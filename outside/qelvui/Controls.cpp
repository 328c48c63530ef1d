/*
 * Carries out the simulated user's actions on the controls and tells the listeners. An action
 * first checks that the control is enabled and its argument valid, then stores the new value and
 * only then notifies, so a handler that reads the control sees the new state. Number controls pass
 * each value through the virtual UserValue before storing it.
 */
#include "outside/qelvui/Controls.h"

#include <cmath>

namespace qelvui::controls {

void UI_Control::NotifyChanged() {
    const UI_ControlMessage message(this);
    // Adding to changed_ during the loop could move its storage, so the loop runs over a copy. A
    // listener added by a handler is first called at the next notification.
    auto listeners = changed_;  // a handler may add listeners
    for (auto& f : listeners)
        if (f && *f) (*f)(message);
}

void UI_Control::NotifyInteractive() {
    const UI_ControlMessage message(this);
    auto listeners = interactive_;
    for (auto& f : listeners)
        if (f && *f) (*f)(message);
}

int32_t UI_Popup::AddItem(const std::u16string& text) {
    items_.push_back({text, false});
    return int32_t(items_.size()) - 1;
}
void UI_Popup::DeleteAllItems() {
    items_.clear();
    value_ = 0;
}
void UI_Popup::DisableItem(int32_t index, bool disable) {
    if (index >= 0 && index < Size()) items_[size_t(index)].disabled = disable;
}
bool UI_Popup::IsItemDisabled(int32_t index) const {
    return index >= 0 && index < Size() && items_[size_t(index)].disabled;
}
int32_t UI_Popup::FindStringExact(const std::u16string& text) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].text == text) return int32_t(i);
    return -1;
}
std::u16string UI_Popup::GetValueString() const {
    return value_ >= 0 && value_ < Size() ? items_[size_t(value_)].text : std::u16string();
}
std::vector<std::u16string> UI_Popup::GetTextItems() const {
    std::vector<std::u16string> texts;
    for (const Item& i : items_) texts.push_back(i.text);
    return texts;
}
bool UI_Popup::UserSelect(int32_t index) {
    if (!UI_IsEnabled() || index < 0 || index >= Size() || items_[size_t(index)].disabled) return false;
    value_ = index;
    NotifyChanged();
    return true;
}

double UI_NumberControl::UserValue(double v) const {
    // A minimum above the maximum switches limiting off, and the value passes unchanged.
    if (min_ <= max_) v = std::min(std::max(v, min_), max_);
    return v;
}

void UI_NumberControl::UserSetValues(const std::vector<double>& values) {
    if (!UI_IsEnabled()) return;
    // Storing and notifying alternate, so a drag of three values gives three calls, each seeing
    // its own value.
    for (double v : values) {
        value_ = UserValue(v);
        NotifyInteractive();
    }
}

double UI_SliderT::UserValue(double v) const {
    // Rounding comes first so that the limits have the last word: with a maximum of 2.5, 2.7
    // becomes 3 and then 2.5.
    if (snap_) v = std::round(v);
    return UI_NumberControl::UserValue(v);
}

void UI_Checkbox::UserToggle() {
    if (!UI_IsEnabled()) return;
    value_ = value_ ? 0 : 1;
    NotifyChanged();
}

bool UI_RadioGroup::UserSelect(int32_t index) {
    if (!UI_IsEnabled() || index < 0 || index >= int32_t(buttons.size())) return false;
    index_ = index;
    NotifyChanged();
    return true;
}

std::shared_ptr<drawbot::Image> UI_PictureButton::CurrentImage() const {
    // Nothing is cached: each call runs the supply function again.
    if (!supply_ || !*supply_) return nullptr;
    SupplyMessage message;
    (*supply_)(message);
    return message.Image();
}

void UI_SectionView::SetOpened(bool opened) {
    if (opened_ == opened) return;
    opened_ = opened;
    auto callbacks = openedCallbacks_;
    for (auto& f : callbacks)
        if (f && *f) (*f)();
}

UI_ScrollView::UI_ScrollView(ui::UI_NodePtr content, uint32_t flags)
    : UI_Container("scrollview", {}), content_(std::move(content)), flags_(flags) {
    // Tests the member because the parameter has already been moved from; null content leaves the
    // view without a child.
    if (content_) ChildPushBack(content_);
}

}  // namespace qelvui::controls

