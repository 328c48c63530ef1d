// The headless toolkit: the text form and its layout, controls that notify only for the user's
// hand, captures, the rasterised drawing, boxes, monitors and the one-task executor.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "outside/qelvui/Core.h"
#include "outside/qelvui/Dialogs.h"
#include "outside/qelvui/Eve.h"

using namespace qelvui;
using namespace qelvui::controls;

TEST(ToolkitText, LayoutPlacesRowsAndColumnsAndKeepsIdentifiers) {
    const std::string text = R"(
archive UINodeArchive=1 format=4
subview 'root' width=200 {   # a comment
  row 'r' spacing=10 {
    button 'a' text="$$$/k/A=Alpha" width=50 height=20
    button 'b' width=30 height=40
  }
  popup 'p' label="Preset: " { item text="One" item text="Two" }
})";
    ui::NodeMap map;
    // The factory is empty, so the nodes must come from the builder's own kinds.
    auto root = ui::UI_NodeBuilder(text).Build(drawbot::Supplier{}, map, {});
    ASSERT_TRUE(root);
    EXPECT_EQ(root->UI_GetLocalRectF(false).width, 200);
    // The left edge is the 50 of 'a' plus the row's spacing of 10.
    EXPECT_EQ(map["b"]->UI_GetLocalRectF(true), (ui::RectF{60, 0, 30, 40}));
    // The row is as tall as its tallest child, 40, and the column's default gap of 8 makes 48.
    EXPECT_EQ(map["p"]->UI_GetLocalRectF(true).top, 48);  // under the row, 8 apart
    // Only the part after '=' in the localised text reaches the button.
    EXPECT_EQ(std::static_pointer_cast<UI_Button>(map["a"])->text, u"Alpha");
    auto popup = std::static_pointer_cast<UI_Popup>(map["p"]);
    EXPECT_EQ(popup->GetTextItems(), (std::vector<std::u16string>{u"One", u"Two"}));
    EXPECT_EQ(map["b"]->UI_GetIndex(), 1);
}

TEST(ToolkitText, MalformedTextsAreRefusedWithTheirLine) {
    // In order: an unclosed brace, a stray closing brace, an unclosed quote, an unknown kind, a
    // number that is not one, and a property without a key. The texts without an archive header
    // must throw too, rather than give a null root.
    const char* bad[] = {"subview 'x' {", "}", "subview 'x\n", "archive UINodeArchive=1\nwidget 'w'",
                         "archive UINodeArchive=1\nslider 'w' min=abc", "=3"};
    for (const char* t : bad) {
        ui::NodeMap map;
        EXPECT_THROW(ui::UI_NodeBuilder(t).Build(drawbot::Supplier{}, map, {}), std::runtime_error) << t;
    }
}

TEST(ToolkitControls, OnlyTheUsersHandNotifies) {
    auto slider = std::make_shared<UI_SliderT>("s");
    slider->SetRange(0, 10);
    std::vector<double> seen;
    slider->NotifyWhenChangedInteractively(
        std::make_shared<ControlFunction>([&](const UI_ControlMessage& m) {
            // Reading the value back from the control shows that it is stored before the
            // notification goes out.
            seen.push_back(static_cast<UI_SliderT*>(m.GetControl())->GetValue());
        }));
    // A value set by the program stays silent, so the list is still empty afterwards.
    slider->SetValue(3);
    EXPECT_TRUE(seen.empty());
    slider->UserSetValues({1, 2.5, 12, -1});
    EXPECT_EQ(seen, (std::vector<double>{1, 2.5, 10, 0}));  // every value, kept in range
    slider->SetSnapToIntegralValues(true);
    slider->UserSetValue(2.6);
    EXPECT_EQ(seen.back(), 3);

    auto popup = std::make_shared<UI_Popup>("p");
    popup->AddItem(u"a"), popup->AddItem(u"b");
    // Disabling an item blocks only the user's choice: UserSelect(1) is refused without a
    // notification, while SetValue(1) below is silent because the program makes it. That leaves
    // UserSelect(0) as the one change counted.
    popup->DisableItem(1);
    int changes = 0;
    popup->NotifyWhenChanged(std::make_shared<ControlFunction>([&](const UI_ControlMessage&) { ++changes; }));
    EXPECT_FALSE(popup->UserSelect(1));
    EXPECT_TRUE(popup->UserSelect(0));
    popup->SetValue(1);
    EXPECT_EQ(changes, 1);
    // The search is case-sensitive, so "B" does not match the item "b".
    EXPECT_EQ(popup->FindStringExact(u"B"), -1);

    auto section = std::make_shared<UI_SectionView>("sec");
    int layouts = 0;
    section->AddOpenedStateChangedCallback(std::make_shared<std::function<void()>>([&] { ++layouts; }));
    section->SetOpened(false);
    // The section is already closed here, so this second call changes nothing and the callback
    // count stays at 1.
    section->SetOpened(false);
    EXPECT_EQ(layouts, 1);
}

