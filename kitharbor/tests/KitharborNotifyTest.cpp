// Notifications and replies to running hosts over real mailslots: the program's endpoint
// "khb-6.0" and a test host's endpoint "testhost-1.0" in this process, each with its own mailslot.
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tambra/tests/TambraTestEnvironment.h"
#include "kitharbor/tests/KitharborManagerFixture.h"
#include "kitharbor/tests/KitharborServicesFixture.h"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using Tambra::CorvaneTalk;
using kitharbor_test::HostProduct;
using kitharbor_test::Manager;
using kitharbor_test::ScriptedUI;

std::string narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

// Records the bodies that reach an endpoint.
class Recorder : public CorvaneTalk::MsgHandler {
public:
    explicit Recorder(std::vector<std::string>& bodies) : m_bodies(bodies) {}
    int32_t handle(int, CorvaneTalk::Message& message, Tambra::TbString*) override {
        m_bodies.push_back(message.body.str());
        return 0;
    }
    Tambra::TbString getType() const override { return "KvScript"; }
    int32_t getSerialNumber() const override { return -1; }

private:
    std::vector<std::string>& m_bodies;
};

class Notify : public tambra_test::TambraTest {
protected:
    void SetUp() override {
        TambraTest::SetUp();
        manager.SetUI(&ui);
        manager.SetWaitFunction([this](int32_t ms) { waits.push_back(ms); });
        host = new HostProduct(u"TestHost", u"1.0");
        host->SetTargetName(u"testhost-1.0");
        manager.AddProduct(host);
    }
    void TearDown() override {
        hostEndpoint.reset();
        program.reset();
        TambraTest::TearDown();
    }
    // The program's endpoint and the test host's, over an application list that names both.
    void start() {
        tambra_test::Store store;
        store.app("khb-6.0", {{"Path", "/bin/true"}});
        store.app("testhost-1.0", {{"Path", "/bin/true"}});
        program = std::make_unique<CorvaneTalk>("khb-6.0", new Recorder(programBodies), true);
        hostEndpoint = std::make_unique<CorvaneTalk>("testhost-1.0", new Recorder(hostBodies), false);
        ASSERT_NE(CorvaneTalk::mainEndpoint(), nullptr);
        // The test host's endpoint lives in this process: the list says so.
        ASSERT_TRUE(Tambra::getDefaultConnector()->setProcessId("testhost-1.0", int32_t(::getpid())));
        ASSERT_TRUE(CDorvKitharbor::IsTargetRunning(u"testhost-1.0"));
    }
    // Pumps until `done` holds (at most 20 s: a bound for a broken library, not a delay).
    bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            CorvaneTalk::pump(3);
            if (done())
                return true;
            std::this_thread::yield();
        }
        return false;
    }

    Manager manager;
    ScriptedUI ui;
    HostProduct* host = nullptr;
    std::vector<int32_t> waits;
    std::unique_ptr<CorvaneTalk> program, hostEndpoint;
    std::vector<std::string> programBodies, hostBodies;
};

TEST(NotificationText, OperationWordsByCode) {
    CDorvExtension ext;
    ext.m_name = u"Tool \"quoted\"";
    ext.m_type = u"plugin";
    const char* words[] = {"Enable", "Disable", "Update", "Install", "Remove", "", ""};
    for (int32_t code = 0; code <= 6; ++code) {
        std::u16string text;
        CDorvKitharbor::BuildNotification(&ext, code == 6 ? -1 : code, text);
        EXPECT_EQ(narrow(text), std::string("Notification Operation=\"") + words[code] +
                                    "\" Name=\"Tool \"quoted\"\" Type=\"plugin\"")
            << code;
    }
    std::u16string untouched = u"kept";
    CDorvKitharbor::BuildNotification(nullptr, 3, untouched);
    EXPECT_EQ(untouched, u"kept");
}

