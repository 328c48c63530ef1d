// The script object model over the real player: the content calls the program's classes and
// sees their failures as script exceptions; the program calls the content.
#include "kitharbor/dom/KhbDomInit.h"

#include "kitharbor/Application.h"
#include "kitharbor/Control/PymRequest.h"
#include "kitharbor/WindowMgr.h"
#include "platform/shell/ShellFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pw = platform::window;
namespace fs = std::filesystem;

namespace {

struct RecordingApplication : IApplication {
    int ready = 0;
    std::vector<int32_t> exits;
    void Ready() override { ++ready; }
    void Exit(int32_t code) override { exits.push_back(code); }
};

struct NoWindows : IWindowMgr {
    void ShowAt(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void Minimize() override {}
    void Maximize() override {}
    void Restore() override {}
    void SetDraggableAreas(int32_t, const DraggableRect*) override {}
    bool GetBounds(int32_t&, int32_t&, int32_t&, int32_t&) override { return false; }
    void StartMove() override {}
    void DisableResize() override {}
    void EnableResize() override {}
};

// A class of the test with a setter alone, a getter alone, and a method that throws 7.
const MiniDOM::Member kProbeMembers[] = {
    {"setFoo", [](MiniDOM::ObjectClass* self, int32_t, const MiniDOM::Atom*) { return self->GetContext()->FromBool(true); }},
    {"getBar", [](MiniDOM::ObjectClass* self, int32_t, const MiniDOM::Atom*) { return self->GetContext()->FromText("bar"); }},
    {"throws7", [](MiniDOM::ObjectClass*, int32_t, const MiniDOM::Atom*) -> MiniDOM::Atom { throw 7; }},
    {nullptr, nullptr}};
const MiniDOM::ClassDescriptor kProbeDescriptor{"ProbeClass", nullptr, kProbeMembers};

class KhbDomTest : public ::testing::Test {
protected:
    void SetUp() override {
        pw::resetProcessState();
        KhbDomReset();
        root_ = fs::current_path() / "root";
        fs::create_directories(root_ / "c" / "app");
        platform::shell::setRoot(root_);
        const KovInitRecord init{3, 0, 0};
        ASSERT_EQ(0, KovInitialize(&init));
        ASSERT_TRUE(pw::registerClass(pw::WindowClass{"frame", pw::defWindowProc}));
        frame_ = pw::createWindow(0, "frame", u"", 0, 0, 0, 10, 10, nullptr, nullptr);
        KovStageCreateRecord record{1, 0, {0, 0}};
        stage_ = pw::createWindow(0, "com.talvo.kov.stage", u"", pw::WS_CHILD, 0, 0, 0, 0, frame_, &record);
        player_ = KovPlayerFromStageHWND(stage_);
        ASSERT_NE(nullptr, player_);
    }
    void TearDown() override {
        KovTerminate();
        KhbDomReset();
        pw::resetProcessState();
        platform::shell::resetFolders();
    }
    void load(const std::string& content) {
        std::ofstream(root_ / "c" / "app" / "Kitharbor.kvc") << content;
        ASSERT_EQ(0, KovPlayerLoadComponent(player_, u"C:\\app"));
        KhbDomInit(player_, &app_, &windows_);
        new MiniDOM::ObjectClass(KhbDomContext(), &kProbeDescriptor);
        pw::Message m;
        while (pw::peekMessage(m, true)) pw::dispatchMessage(m);
    }
    std::vector<std::string> traces() {
        std::vector<std::string> lines;
        for (int i = 0; KovPlayerTraceLine(player_, i); ++i) lines.push_back(KovPlayerTraceLine(player_, i));
        return lines;
    }
    fs::path root_;
    pw::HWND frame_ = nullptr, stage_ = nullptr;
    KovPlayer* player_ = nullptr;
    RecordingApplication app_;
    NoWindows windows_;
};

TEST_F(KhbDomTest, TheContentReachesTheApplicationObject) {
    load("on start\n  call Application.fyrCallBackReady\n  trace [$result]\n  call Application.externalAppExit 0 5\n"
         "  call Application.toString\n  trace $result\n  members m Application\n  trace $m.count\nend\n");
    EXPECT_EQ(1, app_.ready);
    EXPECT_EQ((std::vector<int32_t>{5}), app_.exits);
    // A method that returns nothing answers the canonical atom 256; enumeration finds nothing.
    EXPECT_EQ((std::vector<std::string>{"[undefined]", "[DOMObject ApplicationClass]", "0"}), traces());
}

TEST_F(KhbDomTest, MissingMembersAndNativeFailuresBecomeScriptExceptions) {
    load("on start\n"
         "  get v Probe.foo\n  trace $errortype $errornumber $error\n"
         "  get v Probe.baz\n  trace $errortype $errornumber $error\n"
         "  put Probe.bar 1\n  trace $errortype $errornumber $error\n"
         "  call Probe.missing\n  trace $errortype $errornumber $error\n"
         "  get v Probe[3]\n  trace $errortype $errornumber $error\n"
         "  call Probe.throws7\n  trace $errortype $errornumber $error [$result]\n"
         "  get v Probe.bar\n  trace $v [$error]\n"
         "  call Application.externalAppExit 0 notanumber\n  trace $errortype $error\n"
         "  call Application.externalAppExit 5\n  trace $errortype $error\n"
         "end\n");
    EXPECT_EQ((std::vector<std::string>{
                  "ReferenceError 1077 ProbeClass.foo is write-only",
                  "ReferenceError 1065 ProbeClass.baz is not defined",
                  "ReferenceError 1074 ProbeClass.bar is read-only",
                  "ReferenceError 1006 ProbeClass.missing is not a method",
                  "ReferenceError 1065 ProbeClass[3] is not defined",
                  "Error 0 Kov error #7 []",
                  "bar []",
                  "Error Kov error #4",
                  "Error Kov error #6",  // the code is the second argument; none is read past the end
              }),
              traces());
    EXPECT_TRUE(app_.exits.empty());
}

TEST_F(KhbDomTest, TheProgramCallsTheContentWithTheNameFirst) {
    load("gateway com.talvo.khb.controller.gateway.Application\n"
         "on fyrNotifyReady\n  trace $# [$*]\nend\n"
         "on fyrCallBack\n  trace $# [$*]\nend\n"
         "on fyrBroken\n  throw TypeError 1 broken\nend\n");
    PymRequest none;
    none.name = "fyrNotifyReady";
    SendRequestToContent(none);
    PymRequest two;
    two.name = "fyrCallBack";
    two.arguments.AppendText("-1");
    two.arguments.AppendText("0");
    SendRequestToContent(two);
    PymRequest broken;
    broken.name = "fyrBroken";
    SendRequestToContent(broken);  // logged and dropped, nothing thrown
    PymRequest later;
    later.name = "fyrNotifyReady";
    SendRequestToContent(later);
    EXPECT_EQ((std::vector<std::string>{"0 []", "2 [-1 0]", "0 []"}), traces());
}

}  // namespace
