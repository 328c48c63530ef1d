// The frame and stage window procedures and the window manager over the message-queue layer;
// the hand-over of a second start's line through the launch message and its section.
#include "kitharbor/Control/CLIParser.h"
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/HandOverOutcome.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/Control/tests/ContentRecorder.h"
#include "kitharbor/CommandExecutor.h"
#include "kitharbor/PymMain.h"
#include "kitharbor/WindowMgr.h"
#include "platform/mailslot/Mailslot.h"
#include "platform/process/Process.h"
#include "platform/sharedmem/SharedMemory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace pw = platform::window;

namespace {

std::vector<pw::UINT> g_playerSaw;

pw::LRESULT playerProc(pw::HWND hwnd, pw::UINT message, pw::WPARAM wParam, pw::LPARAM lParam) {
    g_playerSaw.push_back(message);
    return pw::defWindowProc(hwnd, message, wParam, lParam);
}

pw::LPARAM point(int x, int y) { return static_cast<pw::LPARAM>((static_cast<uint32_t>(y & 0xFFFF) << 16) | (x & 0xFFFF)); }

class FrameWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        pw::resetProcessState();
        ResetWindowState();
        ResetContentCalls();
        g_playerSaw.clear();
        g_suppressUI = false;
        SetEnding(false);
        CRuntimeCLIParser::GetInstance()->Reset();
        RequestIdManager::ResetProcessState();
        platform::mailslot::setRuntimeFolder(std::filesystem::current_path() / "runtime");
        PymWindows& w = Windows();
        w.launchMessage = pw::registerWindowMessage("_dorv_package_manager_launch_");
        w.getPropertyMessage = pw::registerWindowMessage("com.talvo.kov.player.get-property");
        ASSERT_TRUE(RegisterFrameClass());
        ASSERT_TRUE(pw::registerClass(pw::WindowClass{"player_stage", playerProc}));
        w.frame = pw::createWindow(0, kFrameClassName, kWindowTitle, 0, 0, 0, 900, 700, nullptr, nullptr);
        w.stage = pw::createWindow(0, "player_stage", u"", pw::WS_CHILD, 0, 0, 900, 700, w.frame, nullptr);
        ASSERT_NE(nullptr, w.stage);
        pw::WNDPROC previous = pw::setWindowProc(w.stage, StageWindowProc);
        pw::setProp(w.stage, "com.talvo.pym.kitharbor.kvc-player", reinterpret_cast<void*>(previous));
        g_playerSaw.clear();
    }
    void TearDown() override {
        g_suppressUI = false;
        SetEnding(false);
        CRuntimeCLIParser::GetInstance()->Reset();
        RequestIdManager::ResetProcessState();
        pw::resetProcessState();
        ResetWindowState();
    }
    pw::LRESULT stage(pw::UINT message, pw::WPARAM wParam, pw::LPARAM lParam) {
        return pw::sendMessage(Windows().stage, message, wParam, lParam);
    }
    pw::RECT frameRect() {
        pw::RECT r;
        pw::getWindowRect(Windows().frame, r);
        return r;
    }
    WindowMgr manager_;
};

TEST_F(FrameWindowTest, AResizeStopsAtTheSmallestFrame) {
    manager_.ShowAt(0, 0, 0, 900, 700);
    stage(pw::WM_LBUTTONDOWN, pw::MK_LBUTTON, point(890, 690));  // on the grip
    EXPECT_EQ(pw::IDC_ARROW, pw::currentCursor());
    stage(pw::WM_MOUSEMOVE, pw::MK_LBUTTON, point(940, 720));
    EXPECT_EQ((pw::RECT{0, 0, 950, 730}), frameRect());
    stage(pw::WM_MOUSEMOVE, pw::MK_LBUTTON, point(100, 100));
    EXPECT_EQ((pw::RECT{0, 0, 810, 530}), frameRect());
    pw::RECT s;
    pw::getClientRect(Windows().stage, s);
    EXPECT_EQ((pw::RECT{0, 0, 810, 530}), s);
    stage(pw::WM_LBUTTONUP, 0, point(100, 100));
    stage(pw::WM_MOUSEMOVE, pw::MK_LBUTTON, point(300, 300));
    EXPECT_EQ((pw::RECT{0, 0, 810, 530}), frameRect());
}

