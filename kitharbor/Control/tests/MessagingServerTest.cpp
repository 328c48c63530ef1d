// The program's endpoint behind the running message server: a TCP client on 127.0.0.1 hands the
// server a "KvScript" message for "khb-6.0"; a signed one becomes a command line for the content
// when the pump command runs, one altered after signing never arrives. Its own test program,
// since every server test holds the server's fixed port.
#include "kitharbor/Control/MessagingCommands.h"

#include "kitharbor/Control/CLIParser.h"
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/Control/tests/ContentRecorder.h"
#include "kitharbor/tambra/tests/TambraTestEnvironment.h"
#include "wirrow/Acceptor.h"
#include "wirrow/Message.h"
#include "wirrow/Settings.h"
#include "wirrow/StandAlone.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

namespace {

using Texts = std::vector<std::string>;

class MessagingServer : public tambra_test::TambraTest {
protected:
    void SetUp() override {
        TambraTest::SetUp();
        const auto& root = suite::test::testFolder();
        platform::shell::setKnownFolder(platform::shell::KnownFolder::RoamingAppData, root / "roaming");
        platform::shell::setKnownFolder(platform::shell::KnownFolder::ProgramFilesCommon, root / "common");
        {
            tambra_test::Store store;
            store.app("khb-6.0", {{"Path", "/bin/true"}});
        }
        ResetContentCalls();
        CRuntimeCLIParser::GetInstance()->Reset();
        CPumpCorvaneTalkMessageCommand::ResetProcessState();
        g_messagingEndpoint = nullptr;
    }
    void TearDown() override {
        if (acceptor) {
            acceptor->stop();
            if (serverThread.joinable())
                serverThread.join();
            acceptor.reset();
        }
        delete g_messagingEndpoint;
        g_messagingEndpoint = nullptr;
        CPumpCorvaneTalkMessageCommand::ResetProcessState();
        CRuntimeCLIParser::GetInstance()->Reset();
        ResetContentCalls();
        TambraTest::TearDown();
    }
    void startServer() {
        acceptor = std::make_unique<talvo::wirrow::Acceptor<talvo::wirrow::StandAlone>>(
            "server",
            [this](const std::string& s, const std::string& t) {
                {
                    std::lock_guard<std::mutex> guard(logLock);
                    log.push_back(s + ": " + t);
                }
                logChanged.notify_all();
            },
            nullptr);
        serverThread = std::thread([this] { acceptor->main(); });
        std::unique_lock<std::mutex> guard(logLock);
        ASSERT_TRUE(logChanged.wait_for(guard, std::chrono::seconds(30), [this] {
            for (const auto& line : log)
                if (line.find("ACCEPTOR started, port") != std::string::npos)
                    return true;
            return false;
        }));
    }
    // The wire text of a message from a client to "khb-6.0", signed with the user's key.
    std::string wire(const std::string& body) {
        talvo::wirrow::Settings& settings = acceptor->standAlone().settings();
        settings.refresh();
        talvo::wirrow::Message m;
        m.version = "2.05";
        m.target = "khb-6.0";
        m.sender = "alpha-1.0";
        m.type = "KvScript";
        m.body = body;
        std::string text;
        EXPECT_TRUE(m.write(settings, text));
        return text;
    }
    void sendOverTcp(const std::string& text) {
        talvo::wirrow::Settings& settings = acceptor->standAlone().settings();
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket client(io);
        client.connect(
            {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(settings.port))});
        boost::asio::write(client, boost::asio::buffer(text));
    }
    std::vector<Texts> commandLines() {
        for (const ContentCall& call : TakeContentCalls())
            if (call.name == "fyrHandleCommandLine")
                lines.push_back(call.values);
        return lines;
    }
    // Runs the pump command until `done` holds (at most 20 s: a bound for a broken server, not a
    // delay the test relies on).
    bool pumpUntil(CFyrCommand& pump, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            pump.execute();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::unique_ptr<talvo::wirrow::Acceptor<talvo::wirrow::StandAlone>> acceptor;
    std::thread serverThread;
    std::mutex logLock;
    std::condition_variable logChanged;
    std::vector<std::string> log;
    std::vector<Texts> lines;
};

TEST_F(MessagingServer, OnlyASignedClientMessageReachesTheContentAsACommandLine) {
    CPumpCorvaneTalkMessageCommand pump;
    ASSERT_NE(g_messagingEndpoint, nullptr);
    RequestIdManager::GetInstance()->SetReady();
    startServer();
    const std::string good = wire("-install \"package.ktz\" product=\"Test Host\"");
    std::string altered = good;
    const size_t at = altered.find("package.ktz");
    ASSERT_NE(at, std::string::npos);
    altered.replace(at, 11, "evilpkg.ktz");
    sendOverTcp(altered);
    sendOverTcp(good);
    ASSERT_TRUE(pumpUntil(pump, [&] { return !commandLines().empty(); }));
    for (int i = 0; i < 5; ++i)
        pump.execute();
    EXPECT_EQ(commandLines(),
              (std::vector<Texts>{{"-1", "-install \"package.ktz\" product=\"Test Host\"", "0", "0"}}));
}

}  // namespace
