/*
 * Draws four curves of five points each and turns a drag on a point of the selected curve into
 * calls of moved_. A press that hits a point stores its index in dragged_ and starts an input
 * capture; the capture hands later mouse positions to MovePointTo, which reports them as fractions
 * of the view. Hit testing reads the exchange object's settings directly, while drawing uses the
 * copies in cached_, so UpdateFromSettings has to run after the settings change for the picture to
 * follow.
 */
#include "reelgate/dialog/CurveEditorView.h"

#include <cmath>

#include "reelgate/core/LittleEndian.h"

namespace Dialog {

using qelvui::ui::ColorF;
namespace le = reelgate::le;

CurveEditorView::CurveEditorView(reelgate::reelgateSetupDialogDataExchange* exchange) : exchange_(exchange) {
    // The handler holds a plain this, since shared_from_this cannot be used before construction
    // has finished.
    UI_SetCustomMouseEventFunction(std::make_shared<qelvui::ui::MouseFunction>(
        [this](qelvui::ui::UI_Node* node, const qelvui::ui::MouseEvent& e, bool& handled) {
            return HandleMouseEvent(node, e, handled);
        }));
}

CurveEditorView::~CurveEditorView() = default;

// A channel outside 0 to 3 leaves all four curves thin and draws no handles.
void CurveEditorView::SetChannel(int32_t channel) {
    channel_ = channel;
    UI_Invalidate();
}

void CurveEditorView::UpdateFromSettings() {
    for (int32_t c = 0; c < 4; ++c) GetChannelPoints(c, cached_[size_t(c)]);
    UI_Invalidate();
}

// A curve takes 40 bytes: five pairs of little-endian floats, x before y. Point 3 of channel 2 is
// therefore read at 177 + 24 = 201 for x and 205 for y. Any channel other than 1, 2 or 3 reads the
// curve at 77.
void CurveEditorView::GetChannelPoints(int32_t channel, Points& points) const {
    const uint8_t* record = exchange_->Settings().bytes.data();
    const size_t offset = channel == 1 ? 137 : channel == 2 ? 177 : channel == 3 ? 217 : 77;
    for (size_t i = 0; i < 5; ++i)
        points[i] = {le::F32(record + offset + i * 8), le::F32(record + offset + i * 8 + 4)};
}

// Curve values run from 0 to 1 with y upwards, view coordinates downwards from the top. In a 200 x
// 100 view (0.25, 0.75) lands at (50, 25).
CurveEditorView::Point CurveEditorView::ToView(Point p) const {
    const auto r = UI_GetLocalRectF(false);
    return {p.x * r.width, r.height - p.y * r.height};
}

// Returns the lowest index within 8 units of the position, so of two overlapping points the
// earlier one is taken, or -1. The reach is wider than the drawn radius of 3, which makes the
// handles easier to grab.
int32_t CurveEditorView::HitTestPoint(Point position) const {
    Points points;
    GetChannelPoints(channel_, points);
    for (int32_t i = 0; i < 5; ++i) {
        const Point v = ToView(points[size_t(i)]);
        const double dx = double(v.x) - position.x, dy = double(v.y) - position.y;
        if (std::sqrt(dx * dx + dy * dy) <= 8.0) return i;
    }
    return -1;
}

bool CurveEditorView::HandleMouseEvent(qelvui::ui::UI_Node*, const qelvui::ui::MouseEvent& event, bool&) {
    const int32_t hit = HitTestPoint(event.GetPosition());
    if (hit < 0 || !event.IsLeftButtonSingleDown()) return false;
    // The view must be owned by a shared_ptr here, or shared_from_this throws. That happens before
    // dragged_ is changed.
    auto capture = std::make_shared<CurveEditorInputCapture>(shared_from_this(), event);
    // Set before the capture begins, because MovePointTo receives just a position and takes the
    // point's index from here.
    dragged_ = hit;
    qelvui::ui::UI_NodeManager::Get(false)->BeginInputCapture(capture);
    UI_Invalidate();
    return true;
}

// The inverse of ToView, held to 0 to 1 so that a drag beyond the view stays on its edge: in a 200
// x 100 view (250, 20) gives x = 1 and y = 0.8. The view stores nothing itself; the receiver of
// moved_ has to.
void CurveEditorView::MovePointTo(Point position) {
    const auto r = UI_GetLocalRectF(false);
    float x = position.x / r.width, y = 1 - position.y / r.height;
    x = x < 0 ? 0 : x > 1 ? 1 : x;
    y = y < 0 ? 0 : y > 1 ? 1 : y;
    if (!moved_) throw std::bad_function_call();
    moved_(channel_, dragged_, x, y);
    UI_Invalidate();
}

void CurveEditorInputCapture::CaptureEnded() {
    if (auto* n = GetCapturedNode()) n->UI_Invalidate();
}

bool CurveEditorInputCapture::HandleMouseEvent(const qelvui::ui::MouseEvent& event) {
    if (!event.IsAction(3)) return false;
    // The cast also covers a captured node that is null or of another type; the event then counts
    // as handled but moves nothing.
    if (auto* view = dynamic_cast<CurveEditorView*>(GetCapturedNode())) view->MovePointTo(event.GetPosition());
    return true;
}

void CurveEditorView::UI_Draw(qelvui::drawbot::Surface& s, const qelvui::drawbot::Supplier& sup) {
    const auto r = UI_GetLocalRectF(false);
    // The clip set below lasts until RestoreState, and it cuts off the part of a handle that
    // reaches past the view's edge.
    s.SaveState();
    s.FillRect(r, {0, 0, 0, 1});
    auto clip = sup.NewPath();
    clip->AddRect(r);
    s.ClipToPath(*clip);
    DrawGrid(s, sup);
    DrawCurves(s, sup);
    auto border = sup.NewPath();
    border->MoveTo({0, 0}), border->LineTo({r.width, 0}), border->LineTo({r.width, r.height});
    border->LineTo({0, r.height}), border->LineTo({0, 0});
    s.StrokePath(*border, *sup.NewPen(qelvui::ui::Theme::Get()->GetColor(208), 1));
    s.RestoreState();
}

void CurveEditorView::DrawGrid(qelvui::drawbot::Surface& s, const qelvui::drawbot::Supplier& sup) {
    const auto r = UI_GetLocalRectF(false);
    const float W = r.width;
    const int32_t Hi = int32_t(r.height);
    auto path = sup.NewPath();
    for (int i = 1; i <= 9; ++i) {
        // Rounds to a whole pixel and adds a half, so that a line one unit wide fills one pixel
        // column instead of blurring over two. With W = 204 the third line goes from 61.2 to 61.5.
        const float x = std::floor(i * W / 10 + 0.5f) + 0.5f;
        path->MoveTo({x, 0.5f}), path->LineTo({x, Hi - 0.5f});
    }
    for (int j = 1; j <= 9; ++j) {
        const float y = std::floor(j * float(Hi) / 10 + 0.5f) + 0.5f;
        path->MoveTo({0.5f, y}), path->LineTo({std::trunc(W - 1) + 0.5f, y});
    }
    s.StrokePath(*path, *sup.NewPen({0.6f, 0.6f, 0.6f, 1.0f}, 1, 2, {1, 1}));
}

void CurveEditorView::DrawCurves(qelvui::drawbot::Surface& s, const qelvui::drawbot::Supplier& sup) {
    const ColorF colours[4] = {{1, 1, 1, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    for (int32_t c = 0; c < 4; ++c)
        if (c != channel_) {
            ColorF col = colours[c];
            col.a = 0.85f;
            DrawCurve(s, sup, cached_[size_t(c)], col, 1);
        }
    // Drawn after the others so that the selected curve lies on top. The range check keeps an
    // unselected or odd channel from indexing outside the arrays.
    if (channel_ >= 0 && channel_ < 4) DrawCurve(s, sup, cached_[size_t(channel_)], colours[channel_], 2);
    DrawPointHandles(s, sup);
}

// Strokes a uniform cubic B-spline as four Bezier pieces, from the last point back to the first.
// The curve meets P[0] and P[4] exactly, but the inner points merely pull it towards them.
void CurveEditorView::DrawCurve(qelvui::drawbot::Surface& s, const qelvui::drawbot::Supplier& sup, const Points& P,
                                ColorF colour, float width) {
    const auto r = UI_GetLocalRectF(false);
    auto mix = [](Point a, Point b, float wa, float wb) { return Point{wa * a.x + wb * b.x, wa * a.y + wb * b.y}; };
    auto knot = [](Point a, Point b, Point c) {
        return Point{(a.x + 4 * b.x + c.x) / 6, (a.y + 4 * b.y + c.y) / 6};
    };
    // The joints between the pieces. Heights of 0, 0.6 and 0.6 put the joint at (0 + 2.4 + 0.6) /
    // 6 = 0.5. Each joint is the midpoint of the control points on either side of it, which keeps
    // the curve smooth there.
    const Point S1 = knot(P[0], P[1], P[2]), S2 = knot(P[1], P[2], P[3]), S3 = knot(P[2], P[3], P[4]);
    const float t1 = 0.666667f, t2 = 0.333333f;
    auto path = sup.NewPath();
    const Point p4 = ToView(P[4]);
    // Runs level from the right edge to the last point. With that point at x = 0.8 in a view 200
    // wide, this covers 200 to 160; the final LineTo does the same on the left.
    path->MoveTo({r.width, p4.y});
    path->LineTo(p4);
    const Point ends[4] = {S3, S2, S1, P[0]};
    for (int i = 0; i < 4; ++i) {
        const Point A = P[size_t(4 - i)], B = P[size_t(3 - i)];
        path->BezierTo(ToView(mix(A, B, t1, t2)), ToView(mix(A, B, t2, t1)), ToView(ends[i]));
    }
    path->LineTo({0, ToView(P[0]).y});
    s.SetDrawingOption(2);
    s.StrokePath(*path, *sup.NewPen(colour, width, 2));
}

// Handles sit on the stored points, so an inner handle usually lies beside the curve and not on
// it.
void CurveEditorView::DrawPointHandles(qelvui::drawbot::Surface& s, const qelvui::drawbot::Supplier& sup) {
    if (channel_ < 0 || channel_ > 3) return;
    auto brush = sup.NewBrush({1, 1, 1, 1});
    for (const Point& p : cached_[size_t(channel_)]) {
        auto path = sup.NewPath();
        path->AddArc(ToView(p), 3, 0, 360);
        path->Close();
        s.SetDrawingOption(2);
        s.FillPath(*path, *brush);
    }
}

}  // namespace Dialog
