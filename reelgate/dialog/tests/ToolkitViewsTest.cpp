// The dialog's own views: the curve editor's hit test, drag and drawing; the histogram's
// counting and bars per channel; the preview's letter-box by pixel aspect ratio.
#include <cmath>

#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SuiteCache.h"
#include "reelgate/dialog/CurveEditorView.h"
#include "reelgate/dialog/HistogramView.h"
#include "reelgate/dialog/PreviewSubView.h"
#include "reelgate/dialog/tests/DialogTestSupport.h"

using namespace dialog_test;
namespace le = reelgate::le;
using qelvui::ui::MouseEvent;

namespace {
// A frame of the host filled with one BGRx colour, or with a function of (x, y).
HostFrame MakeFrame(int32_t w, int32_t h, int32_t aspectNum, int32_t aspectDen,
                    const std::function<std::array<uint8_t, 3>(int32_t, int32_t)>& rgb) {
    HostFrame f = nullptr;
    reelgate::GetPPixCreator2Suite()->createPPix(&f, 1, kHostPixelFormatBGRX8u, w, h, 0, 0, aspectNum, aspectDen);
    char* p = nullptr;
    int32_t rowBytes = 0;
    reelgate::GetPPixSuite()->getPixels(f, 2, &p);
    reelgate::GetPPixSuite()->getRowBytes(f, &rowBytes);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            auto c = rgb(x, y);
            uint8_t* px = reinterpret_cast<uint8_t*>(p) + int64_t(y) * rowBytes + x * 4;
            px[0] = c[2], px[1] = c[1], px[2] = c[0], px[3] = 0;
        }
    return f;
}
char* Pixels(HostFrame f) {
    char* p = nullptr;
    reelgate::GetPPixSuite()->getPixels(f, 2, &p);
    return p;
}
}  // namespace

using CurveEditor = DialogHarness;

TEST_F(CurveEditor, HitTestDragAndClamping) {
    auto view = std::make_shared<Dialog::CurveEditorView>(exchange);
    view->UI_SetLocalRectF({0, 0, 128, 128});
    // The midtones point (0.5, 0.5) sits at (64, 64).
    EXPECT_EQ(view->HitTestPoint({72, 64}), 2);     // 8.0 away
    EXPECT_EQ(view->HitTestPoint({72.01f, 64}), -1);
    // Two points within 8 pixels: the lower index wins.
    SetRecordF(77 + 24, 0.54f), SetRecordF(77 + 28, 0.5f);  // lights at (69.12, 64)
    EXPECT_EQ(view->HitTestPoint({66, 64}), 2);
    // Another channel's handles are not hit.
    SetRecordF(137 + 16, 0.1f), SetRecordF(137 + 20, 0.9f);  // red midtones
    EXPECT_EQ(view->HitTestPoint({12.8f, 12.8f}), -1);

    std::vector<std::array<float, 4>> reports;
    view->SetPointMovedFunction([&](int32_t c, int32_t p, float x, float y) { reports.push_back({float(c), float(p), x, y}); });
    auto* manager = qelvui::ui::UI_NodeManager::Get(true);
    EXPECT_FALSE(manager->SendMouse(view.get(), MouseEvent(1, 1, 1, {100, 10})));  // beside the points
    EXPECT_FALSE(manager->SendMouse(view.get(), MouseEvent(1, 2, 1, {64, 64})));   // right button
    ASSERT_TRUE(manager->SendMouse(view.get(), MouseEvent(1, 1, 1, {64, 64})));
    EXPECT_TRUE(manager->HasCapture());
    manager->SendMouse(view.get(), MouseEvent(3, 1, 0, {32, 96}));
    manager->SendMouse(view.get(), MouseEvent(3, 1, 0, {-20, 300}));
    manager->SendMouse(view.get(), MouseEvent(3, 1, 0, {500, -1}));
    manager->SendMouse(view.get(), MouseEvent(0, 0, 0, {1, 1}));  // not a drag event
    manager->EndInputCapture(false);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], (std::array<float, 4>{0, 2, 0.25f, 0.25f}));
    EXPECT_EQ(reports[1], (std::array<float, 4>{0, 2, 0.0f, 0.0f}));
    EXPECT_EQ(reports[2], (std::array<float, 4>{0, 2, 1.0f, 1.0f}));
    manager->Reset();
}

