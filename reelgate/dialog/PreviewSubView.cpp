/*
 * Fits a frame into a view of fixed size and draws it there. SetFrame stores the borrowed frame
 * and pixels, recomputes the destination rectangle when the size or pixel aspect has changed, and
 * asks for a redraw at once; UI_Draw then paints from those fields. The caller must clear the
 * frame through SetFrame before disposing of it, since drawing reads the stored pixel pointer.
 */
#include "reelgate/dialog/PreviewSubView.h"

#include "reelgate/core/SuiteCache.h"

namespace Dialog {

PreviewSubView::PreviewSubView(const qelvui::ui::RectF& r)
    : viewWidth_(int32_t(r.width + 0.5f)), viewHeight_(int32_t(r.height + 0.5f)) {}

PreviewSubView::~PreviewSubView() = default;

void PreviewSubView::SetFrame(HostFrame frame, const char* pixels, uint32_t width, uint32_t height) {
    frame_ = frame;
    pixels_ = pixels;
    float a = 0;
    if (frame) {
        int32_t num = 0, den = 0;
        const HostPPixSuite* ppix = reelgate::GetPPixSuite();
        if (ppix && ppix->getPixelAspectRatio(frame, &num, &den) == 0 && den != 0)
            a = float(uint32_t(num)) / float(uint32_t(den));
    }
    if (!(width == frameWidth_ && height == frameHeight_ && a == aspect_)) {
        frameWidth_ = width, frameHeight_ = height, aspect_ = a;
        const float D = a * float(width);
        const float R = float(viewWidth_) / float(viewHeight_);
        const float frameRatio = D / float(height);
        // The frame is wider than the view, so bars go above and below. A 1024 by 540 frame with
        // square pixels in a 640 by 360 view gives s = 0.9375, height 338 and top 11.
        if (frameRatio > R) {
            destWidth_ = viewWidth_, left_ = 0;
            const float s = (float(height) * float(viewWidth_)) / (D * float(viewHeight_));
            destHeight_ = int32_t(float(viewHeight_) * s + 0.5f);
            top_ = (viewHeight_ - destHeight_) / 2;
        } else if (frameRatio < R) {
            destHeight_ = viewHeight_, top_ = 0;
            const float s = (float(viewHeight_) * D) / (float(height) * float(viewWidth_));
            destWidth_ = int32_t(float(viewWidth_) * s + 0.5f);
            left_ = (viewWidth_ - destWidth_) / 2;
        } else {
            // Also reached when the frame is cleared: 0 / 0 is not a number, both comparisons
            // fail, and the rectangle becomes the whole view.
            destWidth_ = viewWidth_, destHeight_ = viewHeight_, left_ = top_ = 0;
        }
    }
    UI_Invalidate();
    UI_UpdateNow(0xFFFFFFFFu);
}

void PreviewSubView::UI_Draw(qelvui::drawbot::Surface& s, const qelvui::drawbot::Supplier& sup) {
    if (!frame_) return;
    const auto r = UI_GetLocalRectF(false);
    s.SaveState();
    if (destWidth_ != viewWidth_ || destHeight_ != viewHeight_) s.FillRect(r, {0, 0, 0, 1});
    // Turns the drawing upside down, y becoming height - y. It is set after the black fill and
    // undone by RestoreState.
    s.SetTransform(qelvui::drawbot::Matrix::Translate(0, -r.height).Then(qelvui::drawbot::Matrix::Scale(1, -1)));
    int32_t rowBytes = 0;
    const HostPPixSuite* ppix = reelgate::GetPPixSuite();
    if (ppix) ppix->getRowBytes(frame_, &rowBytes);
    auto image = sup.NewImageFromBuffer(int32_t(frameWidth_), int32_t(frameHeight_), rowBytes, 6,
                                        reinterpret_cast<const uint8_t*>(pixels_), 0);
    if (image) s.DrawImage(*image, {float(left_), float(top_), float(destWidth_), float(destHeight_)}, 1.0f);
    s.RestoreState();
}

}  // namespace Dialog
