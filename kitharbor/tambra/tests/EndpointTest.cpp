// Endpoints over real mailslots with a second process: delivery to a running endpoint and the
// "Result" back to a one-shot handler, launching an absent target and delivering its queued
// message, the "Timeout" of an expired message, the worker thread's "STATUS" answer, digests
// that do not verify, and launch parameters that hold shell syntax.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tambra/CorvaneTalkMessage.h"
#include "kitharbor/tambra/InterAppStream.h"
#include "kitharbor/tambra/MessageQueue.h"
#include "kitharbor/tambra/PrivateData.h"
#include "kitharbor/tambra/Specifier.h"
#include "kitharbor/tambra/tests/TambraTestEnvironment.h"
#include "platform/mailslot/Mailslot.h"
#include "platform/process/Process.h"

using Tambra::CorvaneTalk;
using Tambra::TbString;
using Message = CorvaneTalk::Message;

namespace {

// Records what reaches it; with a serial number it is a one-shot handler.
class Recorder : public CorvaneTalk::MsgHandler {
public:
    struct Seen {
        int kind;
        std::string type, body;
    };
    Recorder(std::vector<Seen>& seen, const char* type = "KvScript", int32_t serial = -1)
        : seen_(seen), type_(type), serial_(serial) {}
    int32_t handle(int kind, Message& message, TbString*) override {
        seen_.push_back({kind, message.type.str(), message.body.str()});
        return 0;
    }
    TbString getType() const override { return type_; }
    int32_t getSerialNumber() const override { return serial_; }

private:
    std::vector<Seen>& seen_;
    TbString type_;
    int32_t serial_;
};

class EndpointTest : public tambra_test::TambraTest {
protected:
    void TearDown() override {
        for (pid_t pid : peers_) {
            ::kill(pid, SIGKILL);
            platform::process::waitForExit(pid);
        }
        endpoint_.reset();
        TambraTest::TearDown();
    }

    // The installer's endpoint "khb-6.0" with a recording default handler, over a list that
    // names the peer program.
    void start(const std::string& peerPath = TAMBRA_PEER) {
        tambra_test::Store store;
        store.app("peer-1.0", {{"Path", peerPath}});
        store.app("khb-6.0", {{"Path", "/bin/true"}});
        endpoint_ = std::make_unique<CorvaneTalk>("khb-6.0", new Recorder(seen_), true);
        ASSERT_NE(Tambra::getDefaultConnector(), nullptr);
    }
    pid_t startPeer() {
        auto pid = platform::process::spawn(TAMBRA_PEER, {"-specifier", "peer-1.0"});
        EXPECT_TRUE(pid);
        peers_.push_back(*pid);
        // Running once its worker thread listens; its endpoint's own mailslot is made after the
        // worker thread started, and a message can be written to the peer only once it is there.
        EXPECT_TRUE(waitFor([] { return CorvaneTalk::Specifier("peer-1.0", false).isRunning(); }));
        const std::string slot = Tambra::mailslotPrefix().str() + "peer-1.0";
        EXPECT_TRUE(waitFor([&] { return platform::mailslot::MailslotWriter().open(slot); })) << slot;
        return *pid;
    }
    // Pumps until `done` holds (at most 20 s: a bound for a broken library, not a delay).
    bool waitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            CorvaneTalk::pump(3);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool sawBody(const std::string& body) {
        for (const auto& s : seen_)
            if (s.body == body) return true;
        return false;
    }
    void quitPeer() {
        Message quit;
        quit.target = "peer-1.0";
        quit.body = "QUIT";
        endpoint_->send(quit, false, 0, nullptr);
        for (pid_t pid : peers_) EXPECT_EQ(platform::process::waitForExit(pid), 0);
        peers_.clear();
    }