TEST_F(Notify, TheInstallNotificationReachesARunningHost) {
    start();
    CDorvExtension ext;
    ext.m_name = u"Tool";
    ext.m_type = u"plugin";
    std::u16string text;
    CDorvKitharbor::BuildNotification(&ext, 3, text);
    manager.NotifyProduct(host, text);
    ASSERT_TRUE(pumpUntil([&] { return !hostBodies.empty(); }));
    EXPECT_EQ(hostBodies[0], "Notification Operation=\"Install\" Name=\"Tool\" Type=\"plugin\"");
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(Notify, RepliesBySourceKind) {
    start();
    manager.SetResultCode(3);
    // Kind 0: the name itself is the target.
    manager.SetRequestSource({0, u"testhost-1.0"});
    manager.SetResponseCode(u"0");
    manager.SetResponseText(u"done");
    manager.SendResponse();
    ASSERT_TRUE(pumpUntil([&] { return !hostBodies.empty(); }));
    EXPECT_EQ(hostBodies[0], "Response 3 0 done");
    EXPECT_EQ(manager.GetRequestSource().kind, 2) << "sent: the reply is reset";
    EXPECT_EQ(manager.GetResponseText(), u"");

    // Kind 1: a product by its display name.
    manager.SetRequestSource({1, u"TestHost Nv6"});
    manager.SetResponseText(u"again");
    manager.SendResponse();
    ASSERT_TRUE(pumpUntil([&] { return hostBodies.size() == 2; }));
    EXPECT_EQ(hostBodies[1], "Response 3 0 again");

    // A target that is not running keeps the reply for the next attempt, and shows nothing.
    manager.SetRequestSource({0, u"absent-1.0"});
    manager.SetResponseCode(u"1");
    manager.SetResponseText(u"later");
    manager.SendResponse();
    EXPECT_EQ(manager.GetResponseText(), u"later");
    EXPECT_EQ(manager.GetRequestSource().name, u"absent-1.0");
    EXPECT_TRUE(ui.shown.empty());

    // An unknown product: a message names it and the reply is dropped.
    manager.SetRequestSource({1, u"Nobody"});
    manager.SendResponse();
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(narrow(ui.shown[0].text).find("Nobody"), std::string::npos);
    EXPECT_EQ(manager.GetResponseText(), u"");
    EXPECT_EQ(hostBodies.size(), 2u);
}

TEST_F(Notify, TargetsThatCannotBeReached) {
    start();
    const std::u16string longTarget(256, u'a');
    EXPECT_FALSE(CDorvKitharbor::IsTargetRunning(longTarget));
    EXPECT_FALSE(manager.CheckMessagingTarget(longTarget));
    EXPECT_FALSE(manager.CheckMessagingTarget(u"absent-1.0"));
    EXPECT_TRUE(ui.shown.empty()) << "a host that is not running is only logged";
    EXPECT_FALSE(manager.CheckMessagingTarget(u""));
    EXPECT_EQ(ui.shown.size(), 1u) << "no target at all is shown";
    HostProduct absent(u"Absent", u"1.0");
    absent.SetTargetName(u"absent-1.0");
    manager.NotifyProduct(&absent, u"Notification");
    manager.NotifyProduct(nullptr, u"Notification");
    EXPECT_EQ(ui.shown.size(), 1u);
    // Sending straight to a target longer than any specifier fails like an unreachable one.
    manager.SendMessage(longTarget, u"x");
    EXPECT_EQ(ui.shown.size(), 2u);
}

TEST_F(Notify, QuittingAHostWaitsAtMostOneSecondMoreThanAsked) {
    start();
    host->running = true;
    host->SetQuitArgument(u"Quit");
    ui.answers = {201, 2};
    bool closed = false;
    EXPECT_EQ(manager.CloseRunningProduct(host, closed, u"Tool", 30, false), 1);
    EXPECT_EQ(waits, std::vector<int32_t>(31, 1000)) << "30 seconds give at most 31 waits";
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[0].type, 258);
    EXPECT_EQ(ui.shown[1].type, 257) << "then the user is asked to close it";
    EXPECT_EQ(ui.waitsBegun, 1);
    EXPECT_EQ(ui.waitsEnded, 1);
    EXPECT_FALSE(closed);
    ASSERT_TRUE(pumpUntil([&] { return !hostBodies.empty(); }));
    EXPECT_EQ(hostBodies[0], "Quit");

    // The host that quits during the waits: closed, to be restarted.
    waits.clear();
    ui.answers = {201};
    manager.SetWaitFunction([this](int32_t ms) {
        waits.push_back(ms);
        if (waits.size() == 3)
            host->running = false;
    });
    EXPECT_EQ(manager.CloseRunningProduct(host, closed, u"Tool", 30, false), 0);
    EXPECT_EQ(waits.size(), 3u);
    EXPECT_TRUE(closed);
}

}  // namespace