namespace {
// Notes the action code of each mouse event it receives and claims the event; keys are declined.
struct Recorder : ui::InputCapture {
    using InputCapture::InputCapture;
    bool HandleMouseEvent(const ui::MouseEvent& e) override {
        actions.push_back(e.Action());
        return true;
    }
    bool HandleKeyboardEvent(const ui::KeyboardEvent&) override { return false; }
    std::vector<int32_t> actions;
};
}  // namespace

TEST(ToolkitInput, MouseGoesToTheCaptureElseUpTheParents) {
    auto parent = std::make_shared<ui::UI_SubView>("parent");
    auto child = std::make_shared<ui::UI_SubView>("child");
    child->UI_SetLocalRectF({10, 20, 50, 50});
    parent->ChildPushBack(child);
    ui::PointF got{};
    parent->UI_SetCustomMouseEventFunction(std::make_shared<ui::MouseFunction>(
        [&](ui::UI_Node*, const ui::MouseEvent& e, bool& handled) {
            got = e.GetPosition();
            handled = true;
            return true;
        }));
    auto* manager = ui::UI_NodeManager::Get(true);
    // The manager is shared by the whole process, so the test clears it here and again at the end,
    // lest a capture or focus leak from one test into another.
    manager->Reset();
    // The child has no mouse function, so the event climbs to the parent and its position is
    // shifted by the child's origin: (5, 5) plus (10, 20) gives (15, 25).
    EXPECT_TRUE(manager->SendMouse(child.get(), ui::MouseEvent(1, 1, 1, {5, 5})));
    EXPECT_EQ(got.x, 15);  // in the parent's coordinates
    EXPECT_EQ(got.y, 25);
    auto capture = std::make_shared<Recorder>(child, ui::MouseEvent(1, 1, 1, {0, 0}));
    manager->BeginInputCapture(capture);
    manager->SendMouse(parent.get(), ui::MouseEvent(3, 1, 0, {1, 1}));
    manager->EndInputCapture(false);
    // With the capture ended, this move goes to the parent's own function, so the recorder holds
    // just the one action 3 sent while it was active.
    manager->SendMouse(parent.get(), ui::MouseEvent(3, 1, 0, {1, 1}));
    EXPECT_EQ(capture->actions, std::vector<int32_t>{3});
    manager->Reset();
}

