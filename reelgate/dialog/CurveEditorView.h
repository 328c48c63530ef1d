// The tone-curve graph: all four five-point curves of the settings record (luma, red, green,
// blue), the selected one on top with its handles, which the user drags. The view reads the
// record through the data-exchange object and reports drags; it never writes the record.
#pragma once

#include <array>
#include <functional>

#include "outside/qelvui/Node.h"
#include "reelgate/dialog/VEDImporterSetupDialog.h"

namespace Dialog {

class CurveEditorView : public qelvui::ui::UI_SubView {
public:
    using Point = qelvui::ui::PointF;
    using Points = std::array<Point, 5>;
    using PointMovedFunction = std::function<void(int32_t channel, int32_t point, float x, float y)>;

    explicit CurveEditorView(reelgate::reelgateSetupDialogDataExchange* exchange);
    ~CurveEditorView() override;

    void SetChannel(int32_t channel);
    int32_t Channel() const { return channel_; }
    void UpdateFromSettings();
    void SetPointMovedFunction(PointMovedFunction f) { moved_ = std::move(f); }
    // The channel's five points from the record: 1 red, 2 green, 3 blue, anything else luma.
    void GetChannelPoints(int32_t channel, Points& points) const;
    const Points& CachedPoints(int32_t channel) const { return cached_[size_t(channel)]; }

    // The point of the current channel within 8 pixels of the view position (lowest index
    // first), or -1.
    int32_t HitTestPoint(Point position) const;
    bool HandleMouseEvent(qelvui::ui::UI_Node* node, const qelvui::ui::MouseEvent& event, bool& handled);
    void MovePointTo(Point position);

    bool UI_SupportsDrawbot() const override { return true; }
    void UI_Draw(qelvui::drawbot::Surface& surface, const qelvui::drawbot::Supplier& supplier) override;

private:
    void DrawGrid(qelvui::drawbot::Surface& s, const qelvui::drawbot::Supplier& sup);
    void DrawCurves(qelvui::drawbot::Surface& s, const qelvui::drawbot::Supplier& sup);
    void DrawCurve(qelvui::drawbot::Surface& s, const qelvui::drawbot::Supplier& sup, const Points& points,
                   qelvui::ui::ColorF colour, float width);
    void DrawPointHandles(qelvui::drawbot::Surface& s, const qelvui::drawbot::Supplier& sup);
    Point ToView(Point p) const;

    ExchangeRef exchange_;
    int32_t channel_ = 0;
    std::array<Points, 4> cached_{};
    PointMovedFunction moved_;
    int32_t dragged_ = -1;
};

// The capture of a drag on a curve handle.
class CurveEditorInputCapture : public qelvui::ui::InputCapture {
public:
    using InputCapture::InputCapture;
    void CaptureBegun() override {}
    void CaptureEnded() override;
    bool HandleMouseEvent(const qelvui::ui::MouseEvent& event) override;
    bool HandleKeyboardEvent(const qelvui::ui::KeyboardEvent&) override { return false; }
};

}  // namespace Dialog
