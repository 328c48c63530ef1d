// The histogram of the preview frame: counting a frame's red, green and blue bytes, and the view
// that draws the three channels overlaid (RGB) or one of them, as its radio group says.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "outside/mediahost/HostApi.h"
#include "outside/qelvui/Controls.h"

namespace Dialog {

struct HistogramData {
    std::vector<uint32_t> red, green, blue;
    uint64_t redMax = 0, greenMax = 0, blueMax = 0;
    HistogramData() { Reset(); }
    void Reset();
};

// Counts the frame (four bytes a pixel: blue, green, red, ignored) into `data`; a null frame
// leaves every counter 0.
void ComputeHistogram(HostFrame frame, HistogramData& data);

class HistogramView : public qelvui::ui::UI_SubView {
public:
    explicit HistogramView(qelvui::controls::UI_RadioGroup* radioGroup);
    ~HistogramView() override;
    void SetData(const HistogramData& data) { data_ = data; }
    const HistogramData& Data() const { return data_; }
    bool UI_SupportsDrawbot() const override { return true; }
    void UI_Draw(qelvui::drawbot::Surface& surface, const qelvui::drawbot::Supplier& supplier) override;

    // Bin-wise minimum of two counter arrays, with its maximum.
    static std::vector<uint32_t> OverlapCounts(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                                               uint64_t* maximum);

private:
    void DrawBars(qelvui::drawbot::Surface& surface, const qelvui::drawbot::Supplier& supplier,
                  const std::vector<uint32_t>& counts, qelvui::ui::ColorF colour, uint64_t maximum);
    qelvui::controls::UI_RadioGroup* radioGroup_;
    HistogramData data_;
};

}  // namespace Dialog