TEST_F(FrameWindowTest, NoResizeStartsOnTheGripWhenMaximisedOrDisabled) {
    manager_.ShowAt(0, 0, 0, 900, 700);
    manager_.DisableResize();
    EXPECT_FALSE(IsOnResizeGrip(890, 690));
    stage(pw::WM_LBUTTONDOWN, pw::MK_LBUTTON, point(890, 690));
    stage(pw::WM_MOUSEMOVE, pw::MK_LBUTTON, point(950, 750));
    EXPECT_EQ((pw::RECT{0, 0, 900, 700}), frameRect());
    EXPECT_EQ(pw::IDC_ARROW, pw::currentCursor());
    manager_.EnableResize();
    EXPECT_TRUE(IsOnResizeGrip(890, 690));
    stage(pw::WM_MOUSEMOVE, 0, point(890, 690));
    EXPECT_EQ(pw::IDC_SIZENWSE, pw::currentCursor());
    manager_.Maximize();
    EXPECT_FALSE(IsOnResizeGrip(1910, 1030));
    manager_.Restore();
    EXPECT_TRUE(IsOnResizeGrip(890, 690));
}

TEST_F(FrameWindowTest, AMoveFollowsTheMouseFromStartMoveToTheRelease) {
    manager_.ShowAt(0, 100, 100, 900, 700);
    stage(pw::WM_LBUTTONDOWN, pw::MK_LBUTTON, point(10, 10));
    manager_.StartMove();
    stage(pw::WM_MOUSEMOVE, pw::MK_LBUTTON, point(30, 15));
    EXPECT_EQ((pw::RECT{120, 105, 1020, 805}), frameRect());
    stage(pw::WM_LBUTTONUP, 0, point(30, 15));
    stage(pw::WM_MOUSEMOVE, pw::MK_LBUTTON, point(60, 60));
    EXPECT_EQ((pw::RECT{120, 105, 1020, 805}), frameRect());
}

TEST_F(FrameWindowTest, UserEventsReachTheContentAndNotThePlayer) {
    stage(pw::WM_RBUTTONDOWN, 0, point(12, 34));
    stage(pw::WM_SYSKEYDOWN, pw::VK_MENU, 0);
    stage(pw::WM_SYSKEYDOWN, pw::VK_MENU, 1 << 30);  // a repeat
    stage(pw::WM_SYSCHAR, 'a', 0);
    pw::sendMessage(Windows().frame, pw::WM_CLOSE, 0, 0);
    const auto calls = TakeContentCalls();
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ("fyrNotifyRightClick", calls[0].name);
    EXPECT_EQ((std::vector<std::string>{"-1", "12", "34"}), calls[0].values);
    EXPECT_EQ("fyrNotifyAltKeyDown", calls[1].name);
    EXPECT_EQ((std::vector<std::string>{"-2"}), calls[1].values);
    EXPECT_EQ("fyrNotifyAltKeyDown", calls[2].name);
    EXPECT_EQ((std::vector<std::string>{"-3", "97"}), calls[2].values);
    EXPECT_EQ("fyrPostExit", calls[3].name);
    EXPECT_TRUE(pw::isWindow(Windows().frame));  // the content decides
    // The player saw the character, never the click nor the Alt key.
    EXPECT_EQ((std::vector<pw::UINT>{pw::WM_SYSCHAR}), g_playerSaw);
    EXPECT_EQ(0, stage(WM_CALL_CONTENT, 0, 0));
}

TEST_F(FrameWindowTest, ASilentRunNeverShowsTheFrameAndAnswersTheBoundsGiven) {
    g_suppressUI = true;
    manager_.ShowAt(1, 5, 6, 1000, 800);
    EXPECT_FALSE(pw::isWindowVisible(Windows().frame));
    int32_t x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(manager_.GetBounds(x, y, w, h));
    EXPECT_EQ((std::vector<int32_t>{5, 6, 1000, 800}), (std::vector<int32_t>{x, y, w, h}));
    g_suppressUI = false;
    manager_.ShowAt(0, 5, 6, 1000, 800);
    EXPECT_TRUE(pw::isWindowVisible(Windows().frame));
    manager_.Maximize();
    ASSERT_TRUE(manager_.GetBounds(x, y, w, h));  // the normal place, not the maximised one
    EXPECT_EQ((std::vector<int32_t>{5, 6, 1000, 800}), (std::vector<int32_t>{x, y, w, h}));
}

TEST_F(FrameWindowTest, TheStageAsksTheFrameState) {
    int32_t record[5] = {7, -1, 0, 0, 0};
    stage(Windows().getPropertyMessage, 0, reinterpret_cast<pw::LPARAM>(record));
    EXPECT_EQ(0, record[1]);
    pw::showWindow(Windows().frame, pw::SW_SHOW);
    stage(Windows().getPropertyMessage, 0, reinterpret_cast<pw::LPARAM>(record));
    EXPECT_EQ(1, record[1]);
    int32_t rect[5] = {2, 0, 0, 0, 0};
    stage(Windows().getPropertyMessage, 0, reinterpret_cast<pw::LPARAM>(rect));
    EXPECT_EQ((std::vector<int32_t>{0, 0, 900, 700}), (std::vector<int32_t>{rect[1], rect[2], rect[3], rect[4]}));
    EXPECT_TRUE(g_playerSaw.empty());
}

