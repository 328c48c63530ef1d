#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "platform/process/Process.h"
#include "wirrow/MailslotTransport.h"
#include "wirrow/Message.h"
#include "wirrow/Settings.h"
#include "wirrow/tests/WirrowTestEnvironment.h"

using namespace talvo::wirrow;
using MailslotTransport = Transport<Mailslot>;

class MailslotTransportTest : public wirrow_test::WirrowTest {};

TEST_F(MailslotTransportTest, NameIsBuiltFromUserAndSpecifier) {
    EXPECT_EQ(MailslotTransport::mailslotName("U", "s"), "\\\\.\\mailslot\\talvo\\U\\s");
    MailslotTransport t;
    t.open("U", false, nullptr, "app-1.0");
    EXPECT_TRUE(t.isOpen());
    EXPECT_EQ(t.path(), "\\\\.\\mailslot\\talvo\\U\\app-1.0");
}

TEST_F(MailslotTransportTest, EmptySpecifierLeavesTheTransportClosed) {
    MailslotTransport t;
    bool logged = false;
    t.open("U", false, [&](const std::string&, const std::string&) { logged = true; }, "");
    EXPECT_FALSE(t.isOpen());
    EXPECT_EQ(t.path(), "");
    EXPECT_FALSE(logged);
}

TEST_F(MailslotTransportTest, MessagesAreReadOnePerBuffer) {
    MailslotTransport reader, writer;
    reader.open("U", false, nullptr, "app");
    writer.open("U", true, nullptr, "app");
    ASSERT_TRUE(reader.isOpen());
    ASSERT_TRUE(writer.isOpen());
    const std::array<boost::asio::const_buffer, 3> out{boost::asio::buffer("0123456789", 10),
                                                       boost::asio::const_buffer(), boost::asio::buffer("xy", 2)};
    EXPECT_EQ(writer.writeBuffers(out), 12u);

    std::array<char, 4096> buffer;
    EXPECT_EQ(reader.readMessages(boost::asio::buffer(buffer)), 10u);
    EXPECT_EQ(std::string(buffer.data(), 10), "0123456789");
    // Two buffers: the first not filled, so reading stops there.
    std::array<char, 8> a, b;
    const std::array<boost::asio::mutable_buffer, 2> two{boost::asio::buffer(a), boost::asio::buffer(b)};
    EXPECT_EQ(reader.readMessages(two), 2u);
}

TEST_F(MailslotTransportTest, WritesToAMissingMailslotFail) {
    MailslotTransport writer;
    writer.open("U", true, nullptr, "nobody");
    EXPECT_FALSE(writer.isOpen());
    EXPECT_EQ(writer.writeBuffers(boost::asio::buffer("abc", 3)), 0u);
    MailslotTransport first, second;
    first.open("U", false, nullptr, "taken");
    second.open("U", false, nullptr, "taken");
    EXPECT_TRUE(first.isOpen());
    EXPECT_FALSE(second.isOpen());
}

TEST_F(MailslotTransportTest, WakeEndsABlockedRead) {
    MailslotTransport reader;
    reader.open("U", false, nullptr, "server");
    ASSERT_TRUE(reader.isOpen());
    size_t answer = 99;
    std::thread worker([&] {
        std::array<char, 4096> buffer;
        answer = reader.readMessages(boost::asio::buffer(buffer));
    });
    reader.wake();
    worker.join();
    EXPECT_EQ(answer, 0u);
    EXPECT_TRUE(reader.stopRequested);
}

TEST_F(MailslotTransportTest, ReopeningForWritingClosesTheFirstHandle) {
    MailslotTransport one, two, writer;
    one.open("U", false, nullptr, "one");
    two.open("U", false, nullptr, "two");
    writer.open("U", true, nullptr, "one");
    writer.open("U", true, nullptr, "two");
    ASSERT_TRUE(writer.isOpen());
    EXPECT_EQ(writer.writeBuffers(boost::asio::buffer("2", 1)), 1u);
    char c = 0;
    EXPECT_EQ(two.readMessages(boost::asio::buffer(&c, 1)), 1u);
    EXPECT_EQ(c, '2');
}

TEST_F(MailslotTransportTest, AMessageCrossesBetweenTwoProcesses) {
    Settings settings;
    settings.refresh();
    MailslotTransport server;
    server.open(settings.userId, false, nullptr, "wirrow-2.0");
    ASSERT_TRUE(server.isOpen());

    Message message;
    message.target = "wirrow-2.0";
    message.sender = "peer-1.0";
    message.type = "Command";
    message.body = "PING";
    std::string wire;
    ASSERT_TRUE(message.write(settings, wire));
    suite::test::writeFile(suite::test::testFolder() / "message.bin", wire);

    auto pid = platform::process::spawn(
        WIRROW_MAILSLOT_PEER, {platform::mailslot::runtimeFolder().string(), settings.userId, "wirrow-2.0",
                               (suite::test::testFolder() / "message.bin").string()});
    ASSERT_TRUE(pid);
    ASSERT_EQ(platform::process::waitForExit(*pid), 0);

    std::array<char, 4096> buffer;
    const size_t n = server.readMessages(boost::asio::buffer(buffer));
    ASSERT_EQ(n, wire.size());
    Message received;
    MessageParser parser(settings.key, settings.vector);
    auto [result, stop] = parser.parse(received, buffer.data(), buffer.data() + n);
    ASSERT_EQ(result, MessageParser::Result::Complete);
    EXPECT_EQ(stop, buffer.data() + n - 1);  // the NUL byte is left for the connection to skip
    EXPECT_EQ(received.sender, "peer-1.0");
    EXPECT_EQ(received.type, "Command");
    EXPECT_EQ(received.body, "PING");
    EXPECT_EQ(received.serialNumber, message.serialNumber);
}