    std::vector<Recorder::Seen> seen_;
    std::unique_ptr<CorvaneTalk> endpoint_;
    std::vector<pid_t> peers_;
};

TEST_F(EndpointTest, MessageToARunningEndpointAndItsResultToAOneShotHandler) {
    start();
    startPeer();
    Message m;
    m.target = "peer";  // resolved to peer-1.0
    m.body = "hello";
    m.responseRequest = "Result";
    m.serialNumber = 700;
    std::vector<Recorder::Seen> results;
    endpoint_->registerHandler(new Recorder(results, "Result", 700));
    ASSERT_TRUE(endpoint_->send(m, false, 0, nullptr));
    EXPECT_EQ(m.target, "peer-1.0");
    ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
    EXPECT_EQ(results[0].kind, 3);
    EXPECT_EQ(results[0].body, "GOT:hello");
    EXPECT_EQ(endpoint_->findHandler("Result", 700), nullptr);  // one message, then it goes
    quitPeer();
}

TEST_F(EndpointTest, AbsentTargetIsLaunchedAndGetsItsQueuedMessage) {
    start();
    Message m;
    m.target = "peer-1.0";
    m.body = "first";
    m.responseRequest = "Result";
    EXPECT_FALSE(endpoint_->send(m, true, 0, nullptr));  // queued, not delivered yet
    const int32_t pid = Tambra::getDefaultConnector()->getProcessId("peer-1.0");
    ASSERT_GT(pid, 0);
    peers_.push_back(pid);
    ASSERT_TRUE(waitFor([&] { return sawBody("GOT:first"); }));
    quitPeer();
}

TEST_F(EndpointTest, UnreachableTargetWithoutLaunchingIsAnErrorAndAnExpiredMessageTimesOut) {
    start("/bin/true");  // starts, but never listens
    Message suppressed;
    suppressed.target = "peer-1.0";
    suppressed.body = "x";
    suppressed.responseRequest = "Error";
    EXPECT_FALSE(endpoint_->send(suppressed, false, 0, nullptr));
    ASSERT_TRUE(waitFor([&] { return sawBody("ERROR: LAUNCHING IS SUPPRESSED"); }));

    Message m;
    m.target = "peer-1.0";
    m.body = "anyone?";
    m.timeout = 1;
    m.responseRequest = "Timeout";
    EXPECT_FALSE(endpoint_->send(m, true, 0, nullptr));
    std::vector<Recorder::Seen> timeouts;
    endpoint_->registerHandler(new Recorder(timeouts, "Timeout", static_cast<int32_t>(m.serialNumber)));
    ASSERT_TRUE(waitFor([&] { return !timeouts.empty(); }));
    EXPECT_EQ(timeouts[0].kind, 5);
    EXPECT_TRUE(endpoint_->privateData()->outgoing.isEmpty() || waitFor([&] {
        return endpoint_->privateData()->outgoing.isEmpty();
    }));
}

TEST_F(EndpointTest, WorkerThreadAnswersStatusAndForwardingRequests) {
    start();
    startPeer();
    Tambra::CorvaneTalkThread* thread = Tambra::getCurrentCorvaneTalkThread();
    ASSERT_NE(thread, nullptr);
    const TbString status = thread->ping(TbString("peer-1.0"), TbString("STATUS"), 10, TbString());
    EXPECT_TRUE(status == "IDLE" || status == "PUMPING" || status == "BUSY") << status;
    EXPECT_EQ(thread->ping(TbString("peer-1.0"), TbString("NOSUCHENTRY"), 10, TbString()), "UNDEFINED");
    EXPECT_EQ(thread->ping(TbString("peer-1.0"), TbString("FWDLOGS=khb-6.0"), 10, TbString()), "khb-6.0");
    EXPECT_EQ(thread->ping(TbString("peer-1.0"), TbString("FWDLOGS"), 10, TbString()), "khb-6.0");
    EXPECT_EQ(thread->ping(TbString("absent-1.0"), TbString("STATUS"), 10, TbString()), "ISNOTINSTALLED");
    quitPeer();
}

TEST_F(EndpointTest, OnlyMessagesThatVerifyReachAHandler) {
    start();
    auto write = [](const std::string& text) {
        platform::mailslot::MailslotWriter writer;
        const TbString name = Tambra::mailslotPrefix();
        ASSERT_TRUE(writer.open(name.str() + "khb-6.0"));
        ASSERT_TRUE(writer.write(text.data(), text.size()));
    };
    Message m;
    m.target = "khb-6.0";
    m.sender = "other-1.0";
    m.body = "signed";
    m.responseRequest = "Error";
    TbString good;
    ASSERT_TRUE(m.toDigestString(good));
    const std::size_t lineEnd = good.view().find('\n');
    const std::string plain = good.str().substr(lineEnd + 1);
    std::string altered = good.str();
    altered.replace(altered.find("signed"), 6, "forged");
    std::string foreign = good.str();
    foreign.replace(8, lineEnd - 8, "0123456789ABCDEF0123456789ABCDEF");
    write(plain);    // no digest
    write(altered);  // changed after signing
    write(foreign);  // another key's digest
    write(good.str());
    ASSERT_TRUE(waitFor([&] { return sawBody("signed"); }));
    EXPECT_FALSE(sawBody("forged"));
    size_t handled = 0;
    for (const auto& s : seen_)
        if (s.body == "signed" || s.body == "forged") ++handled;
    EXPECT_EQ(handled, 1u);
}

TEST_F(EndpointTest, LaunchParametersWithShellSyntaxReachTheProgramAsPlainArguments) {
    const auto argsFile = suite::test::testFolder() / "peer-args.txt";
    setenv("TAMBRA_PEER_ARGS", argsFile.c_str(), 1);
    start();
    const std::string parameters = "-x \"a b\" ; touch pwned && echo $(id) `id` | cat > out";
    Message m;
    m.target = "peer-1.0";
    m.body = "go";
    m.responseRequest = "Result";
    EXPECT_FALSE(endpoint_->send(m, true, 0, parameters.c_str()));
    peers_.push_back(Tambra::getDefaultConnector()->getProcessId("peer-1.0"));
    ASSERT_TRUE(waitFor([&] { return sawBody("GOT:go"); }));
    unsetenv("TAMBRA_PEER_ARGS");
    std::string expected = "-specifier\npeer-1.0\n-nostartupscreen\n";
    for (const auto& word : platform::process::splitCommandLine(parameters)) expected += word + "\n";
    EXPECT_EQ(suite::test::readFile(argsFile), expected);
    EXPECT_FALSE(std::filesystem::exists(suite::test::testFolder() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(suite::test::testFolder() / "out"));
    quitPeer();
}

}  // namespace