// Handed-over lines are carried out one after the other, in the order they came: each waits
// until the content is ready and the line before it has ended.
TEST_F(FrameWindowTest, HandedOverLinesWaitInOrderBehindTheLineInProgress) {
    auto sentLines = [] {
        std::vector<std::string> lines;
        for (const ContentCall& call : TakeContentCalls()) {
            EXPECT_EQ("fyrHandleCommandLine", call.name);
            EXPECT_EQ(4u, call.values.size());
            if (call.values.size() == 4) {
                EXPECT_EQ("0", call.values[2]);
                lines.push_back(call.values[1]);
            }
        }
        return lines;
    };
    EXPECT_EQ(HandOver::Taken, HandOverCommandLine(Windows().frame, u"-a -CurrDir=\"C:\\w\""));
    std::u16string line;
    CRuntimeCLIParser::GetInstance()->GetCommandLine(line);
    EXPECT_EQ(u"-a -CurrDir=\"C:\\w\"", line);
    EXPECT_TRUE(sentLines().empty()) << "not ready yet";

    RequestIdManager::GetInstance()->SetReady();
    EXPECT_EQ(HandOver::Taken, HandOverCommandLine(Windows().frame, u"-b -CurrDir=\"C:\\v\""));
    EXPECT_EQ(sentLines(), std::vector<std::string>{"-a -CurrDir=\"C:\\w\""}) << "the first waiting line";
    EXPECT_EQ(HandOver::Taken, HandOverCommandLine(Windows().frame, u"-c -CurrDir=\"C:\\v\""));
    EXPECT_TRUE(sentLines().empty()) << "-a is in progress";

    EXPECT_TRUE(CRuntimeCLIParser::GetInstance()->FinishLine());
    EXPECT_EQ(sentLines(), std::vector<std::string>{"-b -CurrDir=\"C:\\v\""});
    // The content takes -b without calling the installer: it has ended when the call returns.
    auto* request = new PymRequest;
    request->name = "fyrHandleCommandLine";
    stage(WM_CALL_CONTENT, reinterpret_cast<pw::WPARAM>(request), 0);
    EXPECT_EQ(sentLines(), std::vector<std::string>{"-c -CurrDir=\"C:\\v\""});
    EXPECT_FALSE(CRuntimeCLIParser::GetInstance()->FinishLine());
    EXPECT_FALSE(CLIParser::IsLineInProgress());
}

// A handed-over line's console lines and exit code go to the start that handed it over (here
// this process, waiting on its own socket), not to the standard error stream; a line of the
// program's own writes its lines there as before.
TEST_F(FrameWindowTest, AHandedOverLineTellsItsCallerItsLinesAndItsCode) {
    g_suppressUI = true;
    RequestIdManager::GetInstance()->SetReady();
    HandOverOutcomeBox box;
    ASSERT_TRUE(box.Open());
    struct Case {
        const char* what;
        int32_t commandCode;  // set by a command of the line, 0: none
        int32_t contentCode;  // the content's code for the line
        int32_t expected;
    };
    for (const Case& c : {Case{"the code a command set wins", 2, 1, 2}, Case{"else the content's", 0, 9, 9}}) {
        SCOPED_TRACE(c.what);
        g_exitCode = 5;  // left by the line before: not this line's
        int32_t installer = 0;
        ASSERT_EQ(HandOver::Taken, HandOverCommandLine(Windows().frame, u"-x -CurrDir=\"C:\\w\"", &installer));
        EXPECT_EQ(::getpid(), installer);
        EXPECT_EQ(::getpid(), CLIParser::LineCaller());
        testing::internal::CaptureStderr();
        WriteCliLine("The package cannot be read.");
        if (c.commandCode != 0) g_exitCode = c.commandCode;
        EXPECT_FALSE(EndCommandLine(c.contentCode));
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
        const auto outcome = box.Wait(installer, kHandOverOutcomeWait);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(c.expected, outcome->exitCode);
        EXPECT_EQ("The package cannot be read.\n", outcome->text);
    }
    // A line that nobody handed over (a message's, say) writes its lines itself.
    CRuntimeCLIParser::GetInstance()->Set(u"-y", false);
    CRuntimeCLIParser::GetInstance()->Run();
    EXPECT_EQ(0, CLIParser::LineCaller());
    testing::internal::CaptureStderr();
    WriteCliLine("shown");
    EXPECT_EQ("shown\n", testing::internal::GetCapturedStderr());
    EXPECT_FALSE(EndCommandLine(0));
}

