// The toolkit's node tree: nodes with identifiers, rectangles (in their parent's coordinates),
// visibility, enabled state and invalidation; containers with ordered children; sub-views that
// draw through the drawbot; mouse and keyboard events; input captures and the node manager that
// runs them. Tests play the user: they send mouse and key events through the node manager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/qelvui/Drawbot.h"

namespace qelvui::ui {

class UI_Node;
using UI_NodePtr = std::shared_ptr<UI_Node>;

class MouseEvent {
public:
    // Actions: 0 move, 1 press, 2 release, 3 move with a button held. Buttons: 1 left, 2 right.
    MouseEvent(int32_t action, int32_t button, int32_t clickCount, PointF position, uint32_t modifiers = 0,
               void* osEvent = nullptr)
        : action_(action), button_(button), clicks_(clickCount), position_(position), modifiers_(modifiers),
          osEvent_(osEvent) {}
    PointF GetPosition() const { return position_; }
    bool IsAction(int32_t action) const { return action_ == action; }
    int32_t Action() const { return action_; }
    int32_t Button() const { return button_; }
    int32_t ClickCount() const { return clicks_; }
    uint32_t Modifiers() const { return modifiers_; }
    void* OSEvent() const { return osEvent_; }
    bool IsLeftButtonSingleDown() const { return action_ == 1 && button_ == 1 && clicks_ == 1; }

private:
    int32_t action_, button_, clicks_;
    PointF position_;
    uint32_t modifiers_;
    void* osEvent_;
};

class KeyboardEvent {
public:
    // Action 2 is a key press.
    KeyboardEvent(int32_t action, int32_t osKeyCode) : action_(action), key_(osKeyCode) {}
    int32_t Action() const { return action_; }
    int32_t OSKeyCode() const { return key_; }

private:
    int32_t action_, key_;
};

using MouseFunction = std::function<bool(UI_Node* node, const MouseEvent& event, bool& handled)>;

class UI_Node : public std::enable_shared_from_this<UI_Node> {
public:
    UI_Node(std::string kind, std::string id) : kind_(std::move(kind)), id_(std::move(id)) {}
    virtual ~UI_Node();

    const std::string& Kind() const { return kind_; }
    const std::string& UI_GetNodeID() const { return id_; }

    // true: the rectangle in the parent's coordinates; false: (0, 0, width, height).
    RectF UI_GetLocalRectF(bool inParent) const;
    void UI_SetLocalRectF(const RectF& r) { rect_ = r; }
    void UI_Show(bool show) { shown_ = show; }
    void UI_Hide(bool hide) { shown_ = !hide; }
    bool UI_IsShown() const { return shown_; }
    void UI_SetEnabled(bool enabled) { enabled_ = enabled; }
    void UI_SetDisabled(bool disabled) { enabled_ = !disabled; }
    bool UI_IsEnabled() const { return enabled_; }
    void UI_Invalidate() { ++invalidations_; }
    // Draws the node now (sub-views that draw through the drawbot).
    void UI_UpdateNow(uint32_t flags);
    int32_t Invalidations() const { return invalidations_; }
    void UI_GainKeyboardFocus(int32_t reason);
    bool HasKeyboardFocus() const;

    UI_Node* UI_GetParent() const { return parent_; }
    int32_t UI_GetIndex() const;  // among the parent's children; -1 without a parent
    const std::vector<UI_NodePtr>& Children() const { return children_; }
    void ChildInsert(const UI_NodePtr& child, int32_t index);
    void ChildPushBack(const UI_NodePtr& child) { ChildInsert(child, int32_t(children_.size())); }
    void ChildRemove(UI_Node* child);
    // The first node of this subtree (this one included) with the identifier.
    UI_NodePtr Find(const std::string& id);

    void UI_SetCustomMouseEventFunction(std::shared_ptr<MouseFunction> function) { mouse_ = std::move(function); }
    const std::shared_ptr<MouseFunction>& CustomMouseEventFunction() const { return mouse_; }

    virtual bool UI_SupportsDrawbot() const { return false; }
    virtual void UI_Draw(drawbot::Surface& surface, const drawbot::Supplier& supplier);
    // Draws this node alone into a fresh surface of its size (tests look at the picture).
    drawbot::Surface Render();
    int32_t Draws() const { return draws_; }

    // Free-form properties a layout or archive gave the node (for tests and inspection).
    std::vector<std::pair<std::string, std::string>> properties;

private:
    std::string kind_, id_;
    RectF rect_;
    bool shown_ = true, enabled_ = true;
    int32_t invalidations_ = 0, draws_ = 0;
    UI_Node* parent_ = nullptr;
    std::vector<UI_NodePtr> children_;
    std::shared_ptr<MouseFunction> mouse_;
};

class UI_Container : public UI_Node {
public:
    using UI_Node::UI_Node;
};

// A view of the plug-in's own: draws through the drawbot.
class UI_SubView : public UI_Container {
public:
    explicit UI_SubView(std::string id = {}) : UI_Container("subview", std::move(id)) {}
};

// A mouse (and keyboard) capture: while it lives every event goes to it.
class InputCapture {
public:
    InputCapture(UI_NodePtr node, const MouseEvent& event) : node_(std::move(node)), event_(event) {}
    virtual ~InputCapture() = default;
    virtual void CaptureBegun() {}
    virtual void CaptureEnded() {}
    virtual bool HandleMouseEvent(const MouseEvent& event) = 0;
    virtual bool HandleKeyboardEvent(const KeyboardEvent& event) = 0;
    virtual bool DoCursor(PointF, uint32_t) { return true; }
    virtual bool DoTimerNotify(double) { return true; }
    UI_Node* GetCapturedNode() const { return node_.get(); }
    const MouseEvent& InitialEvent() const { return event_; }

private:
    UI_NodePtr node_;
    MouseEvent event_;
};

class UI_NodeManager {
public:
    static UI_NodeManager* Get(bool create);
    void BeginInputCapture(std::shared_ptr<InputCapture> capture);
    void EndInputCapture(bool notify);
    bool HasCapture() const { return capture_ != nullptr; }
    // The resource manager's cursor operation: the cursor shown now.
    void SetCursor(int32_t cursor) { cursor_ = cursor; }
    int32_t Cursor() const { return cursor_; }

    // The user's hand: a mouse event at a position in `node`'s coordinates goes to the capture
    // when there is one, else to the node's custom mouse function and then its parents'. True
    // when something handled it.
    bool SendMouse(UI_Node* node, const MouseEvent& event);
    bool SendKey(const KeyboardEvent& event);
    UI_Node* FocusNode() const { return focus_; }
    void SetFocusNode(UI_Node* node) { focus_ = node; }
    // Forgets everything (between tests and dialog runs).
    void Reset();

private:
    std::shared_ptr<InputCapture> capture_;
    int32_t cursor_ = 0;
    UI_Node* focus_ = nullptr;
};

}  // namespace qelvui::ui
