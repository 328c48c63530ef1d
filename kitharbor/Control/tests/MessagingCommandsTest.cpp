// The messaging commands over real mailslots: the program's endpoint made once by the pump
// command, command lines from signed "KvScript" messages handed to the content, unsigned and
// altered ones never arriving, and the response command's values, exit code and reply.
#include "kitharbor/Control/MessagingCommands.h"

#include "kitharbor/Control/tests/FrontEndFixture.h"
#include "kitharbor/PymMain.h"
#include "kitharbor/tambra/CorvaneTalkContext.h"
#include "kitharbor/tambra/tests/TambraTestEnvironment.h"
#include "kitharbor/tests/KitharborServicesFixture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using Tambra::CorvaneTalk;
using Tambra::TbString;
using Texts = std::vector<std::string>;

// Records the bodies that reach an endpoint.
class Recorder : public CorvaneTalk::MsgHandler {
public:
    explicit Recorder(std::vector<std::string>& bodies) : m_bodies(bodies) {}
    int32_t handle(int, CorvaneTalk::Message& message, TbString*) override {
        m_bodies.push_back(message.body.str());
        return 0;
    }

private:
    std::vector<std::string>& m_bodies;
};

// The front end's machine plus the messaging library's folders (key store, mailslots, the
// installed-products list) inside the test's own folder.
class Messaging : public frontend_test::FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        const auto& root = suite::test::testFolder();
        std::filesystem::create_directories(root / "xdg");
        platform::mailslot::setRuntimeFolder(root / "xdg" / "talvo-mailslots");
        setenv("XDG_RUNTIME_DIR", (root / "xdg").c_str(), 1);
        setenv("TALVO_STROQUE_DATABASE", tambra_test::Store::path().c_str(), 1);
        setenv("TALVO_STROQUE_LIBRARY", TALVO_STROQUE_LIBRARY, 1);
        talvoStroqueSetDatabasePath(tambra_test::Store::path().c_str());
        Tambra::WQMSession::setLibraryPath(TALVO_STROQUE_LIBRARY);
        Tambra::destroyDefaultConnector();
        {
            tambra_test::Store store;
            store.app("khb-6.0", {{"Path", "/bin/true"}});
            store.app("testhost-1.0", {{"Path", "/bin/true"}});
        }
        ResetContentCalls();
        CPumpCorvaneTalkMessageCommand::ResetProcessState();
        g_messagingEndpoint = nullptr;
    }
    void TearDown() override {
        g_suppressUI = false;
        Windows().frame = nullptr;
        ResetWindowState();
        platform::window::resetProcessState();
        host.reset();
        CPumpCorvaneTalkMessageCommand::StopMessaging();  // the program's part at exit
        CPumpCorvaneTalkMessageCommand::ResetProcessState();
        Tambra::destroyDefaultConnector();
        CorvaneTalk::closeProbeStream();
        Tambra::CorvaneTalkData::MessageGlobals::release();
        CorvaneTalk::releaseUserIds();
        Tambra::setup::resetForTests();
        Tambra::resetLastSerialNumberForTests();
        FrontEnd::TearDown();
    }
    // A test host's endpoint in this process, which the list says is running.
    void startHost() {
        host = std::make_unique<CorvaneTalk>("testhost-1.0", new Recorder(hostBodies), false);
        ASSERT_TRUE(Tambra::getDefaultConnector()->setProcessId("testhost-1.0", int32_t(::getpid())));
    }
    // Runs the pump command until `done` holds (at most 20 s: a bound for a broken library, not
    // a delay the test relies on).
    bool pumpUntil(CFyrCommand& pump, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            pump.execute();
            if (done())
                return true;
            std::this_thread::yield();
        }
        return false;
    }
    // Drains and keeps every call that reached the content.
    std::vector<ContentCall> takeCalls() {
        std::vector<ContentCall> taken = TakeContentCalls();
        calls.insert(calls.end(), taken.begin(), taken.end());
        return calls;
    }
    std::vector<Texts> commandLines() {
        std::vector<Texts> lines;
        for (const ContentCall& call : takeCalls())
            if (call.name == "fyrHandleCommandLine")
                lines.push_back(call.values);
        return lines;
    }
    static std::string signedText(const std::string& body) {
        CorvaneTalk::Message m;
        m.target = "khb-6.0";
        m.sender = "testhost-1.0";
        m.type = "KvScript";
        m.body = body;
        TbString text;
        EXPECT_TRUE(m.toDigestString(text));
        return text.str();
    }
    static void writeToProgram(const std::string& text) {
        platform::mailslot::MailslotWriter writer;
        ASSERT_TRUE(writer.open(Tambra::mailslotPrefix().str() + "khb-6.0"));
        ASSERT_TRUE(writer.write(text.data(), text.size()));
    }

    std::unique_ptr<CorvaneTalk> host;
    std::vector<std::string> hostBodies;
    std::vector<ContentCall> calls;
};