// A program that has decided to end refuses the line, so that the second start runs it itself.
TEST_F(FrameWindowTest, AnEndingProgramRefusesAHandedOverLine) {
    SetEnding(true);
    EXPECT_EQ(HandOver::Refused, HandOverCommandLine(Windows().frame, u"-x -CurrDir=\"C:\\w\""));
    EXPECT_EQ(0u, CRuntimeCLIParser::GetInstance()->WaitingCount());
}

TEST_F(FrameWindowTest, AStaleSectionFailsTheHandOver) {
    platform::sharedmem::SharedSection stale;
    ASSERT_TRUE(platform::sharedmem::SharedSection::create(HandOverSectionName(::getpid()), 16, stale));
    EXPECT_EQ(HandOver::Failed, HandOverCommandLine(Windows().frame, u"-x"));
}

TEST_F(FrameWindowTest, ASectionOpenToOthersIsRefused) {
    const int32_t pid = 999999;  // no such process of ours
    const std::string name = HandOverSectionName(pid);
    const int fd = ::open(platform::sharedmem::objectPath(name).c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0644);
    ASSERT_EQ(0, ::ftruncate(fd, 64));
    const char16_t text[] = u"-evil";
    ASSERT_EQ(static_cast<ssize_t>(sizeof text), ::pwrite(fd, text, sizeof text, 0));
    ::close(fd);
    std::u16string read;
    EXPECT_FALSE(ReadHandOverSection(name, read));
    pw::sendMessage(Windows().frame, Windows().launchMessage, static_cast<pw::WPARAM>(pid), 0);
    std::u16string line;
    CRuntimeCLIParser::GetInstance()->GetCommandLine(line);
    EXPECT_EQ(u"", line);
    platform::sharedmem::SharedSection::unlink(name);
}

#ifdef EARLIER_INSTALLER
// A running installer whose process is stopped keeps its window: a second start waits for it to
// take the line, at most its bound, and then ends as a failed start that says why (not that no
// installer runs, nor that the installer refused the line).
TEST(HandOverToAStoppedInstaller, TheStartSaysSoWhenItsWaitRunsOut) {
    pw::resetProcessState();
    const std::filesystem::path folder = std::filesystem::current_path() / "runtime";
    platform::mailslot::setRuntimeFolder(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    int out[2];
    ASSERT_EQ(0, ::pipe(out));
    platform::process::SpawnOptions options;
    options.standardOutput = out[1];
    const auto peer = platform::process::spawn(EARLIER_INSTALLER, {folder.string()}, options);
    ::close(out[1]);
    ASSERT_TRUE(peer.has_value());
    char ready[16] = {};
    EXPECT_EQ(6, ::read(out[0], ready, sizeof ready - 1));
    ::close(out[0]);
    ASSERT_EQ(0, ::kill(*peer, SIGSTOP));
    Windows().launchMessage = pw::registerWindowMessage("_dorv_package_manager_launch_");

    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const std::optional<int32_t> code = OfferToRunningInstaller(u"-suppress", std::chrono::seconds(1));
    const auto waited = std::chrono::steady_clock::now() - start;
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::kill(*peer, SIGKILL);
    ::waitpid(*peer, nullptr, 0);
    EXPECT_EQ(code, std::optional<int32_t>(kStartupFailureCode));
    EXPECT_EQ(err,
              "Kitharbor could not start: the installer that is already running has not taken the command line "
              "within 1 second\n");
    // It waited its bound, not the 30 minutes a start waits at most (however busy the machine).
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(60));
    pw::resetProcessState();
}
#endif

TEST_F(FrameWindowTest, HoldingShiftAtStartMakesTheProcessDpiAwareWithOneBeep) {
    HandleShiftAtStart();
    EXPECT_FALSE(pw::isProcessDpiAware());
    EXPECT_EQ(0, pw::beepCount());
    pw::setKeyState(pw::VK_SHIFT, true);
    HandleShiftAtStart();
    EXPECT_TRUE(pw::isProcessDpiAware());
    EXPECT_EQ(1, pw::beepCount());
}

TEST(JoinArguments, ArgumentsComeBackWholeWhenTheLineIsSplitByTheWindowsRules) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-x"},
        {"-install", "C:\\a b\\x.ktz"},
        {"", "a\"b", "c\\\"d"},
        {"ends\\", "dir with blank\\", "tab\there"},
    };
    for (const auto& args : cases)
        EXPECT_EQ(args, platform::process::splitCommandLine(JoinArguments(args))) << JoinArguments(args);
    EXPECT_EQ("-x \"C:\\a b\"", JoinArguments({"-x", "C:\\a b"}));
}

}  // namespace
