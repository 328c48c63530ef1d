// The window object over the real player: the content's calls reach the window manager (a
// recording one, and the program's own in a silent run and with a frame window), the replies
// reach the content's callback, and usage events reach the usage logging.
#include "kitharbor/dom/KovWindowClass.h"

#include "kitharbor/Application.h"
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/PymMain.h"
#include "kitharbor/WindowMgr.h"
#include "kitharbor/database/tests/DatabaseFixture.h"
#include "outside/kyrlib/KyrBook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>

namespace pw = platform::window;

namespace {

using Texts = std::vector<std::string>;

// Gives KhbDomInit an application object to hold; both calls are ignored, so a script that reaches
// them leaves no mark on a test.
struct NoApplication : IApplication {
    void Ready() override {}
    void Exit(int32_t) override {}
};

// Records every window operation as a text.
struct RecordingWindows : IWindowMgr {
    // One text per call in call order, so a single vector comparison checks which operations ran,
    // with which numbers and in what sequence.
    std::vector<std::string> calls;
    void ShowAt(int32_t show, int32_t x, int32_t y, int32_t w, int32_t h) override {
        calls.push_back("ShowAt " + std::to_string(show) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                        std::to_string(w) + " " + std::to_string(h));
    }
    void Minimize() override { calls.push_back("Minimize"); }
    void Maximize() override { calls.push_back("Maximize"); }
    void Restore() override { calls.push_back("Restore"); }
    void SetDraggableAreas(int32_t count, const DraggableRect* rects) override {
        // With a count of 0 the text stays the bare word, so an empty list still shows up as a
        // call instead of vanishing.
        std::string text = "Draggable";
        for (int32_t i = 0; i < count; ++i)
            text += " [" + std::to_string(rects[i].left) + " " + std::to_string(rects[i].top) + " " +
                    std::to_string(rects[i].right) + " " + std::to_string(rects[i].bottom) + "]";
        calls.push_back(text);
    }
    bool GetBounds(int32_t& x, int32_t& y, int32_t& w, int32_t& h) override {
        calls.push_back("GetBounds");
        // The outputs are filled even when the read is reported as failed; the return value alone
        // tells the caller whether they count.
        x = bounds[0], y = bounds[1], w = bounds[2], h = bounds[3];
        return known;
    }
    // Reading the bounds fails by default. A test that wants an answer sets this and fills the
    // four numbers as x, y, width, height.
    bool known = false;
    int32_t bounds[4] = {0, 0, 0, 0};
    void StartMove() override { calls.push_back("StartMove"); }
    void DisableResize() override { calls.push_back("DisableResize"); }
    void EnableResize() override { calls.push_back("EnableResize"); }
};

// Gives each test a fresh player on a stage window that is a child of a 10 by 10 frame. Tests
// choose the window manager, run a script through play and then compare traces, replies, recorded
// calls or log lines.
class KovWindowTest : public db_test::Database {
protected:
    void SetUp() override {
        Database::SetUp();
        // The window system, the window state and the content objects are process-wide, so they
        // are reset before the player is built; otherwise windows or settings of an earlier test
        // would carry over.
        pw::resetProcessState();
        ResetWindowState();
        KhbDomReset();
        g_suppressUI = false;
        const KovInitRecord init{3, 0, 0};
        ASSERT_EQ(0, KovInitialize(&init));
        ASSERT_TRUE(pw::registerClass(pw::WindowClass{"frame", pw::defWindowProc}));
        frame = pw::createWindow(0, "frame", u"", 0, 0, 0, 10, 10, nullptr, nullptr);
        KovStageCreateRecord record{1, 0, {0, 0}};
        stage = pw::createWindow(0, "com.talvo.kov.stage", u"", pw::WS_CHILD, 0, 0, 0, 0, frame, &record);
        player = KovPlayerFromStageHWND(stage);
        ASSERT_NE(nullptr, player);
    }
    // Runs even when an ASSERT in SetUp stopped the setup halfway. The player is ended first, then
    // the shared state is cleared in the reverse order of SetUp, and the database fixture goes
    // last.
    void TearDown() override {
        KovTerminate();
        KhbDomReset();
        ResetWindowState();
        pw::resetProcessState();
        g_suppressUI = false;
        Database::TearDown();
    }
    // Plays `script` (the lines of the start handler) with `windows` as the window manager.
    void play(const std::string& script, IWindowMgr* windows) {
        // The script is pasted between the handler's first line and its closing word, so its last
        // line needs its own line break; without it the closing word would join that line.
        suite::test::writeFile(onC("app/Kitharbor.kvc"), "on start\n" + script + "end\n");
        // A failing ASSERT leaves this helper but not the calling test, whose own expectations
        // still run afterwards.
        ASSERT_EQ(0, KovPlayerLoadComponent(player, u"C:\\app"));
        // The content objects are bound to the window manager before the queue is drained. The
        // loop ends when no message is left, so play returns with the queued work done and the
        // tests need no waiting.
        KhbDomInit(player, &application, windows);
        pw::Message m;
        while (pw::peekMessage(m, true))
            pw::dispatchMessage(m);
    }
    std::vector<std::string> traces() {
        std::vector<std::string> lines;
        // Lines are read by index from 0 until the player returns null, which marks the end.
        for (int i = 0; KovPlayerTraceLine(player, i); ++i)
            lines.push_back(KovPlayerTraceLine(player, i));
        return lines;
    }
    std::vector<Texts> replies() {
        std::vector<Texts> found;
        for (const ContentCall& call : TakeContentCalls()) {
            // The callback name is checked here for the whole file, so the tests compare values
            // alone. A wrong name fails the test but its values are still returned.
            EXPECT_EQ(call.name, "fyrCallBack");
            found.push_back(call.values);
        }
        return found;
    }
    bool logged(const std::string& level, const std::string& text) {
        const std::vector<std::string> lines = logLines(level);
        // The whole line has to match; a text that is merely part of a logged line is not found.
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    pw::HWND frame = nullptr, stage = nullptr;
    KovPlayer* player = nullptr;
    // Handed to KhbDomInit by address, so it is a member: a local of play would be gone while the
    // content objects could still hold it.
    NoApplication application;
};

// Nine numeric codes go in and six operations come out, so three codes are accepted without
// touching the window.
TEST_F(KovWindowTest, OperationCodesChooseTheWindowOperation) {
    RecordingWindows windows;
    play("  call KovWindow.externalAppWindowOperate w 0\n  call KovWindow.externalAppWindowOperate w 1\n"
         "  call KovWindow.externalAppWindowOperate w 2\n  call KovWindow.externalAppWindowOperate w 3\n"
         "  call KovWindow.externalAppWindowOperate w 4\n  call KovWindow.externalAppWindowOperate w 10\n"
         "  call KovWindow.externalAppWindowOperate w 11\n  call KovWindow.externalAppWindowOperate w 12\n"
         "  call KovWindow.externalAppWindowOperate w -1\n  trace [$result]\n"
         "  call KovWindow.externalAppWindowOperate w\n  trace $errortype $error\n"
         "  call KovWindow.externalAppWindowOperate w big\n  trace $errortype $error\n",
         &windows);
    EXPECT_EQ(windows.calls,
              (Texts{"Minimize", "Maximize", "Restore", "StartMove", "DisableResize", "EnableResize"}));
    // The call with -1 returns undefined and raises nothing. A missing code raises error 6 and a
    // word in its place error 4; neither adds a window call.
    EXPECT_EQ(traces(), (Texts{"[undefined]", "Error Kov error #6", "Error Kov error #4"}));
    EXPECT_TRUE(replies().empty());
}

TEST_F(KovWindowTest, DraggableAreasAreCompleteGroupsOfFour) {
    RecordingWindows windows;
    play("  call KovWindow.externalSendDraggableArea d 1 0 0 100 20 5 6\n"
         "  call KovWindow.externalSendDraggableArea d 2 0 0 10 10 20 20 30 30\n"
         "  call KovWindow.externalSendDraggableArea d 3\n",
         &windows);
    // The first call has six numbers after the 1: four make a rectangle and the leftover 5 and 6
    // are dropped. The third passes 3 but no coordinates and gives no rectangle, so the values
    // present decide the count.
    EXPECT_EQ(windows.calls, (Texts{"Draggable [0 0 100 20]", "Draggable [0 0 10 10] [20 20 30 30]", "Draggable"}));
    EXPECT_TRUE(replies().empty());
}

TEST_F(KovWindowTest, PreferencesOfASilentRunAreStoredAndReadBack) {
    g_suppressUI = true;
    WindowMgr windows;
    // Set before play, because the script's calls run inside play and the program's own window
    // manager works on this frame.
    Windows().frame = frame;
    play("  call KovWindow.externalSetWindowPreferences s1 40 50 640 480 1\n"
         "  call KovWindow.externalGetWindowPreferences g1\n",
         &windows);
    EXPECT_FALSE(pw::isWindowVisible(frame));
    EXPECT_FALSE(pw::isZoomed(frame));
    // The silent run leaves the frame hidden, yet the read returns the 40 50 640 480 just set. The
    // value after the request id is the status, 0 for success.
    EXPECT_EQ(replies(), (std::vector<Texts>{{"s1", "0"}, {"g1", "0", "40", "50", "640", "480"}}));
}

TEST_F(KovWindowTest, PreferencesShowTheFrameAndAFailedReadAnswersOne) {
    WindowMgr windows;
    Windows().frame = frame;
    play("  call KovWindow.externalSetWindowPreferences s2 -30 7 800 600 0\n"
         "  call KovWindow.externalGetWindowPreferences g2\n",
         &windows);
    EXPECT_TRUE(pw::isWindowVisible(frame));
    // A negative left edge survives the round trip: -30 is a valid position, not a sign of
    // failure.
    EXPECT_EQ(replies(), (std::vector<Texts>{{"s2", "0"}, {"g2", "0", "-30", "7", "800", "600"}}));

}

TEST_F(KovWindowTest, AFailedPositionReadAnswersOne) {
    WindowMgr windows;
    Windows().frame = nullptr;  // no frame: the placement cannot be read
    markLog();
    play("  call KovWindow.externalGetWindowPreferences g3\n", &windows);
    // A failed read answers with status 1 and no coordinates, so the reply has two values where a
    // good one has six.
    EXPECT_EQ(replies(), (std::vector<Texts>{{"g3", "1"}}));
    EXPECT_TRUE(logged("FATAL", "GetWindowsPlacement failed"));
}

TEST_F(KovWindowTest, EveryThirtyTwoBitPositionIsAnsweredWhole) {
    RecordingWindows windows;
    windows.known = true;
    // The extremes of the 32-bit range and a negative width show that the numbers are passed on as
    // whole integers, with no clamping and no rounding.
    windows.bounds[0] = INT32_MIN;
    windows.bounds[1] = INT32_MAX;
    windows.bounds[2] = -1000000000;
    windows.bounds[3] = 0;
    play("  call KovWindow.externalGetWindowPreferences g\n", &windows);
    EXPECT_EQ(replies(), (std::vector<Texts>{{"g", "0", "-2147483648", "2147483647", "-1000000000", "0"}}));
}

// Four of the five values are given. The call raises error 6 before it reaches the window manager
// or sends a reply, so preferences are never applied in part.
TEST_F(KovWindowTest, AMissingPreferenceValueChangesNothing) {
    RecordingWindows windows;
    play("  call KovWindow.externalSetWindowPreferences s1 40 50 640 480\n  trace $errortype $error\n", &windows);
    EXPECT_TRUE(windows.calls.empty());
    EXPECT_TRUE(replies().empty());
    EXPECT_EQ(traces(), (Texts{"Error Kov error #6"}));
}

TEST_F(KovWindowTest, UsageEventsReachTheUsageLoggingWithEveryArgument) {
    RecordingWindows windows;
    markLog();
    // One argument: only the error line. Two: the usage logging gets both and finds the event
    // number of operation 2 missing.
    play("  call KovWindow.externalMurmelOperate m1\n  call KovWindow.externalMurmelOperate m2 2\n", &windows);
    const std::vector<std::string> errors = logLines("ERROR");
    EXPECT_EQ(errors, (Texts{"externalMurmelOperate: the arguments count is not correct!",
                             "HandleFyrMsg: invalid params number 2 for LOG_MURMEL_EVENT!"}));
    EXPECT_TRUE(windows.calls.empty());
}

// The sign-in object of the same model: the content's arguments 1 to 8 reach the sign-in, the
// token comes back quietly; a call with fewer arguments reads the missing ones as empty.
TEST_F(KovWindowTest, TheSignInObjectTakesEightArguments) {
    RecordingWindows windows;
    // Prepares token T1 for user u1, the value the first reply has to carry.
    kyr::AddEntry("token u1 T1");
    play("  call KyrMgr.externalKyrConnect r1 client scope four u1 six dyn app-PR\n  trace [$result]\n"
         "  call KyrMgr.showRuq r2 client\n  trace [$result]\n",
         &windows);
    EXPECT_EQ(traces(), (Texts{"[undefined]", "[undefined]"}));
    std::vector<ContentCall> calls = TakeContentCalls();
    ASSERT_EQ(calls.size(), 2u);
    // Status 201 comes with the token as a third value, while the failing call below gives 203 and
    // nothing after it.
    EXPECT_EQ(calls[0].values, (Texts{"r1", "201", "T1"}));
    EXPECT_TRUE(calls[0].quiet);
    // No application manager on this machine: the sign-in fails.
    EXPECT_EQ(calls[1].values, (Texts{"r2", "203"}));
    std::ifstream in(kyr::Book::Folder() / "KyrCalls.txt");
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "createRef 0");
    // The order differs from the script's: client, scope, user, an empty field, then the fourth
    // argument. The values six, dyn and app-PR do not appear in this line.
    EXPECT_EQ(second, "fetchAccessToken client|scope|u1||four");
}

}  // namespace