TEST_F(Messaging, TheFirstPumpCommandMakesTheEndpointOnce) {
    ASSERT_EQ(g_messagingEndpoint, nullptr);
    CPumpCorvaneTalkMessageCommand first;
    CorvaneTalk* made = g_messagingEndpoint;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getSpecifier().str(), "khb-6.0");
    CPumpCorvaneTalkMessageCommand second;
    EXPECT_EQ(g_messagingEndpoint, made);
    EXPECT_TRUE(first.parseArguments());
}

// What the program does once its message loop ended: the library's worker thread has ended
// (its own mailslot is closed) when the call returns, and the endpoint went with the library.
TEST_F(Messaging, StopMessagingEndsTheWorkerThreadFirst) {
    CPumpCorvaneTalkMessageCommand pump;
    ASSERT_NE(g_messagingEndpoint, nullptr);
    Tambra::CorvaneTalkContext* context = CorvaneTalk::currentContext();
    ASSERT_NE(context, nullptr);
    Tambra::CorvaneTalkThread* worker = context->getThread();
    ASSERT_NE(worker, nullptr);
    // The worker opens its mailslot once it runs (at most 20 s: a bound for a broken library).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (worker->getName().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    const std::string workerSlot = Tambra::mailslotPrefix().str() + worker->getName().str();
    platform::mailslot::MailslotWriter writer;
    ASSERT_TRUE(writer.open(workerSlot)) << workerSlot;

    CPumpCorvaneTalkMessageCommand::StopMessaging();
    EXPECT_EQ(g_messagingEndpoint, nullptr);
    EXPECT_EQ(CorvaneTalk::currentContext(), nullptr);
    platform::mailslot::MailslotWriter after;
    EXPECT_FALSE(after.open(workerSlot)) << "the worker thread closed its mailslot and ended";
    CPumpCorvaneTalkMessageCommand::StopMessaging();  // nothing is left to stop
}

TEST_F(Messaging, ASignedMessageBecomesACommandLineOnceTheContentIsReady) {
    CPumpCorvaneTalkMessageCommand pump;
    startHost();
    // Not ready: the line waits in the run-time parser.
    writeToProgram(signedText("-x"));
    ASSERT_TRUE(pumpUntil(pump, [] { return true; }));
    for (int i = 0; i < 3; ++i)
        pump.execute();
    EXPECT_TRUE(commandLines().empty());
    RequestIdManager::GetInstance()->SetReady();
    CRuntimeCLIParser::GetInstance()->Run();  // what the content's ready call does
    EXPECT_EQ(commandLines(), (std::vector<Texts>{{"-1", "-x", "0", "0"}}));

    // Ready, with no line in progress (the content ended -x): a line is handed over as its
    // message is pumped. Sent by the host's endpoint, as a host sends it.
    CRuntimeCLIParser::GetInstance()->FinishLine();
    CorvaneTalk::Message m;
    m.target = "khb-6.0";
    m.type = "KvScript";
    m.body = "-install \"a b.ktz\"";
    host->send(m, false, 0, nullptr);
    ASSERT_TRUE(pumpUntil(pump, [&] { return commandLines().size() == 2; }));
    EXPECT_EQ(commandLines()[1], (Texts{"-2", "-install \"a b.ktz\"", "0", "0"}));
}

TEST_F(Messaging, UnsignedAlteredAndEmptyMessagesNeverReachTheContent) {
    CPumpCorvaneTalkMessageCommand pump;
    RequestIdManager::GetInstance()->SetReady();
    const std::string good = signedText("-remove ok");
    const size_t lineEnd = good.find('\n');
    std::string altered = good;
    altered.replace(altered.find("-remove ok"), 10, "-remove xx");
    writeToProgram(good.substr(lineEnd + 1));  // no digest
    writeToProgram(altered);                   // changed after signing
    writeToProgram(signedText(""));            // signed, but empty
    writeToProgram(good);
    ASSERT_TRUE(pumpUntil(pump, [&] { return !commandLines().empty(); }));
    for (int i = 0; i < 3; ++i)
        pump.execute();
    EXPECT_EQ(commandLines(), (std::vector<Texts>{{"-1", "-remove ok", "0", "0"}}));
}