TEST(ToolkitDrawing, StrokesFillsAndImagesLandOnThePixelsTheyCover) {
    drawbot::Surface s(10, 10);
    drawbot::Supplier sup;
    s.FillRect({0, 0, 10, 10}, {0, 0, 0, 1});
    // A one-pixel line on the half-pixel column 3.5 covers column 3 only.
    auto path = sup.NewPath();
    path->MoveTo({3.5f, 0}), path->LineTo({3.5f, 10});
    s.StrokePath(*path, *sup.NewPen({1, 0, 0, 1}, 1));
    for (int x = 2; x <= 4; ++x) EXPECT_EQ(s.PixelAt(x, 5).r, x == 3 ? 1.f : 0.f) << x;
    // A dashed line, one on and one off.
    auto dashed = sup.NewPath();
    // At y 7.5 a line one pixel wide covers exactly row 7. The dashes then cover x from 0 to 1 and
    // from 2 to 3, leaving pixel 1 bare.
    dashed->MoveTo({0, 7.5f}), dashed->LineTo({10, 7.5f});
    s.StrokePath(*dashed, *sup.NewPen({0, 1, 0, 1}, 1, 2, {1, 1}));
    EXPECT_EQ(s.PixelAt(0, 7).g, 1.f);
    EXPECT_EQ(s.PixelAt(1, 7).g, 0.f);
    EXPECT_EQ(s.PixelAt(2, 7).g, 1.f);
    // A circle of radius 3 around (6, 3): its centre is filled, a corner of its box is not.
    auto circle = sup.NewPath();
    circle->AddArc({6, 3}, 3, 0, 360), circle->Close();
    s.FillPath(*circle, *sup.NewBrush({0, 0, 1, 1}));
    EXPECT_EQ(s.PixelAt(6, 3).b, 1.f);
    // The middle of pixel (8, 5) is (8.5, 5.5), which is 2.5 away on both axes, about 3.54 in all
    // and so outside the radius of 3. Pixel (3, 0) lies equally far on the opposite side.
    EXPECT_EQ(s.PixelAt(8, 5).b, 0.f);
    EXPECT_EQ(s.PixelAt(3, 0).b, 0.f);
    // A 2 x 1 BGRx image scaled into 4 x 2 pixels, mirrored vertically.
    const uint8_t bgrx[8] = {255, 0, 0, 0, 0, 0, 255, 0};  // blue, red
    auto image = sup.NewImageFromBuffer(2, 1, 8, 6, bgrx, 0);
    drawbot::Surface m(4, 4);
    // The translation runs first, then the flip, so y becomes 4 - y: the image's rows 0 to 2 land
    // on rows 4 to 2 and the top half stays untouched. In the other order y would become -y - 4,
    // off the surface.
    m.SetTransform(drawbot::Matrix::Translate(0, -4).Then(drawbot::Matrix::Scale(1, -1)));
    m.DrawImage(*image, {0, 0, 4, 2}, 1);
    EXPECT_EQ(m.PixelAt(0, 3).b, 1.f);  // drawn at the bottom
    // Opaque red, although the fourth byte of the source pixel is 0: that byte is not read as
    // alpha.
    EXPECT_EQ(m.PixelAt(3, 2).r, 1.f);
    EXPECT_EQ(m.PixelAt(0, 0).a, 0.f);
    // Bytes that are not a PNG give a null image instead of an exception.
    EXPECT_FALSE(sup.NewImageFromPng({1, 2, 3}));
}

TEST(ToolkitBoxes, AnsweredByTheTestAndRecorded) {
    dialogs::test::Reset();
    // One answer serves one box, so the second input box below finds the queue empty, returns
    // false and leaves the text alone.
    dialogs::test::QueueInputAnswer(u"name");
    std::u16string text = u"old";
    EXPECT_TRUE(dialogs::SimpleInputBox(nullptr, u"T", u"L", text));
    EXPECT_EQ(text, u"name");
    EXPECT_FALSE(dialogs::SimpleInputBox(nullptr, u"T", u"L", text));  // nothing queued: Cancel
    EXPECT_EQ(dialogs::messagebox::Messagebox(nullptr, u"t", u"x", 80, 64), 64);
    EXPECT_EQ(dialogs::test::ShownBoxes().size(), 3u);
    // The cancelled box is recorded as well, with the text it opened with: the answer from the
    // first box.
    EXPECT_EQ(dialogs::test::ShownBoxes()[1].initialText, u"name");
    dialogs::test::Reset();
}