TEST_F(CurveEditor, DrawsTheDiagonalTheCurrentChannelOnTopAndItsHandles) {
    auto view = std::make_shared<Dialog::CurveEditorView>(exchange);
    view->UI_SetLocalRectF({0, 0, 100, 100});
    view->UpdateFromSettings();
    view->SetChannel(1);
    const auto s = view->Render();
    // Identity curves: the diagonal; the red one on top, the handles white.
    const auto mid = s.PixelAt(49, 50);
    EXPECT_EQ(mid.r, 1.f);  // a handle at (50, 50)
    const auto onCurve = s.PixelAt(30, 69);
    EXPECT_EQ(onCurve.r, 1.f);
    EXPECT_EQ(onCurve.g, 0.f);
    EXPECT_EQ(onCurve.b, 0.f);
    const auto background = s.PixelAt(80, 50);
    EXPECT_EQ(background.r, 0.f);
    // The strokes: three thin curves, then the current one twice as wide.
    int thin = 0, wide = 0;
    for (const auto& r : s.Records()) {
        if (r.op == "stroke" && r.width == 1 && r.color.a == 0.85f) {
            ++thin;
        } else if (r.op == "stroke" && r.width == 2) {
            ++wide;
            EXPECT_EQ(r.color, (qelvui::ui::ColorF{1, 0, 0, 1}));
        }
    }
    EXPECT_EQ(thin, 3);
    EXPECT_EQ(wide, 1);
}

using Histogram = DialogHarness;

TEST_F(Histogram, CountsPerChannelAndBarsPerChoice) {
    // 16 x 4: red = x * 16, green 200, blue 7 in the first row and 8 elsewhere.
    HostFrame f = MakeFrame(16, 4, 1, 1, [](int32_t x, int32_t y) {
        return std::array<uint8_t, 3>{uint8_t(x * 16), 200, uint8_t(y == 0 ? 7 : 8)};
    });
    Dialog::HistogramData data;
    Dialog::ComputeHistogram(f, data);
    EXPECT_EQ(data.red[16 * 3], 4u);
    EXPECT_EQ(data.redMax, 4u);
    EXPECT_EQ(data.green[200], 64u);
    EXPECT_EQ(data.blue[7], 16u);
    EXPECT_EQ(data.blue[8], 48u);
    EXPECT_EQ(data.blueMax, 48u);
    Dialog::ComputeHistogram(nullptr, data);
    EXPECT_EQ(data.greenMax, 0u);

    qelvui::controls::UI_RadioGroup group("g");
    group.buttons = {{"r", u"RGB"}, {"r", u"Red"}, {"g", u"Green"}, {"b", u"Blue"}};
    Dialog::HistogramView view(&group);
    view.UI_SetLocalRectF({0, 0, 256, 128});
    Dialog::ComputeHistogram(f, data);
    view.SetData(data);
    // Blue: the full bar at 8, a bar of 128 * 16/48 at 7, nothing else.
    group.SetIndex(3);
    auto s = view.Render();
    EXPECT_EQ(s.PixelAt(8, 0).b, 1.f);
    EXPECT_EQ(s.PixelAt(7, 128 - 42).b, 1.f);
    EXPECT_NE(s.PixelAt(7, 128 - 44).b, 1.f);
    EXPECT_NE(s.PixelAt(9, 127).b, 1.f);
    // Green: one bar to the top at 200.
    group.SetIndex(2);
    s = view.Render();
    EXPECT_EQ(s.PixelAt(200, 1).g, 1.f);
    EXPECT_NE(s.PixelAt(201, 127).g, 1.f);
    // A count far below the maximum still shows one pixel.
    HostFrame g = MakeFrame(100, 100, 1, 1, [](int32_t x, int32_t y) {
        return std::array<uint8_t, 3>{uint8_t(x == 0 && y == 0 ? 1 : 2), 0, 0};
    });
    Dialog::ComputeHistogram(g, data);
    view.SetData(data);
    group.SetIndex(1);
    s = view.Render();
    // (The bottom row is the border's; the bars are read from what was stroked.)
    std::vector<std::pair<float, float>> bars;  // x, height
    for (const auto& r : s.Records())
        if (r.op == "stroke" && r.color == qelvui::ui::ColorF{1, 0, 0, 1})
            bars.push_back({r.outline[0][0].x, r.outline[0][0].y - r.outline[0][1].y});
    EXPECT_EQ(bars, (std::vector<std::pair<float, float>>{{1.f, 1.f}, {2.f, 128.f}}));
    EXPECT_EQ(s.PixelAt(2, 0).r, 1.f);
    // A grey frame in RGB shows white bars only.
    HostFrame grey = MakeFrame(10, 10, 1, 1, [](int32_t x, int32_t) {
        const uint8_t v = uint8_t(50 + x);
        return std::array<uint8_t, 3>{v, v, v};
    });
    Dialog::ComputeHistogram(grey, data);
    view.SetData(data);
    group.SetIndex(0);
    s = view.Render();
    for (int x = 50; x < 60; ++x) {
        const auto c = s.PixelAt(x, 64);
        EXPECT_EQ(c, (qelvui::ui::ColorF{1, 1, 1, 1})) << x;
    }
    // A pure red frame: the overlaps have no counts and draw nothing.
    HostFrame red = MakeFrame(4, 4, 1, 1, [](int32_t, int32_t) { return std::array<uint8_t, 3>{255, 0, 0}; });
    Dialog::ComputeHistogram(red, data);
    view.SetData(data);
    s = view.Render();
    EXPECT_EQ(s.PixelAt(255, 10), (qelvui::ui::ColorF{1, 0, 0, 1}));
    for (HostFrame h : {f, g, grey, red}) reelgate::GetPPixSuite()->dispose(h);
}

