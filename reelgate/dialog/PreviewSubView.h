// The preview frame, letter-boxed in the preview area with the frame's pixel aspect ratio.
// The view borrows the frame; the dialog owns it.
#pragma once

#include <cstdint>

#include "outside/mediahost/HostApi.h"
#include "outside/qelvui/Node.h"

namespace Dialog {

class PreviewSubView : public qelvui::ui::UI_SubView {
public:
    explicit PreviewSubView(const qelvui::ui::RectF& rectangle);
    ~PreviewSubView() override;
    void SetFrame(HostFrame frame, const char* pixels, uint32_t width, uint32_t height);
    // The letter-box rectangle inside the view: left, top, width, height.
    qelvui::ui::RectF ImageRect() const {
        return {float(left_), float(top_), float(destWidth_), float(destHeight_)};
    }
    HostFrame Frame() const { return frame_; }
    bool UI_SupportsDrawbot() const override { return true; }
    void UI_Draw(qelvui::drawbot::Surface& surface, const qelvui::drawbot::Supplier& supplier) override;

private:
    int32_t destWidth_ = 0, destHeight_ = 0, left_ = 0, top_ = 0;
    HostFrame frame_ = nullptr;
    const char* pixels_ = nullptr;
    uint32_t frameWidth_ = 0, frameHeight_ = 0;
    float aspect_ = 0;
    int32_t viewWidth_, viewHeight_;
};

}  // namespace Dialog