TEST(ToolkitCore, ErrorsResourcesAndTheOneTaskExecutor) {
    try {
        qelvcore::config::ThrowError(1, qelvcore::config::kInvalidTypeConversion, 105, 21, true);
        // Reached only if nothing was thrown; it fails the test and leaves the function.
        FAIL();
    } catch (const qelvcore::config::HostError& e) {
        EXPECT_EQ(e.Level(), 1);
        EXPECT_EQ(e.Code2(), 21);
    }
    // Only the address of this variable matters, as the key under which the resource is
    // registered.
    int module = 0;
    qelvcore::utility::RegisterModuleResource(&module, u"png", u"EYEDROPPER", {1, 2});
    // Type and name are both matched without regard to case.
    EXPECT_EQ(qelvcore::utility::GetBinaryFromModule(&module, u"Eyedropper", u"PNG").size(), 2u);
    EXPECT_TRUE(qelvcore::utility::GetBinaryFromModule(nullptr, u"Eyedropper", u"png").empty());
    // Removed before the test ends, because the key is the address of a local variable.
    qelvcore::utility::RemoveModuleResource(&module, u"png", u"EYEDROPPER");
    EXPECT_EQ(qelvcore::utility::FoldCase(u"ÀbC"), u"àbc");

    auto one = qelvcore::threads::CreateSubExecutor(qelvcore::threads::CreateCPUBoundExecutor(), 1);
    std::vector<int> order;
    std::atomic<int> inside{0}, most{0};
    for (int i = 0; i < 20; ++i)
        one->Post([&, i] {
            most = std::max(most.load(), ++inside);
            // The vector has no lock; it relies on the executor running one task at a time, which
            // `most` checks by recording the highest number of tasks inside at once.
            order.push_back(i);
            --inside;
        });
    // The results may be read only after all 20 tasks have finished.
    one->WaitIdle();
    EXPECT_EQ(most.load(), 1);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[size_t(i)], i);
    one->Stop();
    // A stopped executor refuses new work and says so by returning false.
    EXPECT_FALSE(one->Post([] {}));
}

namespace {
// Counts how often the construction hook runs.
struct Probe : qelveve::UI_Eve {
    using UI_Eve::UI_Eve;
    void ConstructControls() override { ++constructed; }
    int constructed = 0;
};
}  // namespace

TEST(ToolkitEve, ModalRunDrivenByTheScriptAndClosedByTheToolkit) {
    int driven = 0;
    // The driver returns without closing the view, so the toolkit has to close it, and IsClosed is
    // true once ParseEveScript returns.
    qelveve::SetModalDriver([&](qelveve::UI_Eve&, qelveve::UI_EveDialog& view) {
        ++driven;
        EXPECT_FALSE(view.IsClosed());
    });
    Probe probe(u"x", nullptr, nullptr);
    std::istringstream layout("dialog 'd' name=\"$$$/a=Title\" { button 'ok' }");
    probe.ParseEveScript(layout, false);
    EXPECT_EQ(probe.constructed, 1);
    EXPECT_EQ(driven, 1);
    EXPECT_TRUE(probe.GetView()->IsClosed());
    EXPECT_EQ(probe.GetView()->title, u"Title");
    EXPECT_TRUE(probe.GetUINodePtr("ok", true));

    Probe broken(u"x", nullptr, nullptr);
    // The missing brace makes parsing fail, so neither the construction hook nor the modal run
    // takes place and only the error text remains.
    std::istringstream bad("dialog 'd' {");
    broken.ParseEveScript(bad, false);
    EXPECT_EQ(broken.constructed, 0);
    EXPECT_FALSE(broken.RanModally());
    EXPECT_FALSE(broken.LastError().empty());
    // The driver holds a reference to the local `driven`, so it must not stay installed after this
    // test.
    qelveve::SetModalDriver(nullptr);
}