using Preview = DialogHarness;

TEST_F(Preview, LetterBoxByPixelAspectRatio) {
    const struct {
        int32_t w, h, num, den;
        qelvui::ui::RectF expected;
    } cases[] = {
        {512, 270, 1, 1, {0, 37, 600, 316}},    // wider than the view: bars above and below
        {256, 270, 2, 1, {0, 37, 600, 316}},    // anamorphic: displayed as 512 wide
        {600, 390, 1, 1, {0, 0, 600, 390}},     // the view's own ratio
        {200, 390, 1, 1, {200, 0, 200, 390}},   // narrower: bars left and right
        {100, 100, 1, 0, {300, 0, 0, 390}},     // no ratio: nothing but the black fill
    };
    for (const auto& c : cases) {
        Dialog::PreviewSubView view({0, 0, 600, 390});
        view.UI_SetLocalRectF({0, 0, 600, 390});
        HostFrame f = MakeFrame(c.w, c.h, c.num, c.den, [](int32_t, int32_t y) {
            return std::array<uint8_t, 3>{uint8_t(y == 0 ? 255 : 0), 0, uint8_t(y == 0 ? 0 : 255)};
        });
        view.SetFrame(f, Pixels(f), uint32_t(c.w), uint32_t(c.h));
        EXPECT_EQ(view.ImageRect(), c.expected) << c.w << "x" << c.h;
        reelgate::GetPPixSuite()->dispose(f);
        view.SetFrame(nullptr, nullptr, 0, 0);
    }
    // Drawing: black bars, the first row at the bottom, nothing without a frame.
    Dialog::PreviewSubView view({0, 0, 600, 390});
    view.UI_SetLocalRectF({0, 0, 600, 390});
    HostFrame f = MakeFrame(512, 270, 1, 1, [](int32_t, int32_t y) {
        return std::array<uint8_t, 3>{uint8_t(y == 0 ? 255 : 0), 0, uint8_t(y == 0 ? 0 : 255)};
    });
    view.SetFrame(f, Pixels(f), 512, 270);
    const int draws = view.Draws();
    view.SetFrame(f, Pixels(f), 512, 270);  // same size and ratio: the same box, drawn again
    EXPECT_EQ(view.Draws(), draws + 1);
    auto s = view.Render();
    EXPECT_EQ(s.PixelAt(300, 10), (qelvui::ui::ColorF{0, 0, 0, 1}));
    EXPECT_EQ(s.PixelAt(300, 37 + 316 - 1), (qelvui::ui::ColorF{1, 0, 0, 1}));
    EXPECT_EQ(s.PixelAt(300, 37), (qelvui::ui::ColorF{0, 0, 1, 1}));
    view.SetFrame(nullptr, nullptr, 0, 0);
    s = view.Render();
    EXPECT_EQ(s.PixelAt(300, 10).a, 0.f);
    EXPECT_TRUE(s.Records().empty());
    reelgate::GetPPixSuite()->dispose(f);
}
