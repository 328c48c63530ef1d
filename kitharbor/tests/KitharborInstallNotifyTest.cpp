// An installation tells a running host that takes notifications: over real mailslots, the test
// host's endpoint "testhost-1.0" in this process receives the install notification.
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tambra/tests/TambraTestEnvironment.h"
#include "kitharbor/tests/KitharborInstallFixture.h"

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

    std::unique_ptr<CorvaneTalk> program, hostEndpoint;
    std::vector<std::string> programBodies, hostBodies;
};

TEST_F(InstallingNotify, TheRunningHostReceivesTheInstallNotification) {
    tambra_test::Store store;
    store.app("khb-6.0", {{"Path", "/bin/true"}});
    store.app("testhost-1.0", {{"Path", "/bin/true"}});
    program = std::make_unique<CorvaneTalk>("khb-6.0", new Recorder(programBodies), true);
    hostEndpoint = std::make_unique<CorvaneTalk>("testhost-1.0", new Recorder(hostBodies), false);
    ASSERT_TRUE(Tambra::getDefaultConnector()->setProcessId("testhost-1.0", int32_t(::getpid())));

    auto* host = new NotifiedHost;
    host->SetTargetName(u"testhost-1.0");
    host->table[u"t"] = u"C:\\Program Files\\TestHost\\Ext";
    host->SetStoreFolders(u"C:\\store\\TestHost\\machine\\", u"C:\\store\\TestHost\\user\\");
    host->SetProductId(addProduct(u"TestHost"));
    manager->AddProduct(host);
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

}  // namespace
