// An installation tells a running host that takes notifications: over real mailslots, the test
// host's endpoint "testhost-1.0" in this process receives the install notification. A host that
// had to be closed for the installation is started again through the messaging library: the
// application list names the test peer program as the host, and the peer really starts.
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tambra/Specifier.h"
#include "kitharbor/tambra/tests/TambraTestEnvironment.h"
#include "kitharbor/tests/KitharborInstallFixture.h"

#include "platform/process/Process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace install_test;
using Tambra::CorvaneTalk;
using suite::test::writeFile;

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

// A host that asks to be told about operations.
class NotifiedHost : public HostProduct {
public:
    NotifiedHost() : HostProduct(u"TestHost", u"1.0", u"Fam") { m_needOperationNotification = true; }
};

class InstallingNotify : public Installing {
protected:
    void SetUp() override {
        Installing::SetUp();
        const auto& root = zrfc_test::folder();
        fs::create_directories(root / "xdg");
        platform::mailslot::setRuntimeFolder(root / "xdg" / "talvo-mailslots");
        setenv("XDG_RUNTIME_DIR", (root / "xdg").c_str(), 1);
        setenv("TALVO_STROQUE_DATABASE", tambra_test::Store::path().c_str(), 1);
        setenv("TALVO_STROQUE_LIBRARY", TALVO_STROQUE_LIBRARY, 1);
        talvoStroqueSetDatabasePath(tambra_test::Store::path().c_str());
        Tambra::WQMSession::setLibraryPath(TALVO_STROQUE_LIBRARY);
    }
    void TearDown() override {
        for (pid_t pid : started) {
            ::kill(pid, SIGKILL);
            platform::process::waitForExit(pid);
        }
        hostEndpoint.reset();
        program.reset();
        CorvaneTalk::stopLibrary();
        Tambra::destroyDefaultConnector();
        CorvaneTalk::closeProbeStream();
        Tambra::CorvaneTalkData::MessageGlobals::release();
        CorvaneTalk::releaseUserIds();
        Tambra::setup::resetForTests();
        Tambra::resetLastSerialNumberForTests();
        Installing::TearDown();
    }

    // The test host "TestHost" with the messaging specifier "testhost-1.0" and the token "$t".
    template <class Host = NotifiedHost>
    Host* testHost() {
        auto* host = new Host;
        host->SetTargetName(u"testhost-1.0");
        host->table[u"t"] = u"C:\\Program Files\\TestHost\\Ext";
        host->SetStoreFolders(u"C:\\store\\TestHost\\machine\\", u"C:\\store\\TestHost\\user\\");
        host->SetProductId(addProduct(u"TestHost"));
        manager->AddProduct(host);
        return host;
    }
    // Pumps until `done` holds (at most 20 s: a bound for a broken library, not a delay).
    static bool waitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            CorvaneTalk::pump(3);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::unique_ptr<CorvaneTalk> program, hostEndpoint;
    std::vector<std::string> programBodies, hostBodies;
    std::vector<pid_t> started;
};

TEST_F(InstallingNotify, TheRunningHostReceivesTheInstallNotification) {
    tambra_test::Store store;
    store.app("khb-6.0", {{"Path", "/bin/true"}});
    store.app("testhost-1.0", {{"Path", "/bin/true"}});
    program = std::make_unique<CorvaneTalk>("khb-6.0", new Recorder(programBodies), true);
    hostEndpoint = std::make_unique<CorvaneTalk>("testhost-1.0", new Recorder(hostBodies), false);
    ASSERT_TRUE(Tambra::getDefaultConnector()->setProcessId("testhost-1.0", int32_t(::getpid())));

    NotifiedHost* host = testHost();
    writeFile(onC("pkg/n.kti"), kti("Noted", file("n.js", "$t"), "1.0.0",
                                    "<product name=\"TestHost\" version=\"1\" primary=\"true\" />"));
    writeFile(onC("pkg/n.js"), "n");
    Call call;
    ASSERT_NE(install(u"C:\\pkg\\n.kti", call), nullptr) << shownTexts();
    EXPECT_EQ(call.product, host);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (hostBodies.empty() && std::chrono::steady_clock::now() < end) {
        CorvaneTalk::pump(3);
        std::this_thread::yield();
    }
    ASSERT_EQ(hostBodies.size(), 1u);
    EXPECT_EQ(hostBodies[0], "Notification Operation=\"Install\" Name=\"Noted\" Type=\"Command\"");
}

