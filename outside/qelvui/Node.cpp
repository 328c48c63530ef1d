/*
 * Keeps a tree in which parents own their children by shared pointer and children point back by
 * raw pointer, and routes the user's input through it. Inserting, removing and destroying nodes
 * keep the back pointers in step with the child lists. One process-wide manager holds capture,
 * focus and cursor; a mouse event goes to the capture if there is one, else climbs from node to
 * parent.
 */
#include "outside/qelvui/Node.h"

#include <algorithm>

namespace qelvui::ui {

// Children can outlive this node through other shared pointers, and the manager's focus is a raw
// pointer, so both links back here are cleared.
UI_Node::~UI_Node() {
    for (auto& child : children_) child->parent_ = nullptr;
    UI_NodeManager* m = UI_NodeManager::Get(false);
    if (m && m->FocusNode() == this) m->SetFocusNode(nullptr);
}

RectF UI_Node::UI_GetLocalRectF(bool inParent) const {
    return inParent ? rect_ : RectF{0, 0, rect_.width, rect_.height};
}

void UI_Node::UI_UpdateNow(uint32_t) {
    if (UI_SupportsDrawbot()) Render();
}

void UI_Node::UI_GainKeyboardFocus(int32_t) { UI_NodeManager::Get(true)->SetFocusNode(this); }
bool UI_Node::HasKeyboardFocus() const { return UI_NodeManager::Get(true)->FocusNode() == this; }

int32_t UI_Node::UI_GetIndex() const {
    if (!parent_) return -1;
    for (size_t i = 0; i < parent_->children_.size(); ++i)
        if (parent_->children_[i].get() == this) return int32_t(i);
    return -1;
}

void UI_Node::ChildInsert(const UI_NodePtr& child, int32_t index) {
    if (!child || child.get() == this) return;
    if (child->parent_) child->parent_->ChildRemove(child.get());
    // Clamped after the old parent lets go, since a move within this node shortens the list: with
    // three children and index 3, the moved child lands at 2.
    index = std::clamp(index, 0, int32_t(children_.size()));
    children_.insert(children_.begin() + index, child);
    child->parent_ = this;
}

void UI_Node::ChildRemove(UI_Node* child) {
    auto it = std::find_if(children_.begin(), children_.end(), [&](const UI_NodePtr& c) { return c.get() == child; });
    if (it == children_.end()) return;
    (*it)->parent_ = nullptr;
    // The parent link is cleared first because this erase may free the node.
    children_.erase(it);
}

UI_NodePtr UI_Node::Find(const std::string& id) {
    if (id_ == id) return shared_from_this();
    for (auto& c : children_)
        if (UI_NodePtr found = c->Find(id)) return found;
    return nullptr;
}

void UI_Node::UI_Draw(drawbot::Surface&, const drawbot::Supplier&) {}

drawbot::Surface UI_Node::Render() {
    const RectF r = UI_GetLocalRectF(false);
    // Adding 0.5 before truncating rounds the size: 10.4 gives 10, 10.5 gives 11.
    drawbot::Surface surface(int32_t(r.width + 0.5f), int32_t(r.height + 0.5f));
    drawbot::Supplier supplier;
    ++draws_;
    UI_Draw(surface, supplier);
    return surface;
}

UI_NodeManager* UI_NodeManager::Get(bool) {
    static UI_NodeManager manager;
    return &manager;
}

void UI_NodeManager::BeginInputCapture(std::shared_ptr<InputCapture> capture) {
    if (capture_) EndInputCapture(true);
    capture_ = std::move(capture);
    if (capture_) capture_->CaptureBegun();
}

void UI_NodeManager::EndInputCapture(bool) {
    // Moved out before the callback, so that a CaptureEnded which begins a new capture keeps it.
    std::shared_ptr<InputCapture> ending = std::move(capture_);
    capture_.reset();
    if (ending) ending->CaptureEnded();
}

bool UI_NodeManager::SendMouse(UI_Node* node, const MouseEvent& event) {
    if (capture_) {
        // A second owner keeps the capture alive while its handler runs, even if that handler ends
        // it.
        std::shared_ptr<InputCapture> keep = capture_;
        return keep->HandleMouseEvent(event);
    }
    PointF p = event.GetPosition();
    for (UI_Node* n = node; n; n = n->UI_GetParent()) {
        if (auto f = n->CustomMouseEventFunction()) {
            bool handled = false;
            const MouseEvent local(event.Action(), event.Button(), event.ClickCount(), p, event.Modifiers(),
                                   event.OSEvent());
            if ((*f)(n, local, handled) || handled) return true;
        }
        // The position in the parent's coordinates.
        const RectF r = n->UI_GetLocalRectF(true);
        p = {p.x + r.left, p.y + r.top};
    }
    return false;
}

bool UI_NodeManager::SendKey(const KeyboardEvent& event) {
    if (!capture_) return false;
    std::shared_ptr<InputCapture> keep = capture_;
    return keep->HandleKeyboardEvent(event);
}

void UI_NodeManager::Reset() {
    capture_.reset();
    cursor_ = 0;
    focus_ = nullptr;
}

}  // namespace qelvui::ui
