// Messaging with the message server `wirrow`: both share the per-user identifiers and the
// mailslot names. Messages the server's Message writes (several in one mailslot message, with
// its NUL bytes) are read and verified here field for field; one this library writes passes
// the server's parser and check; a "3.0" message never reaches a handler; and through the
// running server a TCP client's message reaches the "khb-6.0" handler.
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

#include "kitharbor/tambra/CorvaneTalkMessage.h"
#include "kitharbor/tambra/tests/TambraTestEnvironment.h"
#include "wirrow/Acceptor.h"
#include "wirrow/MailslotTransport.h"
#include "wirrow/Message.h"
#include "wirrow/Settings.h"
#include "wirrow/StandAlone.h"
#include "wirrow/Verify.h"

using Tambra::CorvaneTalk;
using Tambra::TbString;

namespace {

struct Seen {
    int kind;
    std::string target, sender, type, body, custom;
};

class Recorder : public CorvaneTalk::MsgHandler {
public:
    explicit Recorder(std::vector<Seen>& seen) : seen_(seen) {}
    int32_t handle(int kind, CorvaneTalk::Message& m, TbString*) override {
        seen_.push_back({kind, m.target.str(), m.sender.str(), m.type.str(), m.body.str(), m.getHeader("Colour").str()});
        return 0;
    }

private:
    std::vector<Seen>& seen_;
};

class InteropTest : public tambra_test::TambraTest {
protected:
    void SetUp() override {
        TambraTest::SetUp();
        const auto& root = suite::test::testFolder();
        platform::shell::setKnownFolder(platform::shell::KnownFolder::RoamingAppData, root / "roaming");
        platform::shell::setKnownFolder(platform::shell::KnownFolder::ProgramFilesCommon, root / "common");
    }
    void TearDown() override {
        endpoint_.reset();
        if (acceptor_) {
            acceptor_->stop();
            if (serverThread_.joinable()) serverThread_.join();
            acceptor_.reset();
        }
        TambraTest::TearDown();
    }
    void startEndpoint() {
        tambra_test::Store store;
        store.app("khb-6.0", {{"Path", "/bin/true"}});
        endpoint_ = std::make_unique<CorvaneTalk>("khb-6.0", new Recorder(seen_), true);
    }
    bool waitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            CorvaneTalk::pump(3);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // A message written by the server's own writer, with the user's settings.
    std::string serverText(talvo::wirrow::Settings& settings, const std::string& version, const std::string& body) {
        talvo::wirrow::Message m;
        m.version = version;
        m.target = "khb-6.0";
        m.sender = "alpha-1.0";
        m.type = "KvScript";
        m.body = body;
        m.customHeaders["Colour"] = "blue";
        std::string wire;
        EXPECT_TRUE(m.write(settings, wire));
        return wire;
    }

