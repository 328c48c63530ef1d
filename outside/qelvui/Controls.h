// The toolkit's controls. A value set from code notifies nobody; the `User…` operations stand for
// the user's hand and notify as the real control does: popups, check boxes, radio groups and
// buttons once per completed change, sliders and number edits for every reported value.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/qelvui/Node.h"

namespace qelvui::controls {

using ui::PointF;
using ui::RectF;
class UI_Control;

// Tells a handler which control changed, not what changed; the handler reads the new value from
// the control.
class UI_ControlMessage {
public:
    explicit UI_ControlMessage(UI_Control* control) : control_(control) {}
    UI_Control* GetControl() const { return control_; }

private:
    // Not owned. The message is built on the stack for one round of notifications, so a handler
    // shouldn't keep this pointer beyond the control's life.
    UI_Control* control_;
};

using ControlFunction = std::function<void(const UI_ControlMessage&)>;

// Base of the controls, with two independent listener lists: one for completed changes and one for
// values reported during a drag or while typing. A listener on one list hears nothing of the
// other.
class UI_Control : public ui::UI_Node {
public:
    using UI_Node::UI_Node;
    // Listeners stay for the control's life, as there is no call to remove one. Null pointers and
    // empty functions are accepted and skipped when notifying, and a function added twice is
    // called twice.
    void NotifyWhenChanged(std::shared_ptr<ControlFunction> f) { changed_.push_back(std::move(f)); }
    void NotifyWhenChangedInteractively(std::shared_ptr<ControlFunction> f) { interactive_.push_back(std::move(f)); }
    size_t ChangedListeners() const { return changed_.size(); }
    size_t InteractiveListeners() const { return interactive_.size(); }

protected:
    void NotifyChanged();
    void NotifyInteractive();

private:
    std::vector<std::shared_ptr<ControlFunction>> changed_, interactive_;
};

// A list of items with one chosen index. Disabling an item blocks only the user's choice of it:
// code can still select it, and an item that is already chosen stays chosen.
class UI_Popup : public UI_Control {
public:
    explicit UI_Popup(std::string id) : UI_Control("popup", std::move(id)) {}
    int32_t AddItem(const std::u16string& text);
    void DeleteAllItems();
    void DisableItem(int32_t index, bool disable = true);
    bool IsItemDisabled(int32_t index) const;
    int32_t FindStringExact(const std::u16string& text) const;  // negative when absent
    int32_t GetValue() const { return value_; }
    // Takes the index unchecked. With three items, SetValue(5) makes GetValue return 5 and
    // GetValueString return an empty text.
    void SetValue(int32_t index) { value_ = index; }
    std::u16string GetValueString() const;
    std::vector<std::u16string> GetTextItems() const;
    int32_t Size() const { return int32_t(items_.size()); }
    std::u16string label;
    // The user picks an item: false (nothing happens) for a disabled or missing item.
    bool UserSelect(int32_t index);

private:
    struct Item {
        std::u16string text;
        bool disabled = false;
    };
    std::vector<Item> items_;
    // Starts at 0 even while the list is empty, so the first item added is the chosen one unless
    // code says otherwise.
    int32_t value_ = 0;
};

// A numeric control: slider or number edit (hot text). The user's values are kept in range.
class UI_NumberControl : public UI_Control {
public:
    using UI_Control::UI_Control;
    double GetValue() const { return value_; }
    // Stores the value as it is, without limits or rounding, so it may be called before or after
    // the range is set.
    void SetValue(double v) { value_ = v; }
    void SetMinValue(double v) { min_ = v; }
    void SetMaxValue(double v) { max_ = v; }
    // Leaves the current value alone even if it now lies outside; the new limits apply from the
    // next user value.
    void SetRange(double minimum, double maximum) { min_ = minimum, max_ = maximum; }
    double GetMinValue() const { return min_; }
    double GetMaxValue() const { return max_; }
    // The user drags or types: every value is reported.
    void UserSetValues(const std::vector<double>& values);
    void UserSetValue(double v) { UserSetValues({v}); }

protected:
    // Turns what the user entered into what is stored. UserSetValues calls it for each value, so
    // an override changes the result without touching the notification.
    virtual double UserValue(double v) const;
    // Until a range is set, user values are held between 0 and 1: a typed 5 is stored as 1.
    double value_ = 0, min_ = 0, max_ = 1;
};

// Adds optional snapping to whole numbers on top of the base class's limits.
class UI_SliderT : public UI_NumberControl {
public:
    explicit UI_SliderT(std::string id) : UI_NumberControl("slider", std::move(id)) {}
    void SetLineSize(double v) { line_ = v; }
    // Affects later user values only; the stored value isn't rounded when snapping is turned on.
    void SetSnapToIntegralValues(bool snap) { snap_ = snap; }
    bool SnapsToIntegralValues() const { return snap_; }

protected:
    double UserValue(double v) const override;

private:
    double line_ = 0;
    bool snap_ = false;
};
using UI_Slider = UI_SliderT;

// Keeps the inherited UserValue, so typed fractions survive within the limits.
class UI_HotTextNumberT : public UI_NumberControl {
public:
    explicit UI_HotTextNumberT(std::string id) : UI_NumberControl("number", std::move(id)) {}
};
using UI_HotTextNumber = UI_HotTextNumberT;

// Any non-zero value counts as checked when the user toggles: 2 becomes 0, and the next toggle
// gives 1.
class UI_Checkbox : public UI_Control {
public:
    explicit UI_Checkbox(std::string id) : UI_Control("checkbox", std::move(id)) {}
    int32_t GetValue() const { return value_; }
    void SetValue(int32_t v) { value_ = v; }
    void UserToggle();
    std::u16string text;

private:
    int32_t value_ = 0;
};

class UI_RadioGroup : public UI_Control {
public:
    explicit UI_RadioGroup(std::string id) : UI_Control("radiogroup", std::move(id)) {}
    int32_t GetIndex() const { return index_; }
    void SetIndex(int32_t i) { index_ = i; }
    // The group's index is a position in this list, so reordering or removing entries changes
    // which button it means. Only UserSelect checks the index against the size.
    std::vector<std::pair<std::string, std::u16string>> buttons;  // identifier, text
    bool UserSelect(int32_t index);

private:
    int32_t index_ = 0;
};

class UI_StaticText : public UI_Control {
public:
    explicit UI_StaticText(std::string id) : UI_Control("text", std::move(id)) {}
    std::u16string GetText() const { return text_; }
    void SetText(const std::u16string& t) { text_ = t; }

private:
    std::u16string text_;
};

class UI_StaticImage : public UI_Control {
public:
    explicit UI_StaticImage(std::string id) : UI_Control("image", std::move(id)) {}
    std::u16string text;
};

// Holds no value of its own; a click is the whole change and goes to the completed-change
// listeners.
class UI_Button : public UI_Control {
public:
    explicit UI_Button(std::string id) : UI_Control("button", std::move(id)) {}
    void UserClick() { NotifyChanged(); }
    std::u16string text;
};

class UI_PictureButton : public UI_Control {
public:
    explicit UI_PictureButton(std::string id) : UI_Control("picturebutton", std::move(id)) {}
    // Passed by reference to the supply function, which answers by calling SetImage. If it
    // doesn't, the image stays null and the button has no picture.
    class SupplyMessage {
    public:
        void SetImage(std::shared_ptr<drawbot::Image> image) { image_ = std::move(image); }
        // The reference lives only as long as the message, so CurrentImage returns a copy of the
        // shared pointer.
        const std::shared_ptr<drawbot::Image>& Image() const { return image_; }
        uint32_t stateFlags = 0;