TEST_F(Messaging, TheResponseCommandSendsTheReplyToTheNamedTarget) {
    CPumpCorvaneTalkMessageCommand pump;
    startHost();
    struct Case {
        const char* name;
        Texts values;          // after the id
        std::u16string before;  // the manager's response text before the call
        int32_t exitCode;
        Texts reply;
        std::string body;  // what the host receives; empty for nothing
    };
    const Case cases[] = {
        {"sent to the target", {"0", "testhost-1.0", "0", "Installed", "12"}, u"", 0, {"c1", "0"},
         "Response 0 12 Installed"},
        {"exit code 7", {"0", "testhost-1.0", "7", "", "3"}, u"", 7, {"c1", "0"}, "Response 0 3 "},
        {"empty exit code", {"0", "testhost-1.0", "", "x", "0"}, u"", 0, {"c1", "0"}, "Response 0 0 x"},
        {"a text already set wins", {"0", "testhost-1.0", "0", "ignored", "1"}, u"Earlier", 0, {"c1", "0"},
         "Response 0 1 Earlier"},
        {"unknown kind", {"5", "testhost-1.0", "7", "t", "1"}, u"", 0, {"c1", "2"}, ""},
        {"five values", {"0", "testhost-1.0", "7", "t"}, u"", 0, {"c1", "2"}, ""},
    };
    for (const Case& c : cases) {
        SendCTMessageCommand command;
        command.SetRequestId("c1");
        talvo::ValueArray values;
        values.AppendText("c1");
        for (const std::string& v : c.values)
            values.AppendText(v);
        command.SetArguments(values);
        g_exitCode = 0;
        hostBodies.clear();
        PymFrontController::SetStartupParts(parts.get());
        parts->manager.ResetResponse();
        parts->manager.SetResponseText(c.before);
        markLog();
        EXPECT_TRUE(command.parseArguments()) << c.name;
        command.execute();
        EXPECT_EQ(g_exitCode.load(), c.exitCode) << c.name;
        std::vector<Texts> replies;
        for (const ContentCall& call : TakeContentCalls())
            if (call.name == "fyrCallBack")
                replies.push_back(call.values);
        EXPECT_EQ(replies, (std::vector<Texts>{c.reply})) << c.name;
        if (!c.body.empty()) {
            ASSERT_TRUE(pumpUntil(pump, [&] {
                host->receive(true);
                return !hostBodies.empty();
            })) << c.name;
            EXPECT_EQ(hostBodies, (Texts{c.body})) << c.name;
        }
        const std::vector<std::string> errors = logLines("ERROR");
        const bool argumentError =
            std::find(errors.begin(), errors.end(), "SendCTMessageCommand: Arguments are less than 6") != errors.end();
        const bool sourceError =
            std::find(errors.begin(), errors.end(), "The source product type is not a valid one") != errors.end();
        EXPECT_EQ(argumentError, c.values.size() < 5) << c.name;
        EXPECT_EQ(sourceError, c.reply[1] == "2") << c.name;
    }
}

TEST_F(Messaging, AHandedOverLineDrawsAttentionToAFrameInTheBackground) {
    namespace pw = platform::window;
    pw::resetProcessState();
    ASSERT_TRUE(pw::registerClass(pw::WindowClass{"frame", pw::defWindowProc}));
    const pw::HWND frame = pw::createWindow(0, "frame", u"", 0, 0, 0, 10, 10, nullptr, nullptr);
    const pw::HWND other = pw::createWindow(0, "frame", u"", 0, 0, 0, 10, 10, nullptr, nullptr);
    Windows().frame = frame;
    CPumpCorvaneTalkMessageCommand pump;
    RequestIdManager::GetInstance()->SetReady();
    struct Case {
        const char* body;
        bool silent;
        pw::HWND foreground;
        int flashes;  // in total so far
    };
    const Case cases[] = {{"-a", false, other, 1}, {"-b", true, other, 1}, {"-c", false, frame, 1},
                          {"-d", false, other, 2}};
    size_t handed = 0;
    for (const Case& c : cases) {
        g_suppressUI = c.silent;
        pw::setForegroundWindow(c.foreground);
        writeToProgram(signedText(c.body));
        ++handed;
        ASSERT_TRUE(pumpUntil(pump, [&] { return commandLines().size() == handed; })) << c.body;
        EXPECT_EQ(pw::flashCount(frame), c.flashes) << c.body;
        CRuntimeCLIParser::GetInstance()->FinishLine();  // the content ended the line
    }
}

}  // namespace
