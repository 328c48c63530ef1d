/*
 * Counts a frame's colour bytes into 256 bins per channel and paints them as bar charts.
 * ComputeHistogram fills a HistogramData with counts and channel peaks; the view holds its own
 * copy, and UI_Draw picks the layers by the radio group's index at each paint. OverlapCounts
 * derives the mixed-colour layers from the channel counts, and DrawBars scales a layer to the peak
 * passed with it, so counts and peak must belong together.
 */
#include "reelgate/dialog/HistogramView.h"

#include <algorithm>

#include "reelgate/core/SuiteCache.h"

namespace Dialog {

using qelvui::ui::ColorF;

void HistogramData::Reset() {
    red.assign(256, 0), green.assign(256, 0), blue.assign(256, 0);
    redMax = greenMax = blueMax = 0;
}

// Clears `data` before anything can fail, so a missing suite or a failed pixel query leaves zero
// counts and peaks, not those of an earlier frame. DrawBars then draws nothing.
void ComputeHistogram(HostFrame frame, HistogramData& data) {
    data.Reset();
    if (!frame) return;
    const HostPPixSuite* ppix = reelgate::GetPPixSuite();
    if (!ppix) return;
    char* pixels = nullptr;
    HostRect bounds{};
    int32_t rowBytes = 0;
    if (ppix->getPixels(frame, 1, &pixels) != 0 || !pixels || ppix->getBounds(frame, &bounds) != 0 ||
        ppix->getRowBytes(frame, &rowBytes) != 0)
        return;
    const int32_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    for (int32_t y = 0; y < height; ++y) {
        // The offset is computed in signed 64 bits, so a tall frame cannot overflow it and a
        // negative row size would step backwards through memory.
        const auto* row = reinterpret_cast<const uint8_t*>(pixels) + int64_t(y) * rowBytes;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + size_t(x) * 4;
            ++data.red[p[2]], ++data.green[p[1]], ++data.blue[p[0]];
        }
    }
    data.redMax = *std::max_element(data.red.begin(), data.red.end());
    data.greenMax = *std::max_element(data.green.begin(), data.green.end());
    data.blueMax = *std::max_element(data.blue.begin(), data.blue.end());
}

HistogramView::HistogramView(qelvui::controls::UI_RadioGroup* radioGroup) : radioGroup_(radioGroup) {}
HistogramView::~HistogramView() = default;

std::vector<uint32_t> HistogramView::OverlapCounts(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                                                   uint64_t* maximum) {
    std::vector<uint32_t> out(256, 0);
    *maximum = 0;
    // Arrays that cannot be paired give 256 zero bins and a maximum of 0, which DrawBars takes as
    // nothing to draw.
    if (a.empty() || b.empty() || a.size() != b.size()) return out;
    out.resize(a.size());
    for (size_t k = 0; k < a.size(); ++k) {
        out[k] = std::min(a[k], b[k]);
        *maximum = std::max<uint64_t>(*maximum, out[k]);
    }
    return out;
}

void HistogramView::DrawBars(qelvui::drawbot::Surface& surface, const qelvui::drawbot::Supplier& supplier,
                             const std::vector<uint32_t>& counts, ColorF colour, uint64_t maximum) {
    // A layer without a counted pixel (maximum 0) draws no bars.
    if (maximum == 0 || counts.empty()) return;
    const auto r = UI_GetLocalRectF(false);
    const float w = r.width / float(counts.size()), H = r.height;
    auto pen = supplier.NewPen(colour, w);
    for (size_t k = 0; k < counts.size(); ++k) {
        // Bars are relative to the layer's own peak: in a view 100 high, a count of 50 with a
        // maximum of 200 gives 25. A count of 1 in 1000 would give 0.1 and is raised to 1, so a
        // bin that has pixels stays visible.
        float h = H * float(double(counts[k]) / double(maximum));
        if (h > 0 && h < 1) h = 1;
        if (h <= 0) continue;
        auto path = supplier.NewPath();
        path->MoveTo({k * w, H});
        path->LineTo({k * w, H - h});
        path->Close();
        surface.StrokePath(*path, *pen);
    }
}

void HistogramView::UI_Draw(qelvui::drawbot::Surface& surface, const qelvui::drawbot::Supplier& supplier) {
    const auto r = UI_GetLocalRectF(false);
    surface.SaveState();
    surface.FillRect(r, qelvui::ui::Theme::Get()->GetColor(277));
    const ColorF red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1}, magenta{1, 0, 1, 1}, cyan{0, 1, 1, 1},
        yellow{1, 1, 0, 1}, white{1, 1, 1, 1};
    switch (radioGroup_ ? radioGroup_->GetIndex() : -1) {
    case 0: {
        DrawBars(surface, supplier, data_.red, red, data_.redMax);
        DrawBars(surface, supplier, data_.green, green, data_.greenMax);
        DrawBars(surface, supplier, data_.blue, blue, data_.blueMax);
        // The colours are opaque, so the order matters: pairs go over single channels and white
        // goes over the pairs. Painted earlier, an overlap would be covered again.
        uint64_t m = 0;
        auto rb = OverlapCounts(data_.red, data_.blue, &m);
        DrawBars(surface, supplier, rb, magenta, m);
        auto bg = OverlapCounts(data_.blue, data_.green, &m);
        DrawBars(surface, supplier, bg, cyan, m);
        auto rg = OverlapCounts(data_.red, data_.green, &m);
        DrawBars(surface, supplier, rg, yellow, m);
        // rg already holds the smaller of red and green, so one more minimum with blue covers all
        // three: counts of 9, 5 and 7 give 5.
        auto all = OverlapCounts(rg, data_.blue, &m);
        DrawBars(surface, supplier, all, white, m);
        break;
    }
    case 1: DrawBars(surface, supplier, data_.red, red, data_.redMax); break;
    case 2: DrawBars(surface, supplier, data_.green, green, data_.greenMax); break;
    case 3: DrawBars(surface, supplier, data_.blue, blue, data_.blueMax); break;
    default: break;
    }
    auto border = supplier.NewPath();
    border->MoveTo({0, 0}), border->LineTo({r.width, 0}), border->LineTo({r.width, r.height});
    border->LineTo({0, r.height}), border->LineTo({0, 0});
    surface.StrokePath(*border, *supplier.NewPen(qelvui::ui::Theme::Get()->GetColor(208), 1));
    surface.RestoreState();
}

}  // namespace Dialog