// A host that does not ask to be told about operations.
class QuietHost : public HostProduct {
public:
    QuietHost() : HostProduct(u"TestHost", u"1.0", u"Fam") {}
};

// The user closes the running host when asked to (the question of a host without quit request)
// and answers that it was closed.
class ClosingUI : public InstallUI {
public:
    int ShowMessage(const std::u16string& text, int type, bool report) override {
        if (type == 257 && host != nullptr) {
            shown.push_back({text, type});
            host->running = false;
            return 104;
        }
        return InstallUI::ShowMessage(text, type, report);
    }
    HostProduct* host = nullptr;
};

TEST_F(InstallingNotify, AHostClosedForTheInstallIsStartedAgain) {
    tambra_test::Store store;
    store.app("khb-6.0", {{"Path", "/bin/true"}});
    store.app("testhost-1.0", {{"Path", TAMBRA_PEER}});
    program = std::make_unique<CorvaneTalk>("khb-6.0", new Recorder(programBodies), true);
    const fs::path arguments = zrfc_test::folder() / "peer-arguments.txt";
    setenv("TAMBRA_PEER_ARGS", arguments.c_str(), 1);

    QuietHost* host = testHost<QuietHost>();
    host->running = true;
    ClosingUI closing;
    closing.host = host;
    manager->SetUI(&closing);
    writeFile(onC("pkg/q.kti"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension name=\"Quits\" version=\"1.0.0\" "
              "type=\"Command\" force-quit=\"true\">\n<author name=\"Me\" />\n"
              "<products><product name=\"TestHost\" version=\"1\" primary=\"true\" /></products>\n"
              "<files><file source=\"q.js\" destination=\"$t\" /></files>\n</dorvantis-extension>\n");
    writeFile(onC("pkg/q.js"), "q");
    Call call;
    ASSERT_NE(install(u"C:\\pkg\\q.kti", call), nullptr) << shownTexts();
    ASSERT_FALSE(closing.shown.empty());
    EXPECT_EQ(closing.shown.front().type, 257) << "asked to close the host first";
    EXPECT_EQ(suite::test::readFile(onC("Program Files/TestHost/Ext/q.js")), "q");

    // The host's specifier went to the library, which started the program the list names with
    // the specifier it serves.
    const int32_t pid = Tambra::getDefaultConnector()->getProcessId("testhost-1.0");
    ASSERT_GT(pid, 0);
    started.push_back(pid);
    const std::string expected = "-specifier\ntesthost-1.0\n-nostartupscreen\n";
    ASSERT_TRUE(waitFor([&] { return fs::exists(arguments) && suite::test::readFile(arguments) == expected; }))
        << (fs::exists(arguments) ? suite::test::readFile(arguments) : "no arguments written");
    EXPECT_TRUE(waitFor([] { return CorvaneTalk::Specifier("testhost-1.0", false).isRunning(); }));
    unsetenv("TAMBRA_PEER_ARGS");
}

TEST_F(InstallingNotify, LaunchingAHostStartsNothingWithoutEntryOrWhenItRuns) {
    tambra_test::Store store;
    store.app("khb-6.0", {{"Path", "/bin/true"}});
    store.app("testhost-1.0", {{"Path", TAMBRA_PEER}});
    program = std::make_unique<CorvaneTalk>("khb-6.0", new Recorder(programBodies), true);
    QuietHost* host = testHost<QuietHost>();
    struct Case {
        const char* what;
        bool nullProduct;
        const char16_t* entry;
        bool running;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no product", true, u"testhost-1.0", false, {"product is null in function launchPointProduct"}},
        {"no entry", false, u"", false, {"WQMEntry is empty in function launchPointProduct"}},
        {"running", false, u"testhost-1.0", true, {"try to launch product", "testhost-1.0"}},
    };
    for (const Case& c : cases) {
        host->SetTargetName(c.entry);
        host->running = c.running;
        markLog();
        manager->launchPointProduct(c.nullProduct ? nullptr : host);
        EXPECT_EQ(logLines("DEBUG"), c.lines) << c.what;
        EXPECT_EQ(Tambra::getDefaultConnector()->getProcessId("testhost-1.0"), 0) << c.what << ": nothing started";
    }
}

}  // namespace