    std::vector<Seen> seen_;
    std::unique_ptr<CorvaneTalk> endpoint_;
    std::unique_ptr<talvo::wirrow::Acceptor<talvo::wirrow::StandAlone>> acceptor_;
    std::thread serverThread_;
    std::mutex logLock_;
    std::condition_variable logChanged_;
    std::vector<std::string> log_;
};

TEST_F(InteropTest, ServerMessagesSeveralInOneMailslotMessageAreReadAndVerified) {
    startEndpoint();
    talvo::wirrow::Settings settings;
    settings.refresh();
    EXPECT_EQ(settings.keyText(), CorvaneTalk::getMd5Id().str());  // one key, made once
    EXPECT_EQ(settings.userId, CorvaneTalk::getUserId().str());
    const std::string text = serverText(settings, "2.05", "first") + serverText(settings, "2.05", "second\nline") +
                             serverText(settings, "3.0", "encrypted");
    talvo::wirrow::Transport<talvo::wirrow::Mailslot> slot;
    slot.open(settings.userId, true, nullptr, "khb-6.0");
    boost::system::error_code ec;
    EXPECT_EQ(slot.write_some(boost::asio::buffer(text), ec), text.size());
    ASSERT_TRUE(waitFor([&] { return seen_.size() >= 2; }));
    CorvaneTalk::pump(3);
    ASSERT_EQ(seen_.size(), 2u);  // the "3.0" message has no digest line: rejected
    EXPECT_EQ(seen_[0].kind, 1);
    EXPECT_EQ(seen_[0].target, "khb-6.0");
    EXPECT_EQ(seen_[0].sender, "alpha-1.0");
    EXPECT_EQ(seen_[0].type, "KvScript");
    EXPECT_EQ(seen_[0].body, "first");
    EXPECT_EQ(seen_[0].custom, "blue");
    EXPECT_EQ(seen_[1].body, "second\nline");
}

TEST_F(InteropTest, ThisLibrarysMessagePassesTheServersParserAndCheck) {
    talvo::wirrow::Settings settings;
    settings.refresh();
    CorvaneTalk::Message m;
    m.target = "beta-1.0";
    m.sender = "khb-6.0";
    m.type = "Result";
    m.body = "done";
    m.serialNumber = 31;
    m.setHeader(TbString("Target"), TbString("custom"));
    TbString text;
    ASSERT_TRUE(m.toDigestString(text));
    const std::string key = settings.keyText(), vector = settings.vectorText();
    talvo::wirrow::Message read;
    talvo::wirrow::MessageParser parser(key, vector);
    const std::string raw = text.str();
    const auto [result, end] = parser.parse(read, raw.data(), raw.data() + raw.size());
    ASSERT_EQ(result, talvo::wirrow::MessageParser::Result::Complete);
    EXPECT_EQ(end, raw.data() + raw.size());
    EXPECT_TRUE(talvo::wirrow::verifyMessage(raw, read, parser));
    EXPECT_EQ(read.version, "2.05");
    EXPECT_EQ(read.target, "beta-1.0");
    EXPECT_EQ(read.sender, "khb-6.0");
    EXPECT_EQ(read.type, "Result");
    EXPECT_EQ(read.serialNumber, 31u);
    EXPECT_EQ(read.body, "done");
    EXPECT_EQ(read.customHeaders["Target"], "custom");
}

TEST_F(InteropTest, ClientMessageReachesTheInstallerThroughTheRunningServer) {
    startEndpoint();
    acceptor_ = std::make_unique<talvo::wirrow::Acceptor<talvo::wirrow::StandAlone>>(
        "server",
        [this](const std::string& s, const std::string& t) {
            {
                std::lock_guard<std::mutex> guard(logLock_);
                log_.push_back(s + ": " + t);
            }
            logChanged_.notify_all();
        },
        nullptr);
    serverThread_ = std::thread([this] { acceptor_->main(); });
    {
        std::unique_lock<std::mutex> guard(logLock_);
        ASSERT_TRUE(logChanged_.wait_for(guard, std::chrono::seconds(30), [this] {
            for (const auto& l : log_)
                if (l.find("ACCEPTOR started, port") != std::string::npos) return true;
            return false;
        }));
    }
    talvo::wirrow::Settings& settings = acceptor_->standAlone().settings();
    settings.refresh();
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket client(io);
    client.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(settings.port))});
    talvo::wirrow::Message m;
    m.version = "2.05";
    m.target = "khb-6.0";
    m.sender = "alpha-1.0";
    m.body = "-install package.ktz";
    std::string wire;
    ASSERT_TRUE(m.write(settings, wire));
    boost::asio::write(client, boost::asio::buffer(wire));
    ASSERT_TRUE(waitFor([&] { return !seen_.empty(); }));
    EXPECT_EQ(seen_[0].kind, 1);
    EXPECT_EQ(seen_[0].sender, "alpha-1.0");
    EXPECT_EQ(seen_[0].body, "-install package.ktz");
}

}  // namespace