    private:
        std::shared_ptr<drawbot::Image> image_;
    };
    using SupplyFunction = std::function<void(SupplyMessage&)>;
    // Replaces any earlier function; null leaves the button without a picture.
    void SetImageSupplyFunction(std::shared_ptr<SupplyFunction> f) { supply_ = std::move(f); }
    // The picture the button shows now (asks the supply function).
    std::shared_ptr<drawbot::Image> CurrentImage() const;
    void SetSpringLoaded(bool v) { springLoaded_ = v; }
    void SetDisplayBorderAlways(bool v) { border_ = v; }
    bool SpringLoaded() const { return springLoaded_; }
    bool DisplayBorderAlways() const { return border_; }
    int32_t GetValue() const { return value_; }
    void SetValue(int32_t v) { value_ = v; }
    void UserClick() { NotifyChanged(); }
    std::u16string tooltip;

private:
    std::shared_ptr<SupplyFunction> supply_;
    bool springLoaded_ = true, border_ = false;
    int32_t value_ = 0;
};

class UI_SectionView : public UI_Control {
public:
    explicit UI_SectionView(std::string id) : UI_Control("section", std::move(id)) {}
    bool GetOpened() const { return opened_; }
    // Opening or closing (from code too) tells the opened-state callbacks.
    void SetOpened(bool opened);
    float GetHeaderHeight() const { return header_; }
    void SetHeaderHeight(float h) { header_ = h; }
    void AddOpenedStateChangedCallback(std::shared_ptr<std::function<void()>> f) { openedCallbacks_.push_back(f); }
    std::u16string headerText;
    bool openable = true;

private:
    // Sections start open, so SetOpened(true) on a new one changes nothing and calls no callback.
    bool opened_ = true;
    float header_ = 18;
    std::vector<std::shared_ptr<std::function<void()>>> openedCallbacks_;
};

// Keeps the scrollable content's rectangle apart from the view's own. Code sets the content
// rectangle itself, as it isn't worked out from the content node.
class UI_ScrollView : public ui::UI_Container {
public:
    UI_ScrollView(ui::UI_NodePtr content, uint32_t flags);
    void SetContentRectF(const RectF& r) { content_rect_ = r; }
    RectF GetContentRectF() const { return content_rect_; }
    // The visible part: the view's own size.
    RectF GetViewableRectF() const { return UI_GetLocalRectF(false); }
    // Only counts the calls, so that a caller's requests for an update can be checked.
    void Update() { ++updates_; }
    int32_t Updates() const { return updates_; }
    const ui::UI_NodePtr& Content() const { return content_; }
    uint32_t Flags() const { return flags_; }

private:
    // The same node is also the view's child; this second reference gives direct access to it.
    ui::UI_NodePtr content_;
    uint32_t flags_;
    RectF content_rect_;
    int32_t updates_ = 0;
};

}  // namespace qelvui::controls
