// Connections over the launch-queue and mailslot transports, the queue transport itself, the
// connection managers, what the other end of a loopback connection holds unread, and the
// verification of messages read from peers.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "wirrow/MemoryBudget.h"

#include "wirrow/Connection.h"
#include "wirrow/Crypto.h"
#include "wirrow/LoopbackPeer.h"
#include "wirrow/Verify.h"
#include "wirrow/tests/WirrowTestEnvironment.h"

using namespace talvo::wirrow;

namespace {

std::string plainMessage(const std::string& sender, const std::string& body) {
    std::string text = "@CT>Version:2.05\nTarget:t\nSender:" + sender + "\nContent-Length:" +
                       std::to_string(body.size()) + "\n\n" + body;
    text.push_back('\0');
    return text;
}

std::string readAll(Transport<MessageQueue>& q, size_t bufferSize) {
    std::string out(bufferSize, '\0');
    boost::system::error_code ec;
    const size_t n = q.read_some(boost::asio::buffer(out), ec);
    out.resize(ec ? 0 : n);
    return out;
}

TEST(MessageQueueTransport, KeepsTheFrontEntryUntilToldOtherwise) {
    Transport<MessageQueue> q;
    boost::system::error_code ec;
    char byte;
    q.read_some(boost::asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, boost::asio::error::bad_descriptor);  // not opened yet

    q.open("app", "user", nullptr);
    const std::string first(5000, 'a');  // longer than one read
    boost::asio::write(q, boost::asio::buffer(first));
    boost::asio::write(q, boost::asio::buffer(std::string("second")));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(readAll(q, 4096), std::string(4096, 'a'));
        EXPECT_EQ(readAll(q, 4096), std::string(904, 'a'));
    }
    q.popFront();
    q.stopKeepingFront();
    EXPECT_EQ(readAll(q, 4096), "second");
    EXPECT_TRUE(q.isEmpty());
    q.read_some(boost::asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, boost::asio::error::eof);
}

TEST(MessageQueueTransport, LongTextIsOneEntryAndEndedInputAnswersEndOfFile) {
    Transport<MessageQueue> q;
    q.open("app", "user", nullptr);
    const std::string big(70000, 'x');
    boost::system::error_code ec;
    EXPECT_EQ(q.write_some(boost::asio::buffer(big), ec), big.size());  // one entry, whatever its length
    size_t delivered = 0;
    while (delivered < big.size()) delivered += readAll(q, 4096).size();
    EXPECT_EQ(delivered, big.size());
    EXPECT_FALSE(q.isEmpty());  // still held while keep-front is on
    q.endInput();
    EXPECT_TRUE(q.isEmpty());
    char byte;
    q.read_some(boost::asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, boost::asio::error::eof);
}

// A queued connection over bytes fed in chosen pieces, recording what its handler sees.
class ConnectionTest : public wirrow_test::WirrowTest {
protected:
    using Queued = Connection<Transport<MessageQueue>>;

    boost::shared_ptr<Queued> make(std::function<bool(Message&, std::string&)> handler) {
        auto c = boost::make_shared<Queued>(
            settings, false, [this, handler](Message& m, std::string& r) {
                bodies.push_back(m.body);
                senders.push_back(m.sender);
                return handler ? handler(m, r) : false;
            },
            [this](Queued::Pointer) { closed.set_value(); }, Queued::ErrorHandler());
        c->transport.open("app", "user", nullptr);
        c->transport.stopKeepingFront();
        return c;
    }
    void runToEnd(const boost::shared_ptr<Queued>& c) {
        c->start();
        ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        c->thread.join();
    }

    Settings settings;
    std::vector<std::string> bodies, senders;
    std::promise<void> closed;
};

TEST_F(ConnectionTest, FramesMessagesAcrossReadsAndSkipsZeroBytes) {
    auto c = make(nullptr);
    const std::string one = plainMessage("s1", "one"), two = plainMessage("s2", "two"),
                      three = plainMessage("s3", "three");
    // One read: two whole messages, extra zero bytes and the start of a third.
    c->write(one + std::string(3, '\0') + two + three.substr(0, 10));
    c->write(three.substr(10) + std::string(2, '\0'));
    // Reads that end just before a message's NUL: the NUL then starts the next read, alone or
    // before the next message. Each message is handled once.
    const std::string four = plainMessage("s4", "four"), five = plainMessage("s5", "five");
    c->write(four.substr(0, four.size() - 1));
    c->write(std::string(1, '\0') + five.substr(0, five.size() - 1));
    c->write(std::string(1, '\0'));
    runToEnd(c);
    EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two", "three", "four", "five"}));
    EXPECT_EQ(c->nameText(), "open:s1");  // named after the first sender, and kept
}

TEST_F(ConnectionTest, HandlerThatAnswersTrueStopsBeforeTheRestOfTheRead) {
    auto c = make([](Message&, std::string&) { return true; });
    c->write(plainMessage("s1", "one") + plainMessage("s2", "two"));
    runToEnd(c);
    EXPECT_EQ(bodies, (std::vector<std::string>{"one"}));
}

TEST_F(ConnectionTest, ReplyIsWrittenAndReadingGoesOn) {
    auto c = make([](Message& m, std::string& reply) {
        reply = "R:" + m.body;
        return true;  // not consulted when there is a reply
    });
    c->write(plainMessage("s1", "one") + plainMessage("s2", "two"));
    runToEnd(c);
    EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two"}));
}

TEST_F(ConnectionTest, UnaddressedMessageLeavesTheConnectionUnnamed) {
    auto c = make(nullptr);
    c->write(std::string("@CT>Version:2.05\nTarget:t\nContent-Length:1\n\nx") + '\0');
    runToEnd(c);
    EXPECT_EQ(c->nameText(), "");
}

TEST_F(ConnectionTest, WriteOnlyPlatformConnectionThatIsStartedLogsBadDescriptorAndStops) {
    std::vector<std::string> errors;
    settings.setErrorLog([&errors](const std::string& s, const std::string& t) { errors.push_back(s + "|" + t); });
    std::promise<void> ended;
    auto c = boost::make_shared<PlatformConnection>(
        settings, false, [](Message&, std::string&) { return false; },
        [&ended](PlatformConnection::Pointer) { ended.set_value(); }, PlatformConnection::ErrorHandler());
    c->setName("app-1.0");
    c->start();
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    c->thread.join();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("app-1.0|", 0), 0u);
    EXPECT_NE(errors[0].find("descriptor"), std::string::npos);
}

TEST_F(ConnectionTest, StoppedConnectionRefusesWrites) {
    auto c = make(nullptr);
    c->stop();
    EXPECT_TRUE(c->write("x"));
    EXPECT_TRUE(c->transport.isEmpty());
}

TEST_F(ConnectionTest, ManagerAfterStopAllNeitherRegistersNorStarts) {
    ConnectionManager<Queued> manager;
    auto a = make(nullptr);
    a->setName("a");
    manager.add(a);
    manager.stopAll();
    EXPECT_TRUE(a->stopped);
    auto b = make(nullptr);
    b->setName("b");
    manager.start(b);
    EXPECT_FALSE(manager.find("b"));
    EXPECT_FALSE(b->thread.joinable());
}

TEST_F(ConnectionTest, ManagerFindsConnectionsByNameAndFollowsRenames) {
    ConnectionManager<Queued> manager;
    auto named = [&](const std::string& n) {
        auto c = make(nullptr);
        c->setName(n);
        return c;
    };
    auto a = named("a"), b = named("b"), firstTwin = named("twin"), secondTwin = named("twin"), unnamed = named("");
    for (const auto& c : {a, b, firstTwin, secondTwin, unnamed}) manager.add(c);
    EXPECT_EQ(manager.find("a"), a);
    EXPECT_EQ(manager.find("b"), b);
    EXPECT_EQ(manager.find("twin"), firstTwin);  // the first so named
    EXPECT_FALSE(manager.find(""));
    EXPECT_FALSE(manager.find("c"));
    // A registered connection that takes a name (as a client's first message gives it one) is
    // found under it, and no longer under its old one.
    unnamed->setName("open:c");
    a->setName("open:a");
    EXPECT_EQ(manager.find("open:c"), unnamed);
    EXPECT_EQ(manager.find("open:a"), a);
    EXPECT_FALSE(manager.find("a"));
    // Stopped or removed members are found no more; the next of a shared name is.
    manager.stop(firstTwin);
    EXPECT_EQ(manager.find("twin"), secondTwin);
    manager.remove(b);
    EXPECT_FALSE(manager.find("b"));
    EXPECT_EQ(manager.size(), 3u);
    // A connection renamed after it left the manager does not come back.
    b->setName("b2");
    EXPECT_FALSE(manager.find("b2"));
    manager.stopAll();
    EXPECT_FALSE(manager.find("open:a"));
}

// Holders (a name stands for each) asking for bytes, in order, against one limit: what each
// is answered, and who holds what afterwards. The largest of those holding more than an asker
// wants make way for it; an asker that would hold the most itself is refused. Here a holder
// that is shed lets go at once, from its shed call; what the others held, shed or refused,
// counts until they let go.
TEST(MemoryBudget, LargerHoldersMakeWayForSmallerAndTheLargestIsRefused) {
    MemoryBudget budget(100);
    std::map<std::string, int> shed;
    std::map<std::string, size_t> totalWhenShed;
    const std::string names[] = {"a", "b", "c", "d"};
    const auto key = [&names](const std::string& who) {
        return static_cast<const void*>(&*std::find(std::begin(names), std::end(names), who));
    };
    auto hold = [&](const std::string& who, size_t bytes) {
        return budget.hold(key(who), bytes, [&, who] {
            ++shed[who];
            totalWhenShed[who] = budget.total();
            budget.release(key(who));
        });
    };
    EXPECT_TRUE(hold("a", 60));
    EXPECT_TRUE(hold("b", 30));
    EXPECT_TRUE(hold("b", 35));  // growing within the limit
    EXPECT_EQ(budget.total(), 95u);
    EXPECT_TRUE(hold("c", 20));  // a, the largest, makes way
    EXPECT_EQ(shed, (std::map<std::string, int>{{"a", 1}}));
    EXPECT_EQ(totalWhenShed["a"], 95u);  // a's 60 still counted as it is told
    EXPECT_EQ(budget.total(), 55u);
    EXPECT_FALSE(hold("c", 90));  // c would hold the most: refused, b stays
    EXPECT_EQ(shed.count("b"), 0u);
    EXPECT_EQ(budget.total(), 55u);  // c's 20 counted until c lets go
    EXPECT_FALSE(hold("c", 1));  // a refused holder stays refused
    budget.release(key("c"));
    EXPECT_EQ(budget.total(), 35u);
    EXPECT_FALSE(hold("d", 101));  // more than the limit never fits
    EXPECT_LE(budget.total(), budget.limit());
    EXPECT_TRUE(hold("b", 10));  // holding less always fits
    budget.release(key("b"));
    budget.release(key("d"));
    EXPECT_EQ(budget.total(), 0u);
}

// A holder shed for another lets go on its own thread, later: the asker's hold answers only
// after that, so what all hold together never passes the limit meanwhile.
TEST(MemoryBudget, AnAskerWaitsUntilTheHolderShedForItHasLetGo) {
    MemoryBudget budget(100);
    int large = 0, middle = 0, small = 0;
    std::promise<void> largeShed;
    EXPECT_TRUE(budget.hold(&large, 70, [&largeShed] { largeShed.set_value(); }));
    EXPECT_TRUE(budget.hold(&middle, 25, {}));
    std::atomic<bool> largeLetGo{false};
    std::thread largeHolder([&] {
        largeShed.get_future().wait();
        EXPECT_EQ(budget.total(), 95u);  // still counted while it lets go
        largeLetGo = true;
        budget.release(&large);
    });
    EXPECT_TRUE(budget.hold(&small, 20, {}));
    EXPECT_TRUE(largeLetGo);
    EXPECT_EQ(budget.total(), 45u);
    largeHolder.join();
}

// A holder waiting for room that is shed itself meanwhile (here because the limit was lowered)
// is answered false; what it held counts until it lets go, and so does the one it waited for.
TEST(MemoryBudget, AHolderShedWhileItWaitsIsRefusedAndCountedUntilItLetsGo) {
    MemoryBudget budget(200);
    int large = 0, waiting = 0, asker = 0;
    std::promise<void> largeShed, largeMayGo;
    const std::shared_future<void> largeShedSeen = largeShed.get_future().share();
    std::atomic<bool> waitingShed{false};
    EXPECT_TRUE(budget.hold(&large, 110, [&largeShed] { largeShed.set_value(); }));
    EXPECT_TRUE(budget.hold(&waiting, 60, [&waitingShed] { waitingShed = true; }));
    std::thread largeHolder([&] {
        largeShedSeen.wait();
        largeMayGo.get_future().wait();
        budget.release(&large);
    });
    // Growing to 100 sheds large, and waits for it.
    auto grown = std::async(std::launch::async, [&] {
        const bool answer = budget.hold(&waiting, 100, {});
        const size_t totalThen = budget.total();
        if (!answer) budget.release(&waiting);
        return std::make_pair(answer, totalThen);
    });
    largeShedSeen.wait();
    budget.setLimit(100);
    // 50 no longer fits beside the 60 waiting: that holder makes way.
    auto asked = std::async(std::launch::async, [&] { return budget.hold(&asker, 50, {}); });
    const auto [answer, totalThen] = grown.get();
    EXPECT_FALSE(answer);
    EXPECT_EQ(totalThen, 170u);  // large's 110 and its own 60, not yet let go
    largeMayGo.set_value();
    EXPECT_TRUE(asked.get());
    EXPECT_TRUE(waitingShed);
    EXPECT_EQ(budget.total(), 50u);
    largeHolder.join();
    budget.release(&asker);
    EXPECT_EQ(budget.total(), 0u);
}

// Clients of a QueuedMemory, each with its account and a count of the times it was told that
// the room it waits for is there.
struct QueuedClients {
    explicit QueuedClients(size_t limit, size_t count) : memory(std::make_shared<QueuedMemory>(limit)) {
        woken.resize(count);
        for (size_t i = 0; i < count; ++i) accounts.push_back(memory->open([this, i] { ++woken[i]; }));
    }
    QueuedMemory::Account& operator[](size_t i) { return *accounts[i]; }
    std::shared_ptr<QueuedMemory> memory;
    std::vector<int> woken;
    std::vector<std::shared_ptr<QueuedMemory::Account>> accounts;
};

// The line is served in the order of asking: nobody passes the first in line, even where it
// would fit, and a message larger than the limit gets its room once nothing else is counted.
TEST(QueuedMemory, TheLineIsServedInTheOrderOfAsking) {
    QueuedClients c(100, 5);
    QueuedMemory& memory = *c.memory;
    EXPECT_TRUE(memory.ask(c[0], 60));
    EXPECT_FALSE(memory.ask(c[1], 50));
    EXPECT_FALSE(memory.ask(c[2], 10));  // fits, but 1 waits before it
    EXPECT_FALSE(memory.ask(c[1], 50));  // asking again keeps the place
    EXPECT_EQ(memory.waiting(), 2u);
    EXPECT_EQ(memory.total(), 60u);
    memory.settle(c[0]);
    EXPECT_EQ(c.woken, (std::vector<int>{0, 1, 1, 0, 0}));
    EXPECT_TRUE(memory.ask(c[1], 50));  // woken: it has its room
    EXPECT_EQ(c[1].granted(), 50u);
    EXPECT_EQ(c[2].granted(), 10u);
    EXPECT_FALSE(memory.ask(c[3], 150));
    EXPECT_FALSE(memory.ask(c[4], 1));
    memory.settle(c[1]);
    memory.settle(c[2]);
    EXPECT_EQ(c[3].granted(), 150u);  // nothing else counted
    EXPECT_EQ(c[4].granted(), 0u);
    memory.settle(c[3]);
    EXPECT_EQ(c[4].granted(), 1u);
    memory.settle(c[4]);
    EXPECT_EQ(memory.total(), 0u);
    EXPECT_EQ(memory.waiting(), 0u);
}

// A client that holds more than an equal share of the limit (here its messages waiting for
// their receivers) never keeps those within their share waiting; it gets its room after them.
TEST(QueuedMemory, AClientOverItsShareLetsTheOthersGoFirst) {
    QueuedClients c(100, 3);
    QueuedMemory& memory = *c.memory;
    memory.add(70, &c[0]);
    EXPECT_EQ(c[0].counted(), 70u);
    EXPECT_FALSE(memory.ask(c[0], 40));
    EXPECT_TRUE(memory.ask(c[1], 20));  // 0 holds 70, more than half of 100: 1 passes it
    EXPECT_FALSE(memory.ask(c[2], 20));  // 90 + 20 does not fit: 2 waits, and so does 0
    memory.release(20, &c[0]);
    EXPECT_EQ(c.woken, (std::vector<int>{0, 0, 1}));  // 2 first, though 0 asked before it
    memory.release(50, &c[0]);
    EXPECT_EQ(c.woken, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(memory.total(), 80u);
    for (size_t i = 0; i < 3; ++i) memory.settle(c[i]);
    EXPECT_EQ(memory.total(), 0u);
}

// A client that holds messages already (here in its receivers' queues) gets room for another
// only while it then holds no more than half of the limit, and, while others wait, no more than
// its share; waiting so, it keeps nobody behind it waiting. One that holds nothing else gets its
// room as before.
TEST(QueuedMemory, AClientThatHoldsMessagesGetsRoomWithinHalfTheLimitAndItsShareWhileOthersWait) {
    QueuedClients c(100, 3);
    QueuedMemory& memory = *c.memory;
    memory.add(30, &c[0]);
    EXPECT_TRUE(memory.ask(c[0], 20));  // 30 + 20: half of 100
    memory.settle(c[0]);
    EXPECT_FALSE(memory.ask(c[0], 25));  // not more, though 70 are free and nobody else waits
    EXPECT_TRUE(memory.ask(c[1], 60));   // 1 holds nothing else: 0 keeps it from nothing
    memory.settle(c[1]);
    EXPECT_EQ(c.woken[0], 0);
    memory.release(10, &c[0]);  // its receivers took some: 20 + 25 is within half
    EXPECT_EQ(c.woken[0], 1);
    EXPECT_TRUE(memory.ask(c[0], 25));
    memory.settle(c[0]);
    // Three clients hold: while another waits, 0 may hold a third of 100.
    memory.add(5, &c[1]);
    memory.add(5, &c[2]);
    EXPECT_FALSE(memory.ask(c[1], 46));  // 5 + 46: more than half
    EXPECT_FALSE(memory.ask(c[0], 15));  // 20 + 15: within half, more than its share
    memory.settle(c[1]);                 // 1 gives up: nobody else waits
    EXPECT_EQ(c.woken[0], 2);
    EXPECT_EQ(c[0].granted(), 15u);
    memory.settle(c[0]);
    memory.release(20, &c[0]);
    memory.release(5, &c[1]);
    memory.release(5, &c[2]);
    EXPECT_EQ(memory.total(), 0u);
    EXPECT_EQ(memory.waiting(), 0u);
}

// Messages for receivers that do not keep up, and those of clients whose messages wait for their
// receivers, get room only while the count stays within the bound less the room of a message of
// the largest size; waiting so, they keep nobody behind them waiting but those that ask for
// room within that part too, so a message for a receiver that keeps up, from a client that
// holds nothing, gets the rest at once. Below a bound of twice that room, half of the bound is
// theirs.
TEST(QueuedMemory, MessagesForReceiversThatDoNotKeepUpLeaveRoomForTheLargestMessage) {
    constexpr size_t MiB = 1u << 20;
    QueuedClients c(128 * MiB, 3);
    QueuedMemory& memory = *c.memory;
    EXPECT_EQ(memory.slowLimit(), 128 * MiB - QueuedMemory::kLargestRoom);
    memory.add(64 * MiB, &c[0]);  // 0's messages wait for slow receivers
    EXPECT_FALSE(memory.ask(c[0], 24 * MiB));
    EXPECT_FALSE(memory.ask(c[1], 32 * MiB, true));  // 1 holds nothing, but its receiver is behind
    EXPECT_TRUE(memory.ask(c[2], 32 * MiB));         // 2's receiver keeps up: 96 of 128
    memory.settle(c[2]);
    EXPECT_EQ(c.woken[1], 0);
    memory.release(16 * MiB, &c[0]);  // a slow receiver took a message: 48 + 32 fit
    EXPECT_EQ(c.woken[1], 1);
    EXPECT_EQ(c[1].granted(), 32 * MiB);
    EXPECT_EQ(c[0].granted(), 0u);  // 48 + 32 + 24 do not
    memory.settle(c[1]);
    memory.settle(c[0]);
    memory.release(48 * MiB, &c[0]);
    EXPECT_EQ(memory.total(), 0u);
    // A bound of 16 MiB: half of it.
    memory.setLimit(16 * MiB);
    EXPECT_EQ(memory.slowLimit(), 8 * MiB);
    memory.add(4 * MiB, &c[0]);
    EXPECT_TRUE(memory.ask(c[0], 4 * MiB));
    memory.settle(c[0]);
    EXPECT_FALSE(memory.ask(c[0], 5 * MiB));
    memory.settle(c[0]);
    memory.release(4 * MiB, &c[0]);
    EXPECT_EQ(memory.waiting(), 0u);
}

// A message held back so is not passed there by smaller ones: those that ask for room within
// that part too wait behind it, else the room that frees would go to them each time and it
// would wait for as long as they come. One for a receiver that keeps up, from a client that
// holds nothing, still passes it.
TEST(QueuedMemory, AMessageHeldBackForReceiversThatDoNotKeepUpIsNotPassedThereBySmallerOnes) {
    constexpr size_t MiB = 1u << 20;
    QueuedClients c(128 * MiB, 3);
    QueuedMemory& memory = *c.memory;
    memory.add(60 * MiB, &c[0]);                      // 0's messages wait for a receiver that reads
    EXPECT_FALSE(memory.ask(c[1], 40 * MiB, true));   // 60 + 40 is more than 128 less 33
    EXPECT_FALSE(memory.ask(c[0], 2 * MiB, true));    // 62 would be within it, but 1 waits before it
    EXPECT_TRUE(memory.ask(c[2], 2 * MiB));           // 2's receiver keeps up
    memory.settle(c[2]);
    memory.release(6 * MiB, &c[0]);  // 54 + 40 are within
    EXPECT_EQ(c.woken[1], 1);
    EXPECT_EQ(c[1].granted(), 40 * MiB);
    EXPECT_EQ(c[0].granted(), 0u);  // 94 + 2 are not
    memory.settle(c[1]);
    EXPECT_EQ(c.woken[0], 1);
    EXPECT_EQ(c[0].granted(), 2 * MiB);
    memory.settle(c[0]);
    memory.release(54 * MiB, &c[0]);
    EXPECT_EQ(memory.total(), 0u);
    EXPECT_EQ(memory.waiting(), 0u);
}

// Room that a message does not use (its client sends nothing for a while, or it was not read to
// its end within a turn's time) is taken back for the first in line, the most unused first, as
// far as that makes its room and only when it can; the message then asks again for the rest.
TEST(QueuedMemory, UnusedRoomIsTakenBackOnlyAsFarAsItMakesRoomForTheFirstInLine) {
    const auto now = QueuedMemory::Clock::now();
    const auto stalled = now - 2 * QueuedMemory::kStall;
    // Client i gets `room`, of which its message holds `held` when its bytes last came.
    const auto reading = [](QueuedClients& c, size_t i, size_t room, size_t held, QueuedMemory::Clock::time_point at) {
        ASSERT_TRUE(c.memory->ask(c[i], room));
        c.memory->note(c[i], held, at);
    };
    {
        QueuedClients c(100, 3);
        QueuedMemory& memory = *c.memory;
        reading(c, 0, 40, 10, stalled);
        reading(c, 1, 40, 5, stalled);
        EXPECT_TRUE(memory.ask(c[2], 40));  // 35 taken back from 1, which leaves the most unused
        EXPECT_EQ(c[0].granted(), 40u);
        EXPECT_EQ(c[1].granted(), 5u);
        EXPECT_EQ(memory.total(), 85u);
        EXPECT_TRUE(memory.ask(c[1], 40));  // its bytes came again: 30 taken back from 0 for it
        EXPECT_EQ(c[0].granted(), 10u);
        EXPECT_FALSE(memory.ask(c[0], 40));  // and 0 waits for its rest
        memory.settle(c[2]);
        EXPECT_EQ(c.woken, (std::vector<int>{1, 0, 0}));
        EXPECT_EQ(c[0].granted(), 40u);
    }
    {
        // A message whose bytes come keeps its room; so do all when what they do not use
        // would not make the room.
        QueuedClients c(100, 3);
        QueuedMemory& memory = *c.memory;
        reading(c, 0, 50, 10, now);
        reading(c, 1, 40, 30, stalled);
        EXPECT_FALSE(memory.ask(c[2], 30));  // 10 unused would not make 20
        EXPECT_EQ(c[0].granted(), 50u);
        EXPECT_EQ(c[1].granted(), 40u);
        memory.settle(c[0]);
        EXPECT_EQ(c.woken[2], 1);
    }
    {
        // Bytes that keep coming do not keep the room past a turn.
        QueuedClients c(100, 2);
        QueuedMemory& memory = *c.memory;
        ASSERT_TRUE(memory.ask(c[0], 80));
        std::this_thread::sleep_for(QueuedMemory::kTurn + QueuedMemory::kStall);
        memory.note(c[0], 20, QueuedMemory::Clock::now());
        EXPECT_TRUE(memory.ask(c[1], 50));
        EXPECT_EQ(c[0].granted(), 20u);
    }
}

// A paced client waits in the line for the count to come within the limit, in turn with the
// others.
TEST(QueuedMemory, APacedClientWaitsInLineForTheCountToComeWithinTheLimit) {
    QueuedClients c(100, 2);
    QueuedMemory& memory = *c.memory;
    memory.add(120);
    EXPECT_TRUE(memory.over());
    EXPECT_FALSE(memory.pace(c[0]));
    EXPECT_FALSE(memory.ask(c[1], 10));
    memory.release(30);
    EXPECT_EQ(c.woken, (std::vector<int>{1, 1}));
    EXPECT_TRUE(memory.pace(c[0]));
    EXPECT_EQ(c[1].granted(), 10u);
    EXPECT_TRUE(memory.pace(c[0]));  // nobody waits and the count is within the limit
    memory.settle(c[1]);
    memory.release(90);
    EXPECT_EQ(memory.total(), 0u);
}

// A client not yet known asks for no room and takes no place in line, but its message may be
// read only where a client that holds nothing and asked last would get its room at once: while
// nobody within their share waits in line for room that does not come (nor, for a receiver that
// does not keep up, anybody held back within that part), and the count with its room stays
// within the bound (or that part); or when nothing is counted.
TEST(QueuedMemory, AClientNotYetKnownMayReadWhereOneThatHoldsNothingWouldGetItsRoomAtOnce) {
    constexpr size_t MiB = 1u << 20;
    QueuedClients c(128 * MiB, 2);
    QueuedMemory& memory = *c.memory;
    EXPECT_TRUE(memory.fits(200 * MiB, false));  // nothing is counted
    memory.add(60 * MiB, &c[0]);                 // 0's messages wait for their receivers
    EXPECT_TRUE(memory.fits(60 * MiB, false));   // 120 of 128
    EXPECT_FALSE(memory.fits(70 * MiB, false));
    EXPECT_TRUE(memory.fits(30 * MiB, true));  // 90: within 128 less 33
    EXPECT_FALSE(memory.fits(40 * MiB, true));
    // 0 would hold more than half of the bound: waiting for it, it keeps nobody from room.
    EXPECT_FALSE(memory.ask(c[0], 10 * MiB));
    EXPECT_TRUE(memory.fits(20 * MiB, false));
    EXPECT_TRUE(memory.fits(20 * MiB, true));
    // 1 holds nothing and waits for room that does not come: nobody passes it.
    EXPECT_FALSE(memory.ask(c[1], 80 * MiB));
    EXPECT_FALSE(memory.fits(1 * MiB, false));
    memory.settle(c[1]);
    EXPECT_TRUE(memory.fits(20 * MiB, false));
    // 1 held back within the part for receivers that do not keep up: a message for such a
    // receiver waits behind it, any other does not.
    EXPECT_FALSE(memory.ask(c[1], 40 * MiB, true));
    EXPECT_FALSE(memory.fits(1 * MiB, true));
    EXPECT_TRUE(memory.fits(20 * MiB, false));
    memory.settle(c[1]);
    memory.settle(c[0]);
    memory.release(60 * MiB, &c[0]);
    EXPECT_EQ(memory.total(), 0u);
    EXPECT_EQ(memory.waiting(), 0u);
}

TEST_F(ConnectionTest, ClosingTheLastSocketConnectionSetsIdleSince) {
    ServerConnections registry;
    boost::asio::io_context io;
    auto s = boost::make_shared<SocketConnection>(settings, false, SocketConnection::MessageHandler(),
                                                  SocketConnection::ClosedHandler(), SocketConnection::ErrorHandler(),
                                                  Socket(io));
    s->setName("open:app");
    auto p = boost::make_shared<PlatformConnection>(settings, false, PlatformConnection::MessageHandler(),
                                                    PlatformConnection::ClosedHandler(),
                                                    PlatformConnection::ErrorHandler());
    p->setName("other");
    registry.sockets.add(s);
    registry.addPlatformConnection(p);
    registry.closeSocketConnection(s);
    EXPECT_GT(registry.idleSinceMicros.load(), 0);
    EXPECT_TRUE(registry.findPlatformConnection("other"));  // a name that matches nothing else
    EXPECT_FALSE(p->stopped);
}

// What the client end of a loopback connection holds unread, through either means and whether
// the client's socket is an IPv4 one or an IPv6 one connected to ::ffff:127.0.0.1 (listed in
// the IPv6 table): bytes that came into it before the question are counted, also when the table
// was read a moment before (an older reading would make the client seem to have read them), and
// what it reads goes off the count. A question that may be answered from before it, by a reading
// no older than its `notBefore`, shares that reading, and says when it was made; one that may not
// have a table read is answered from such a reading too, or Later when there is none.
TEST(LoopbackPeers, CountWhatCameBeforeTheQuestionAndWhatIsReadGoesOff) {
    using Means = LoopbackPeers::Means;
    using State = LoopbackPeers::Peer::State;
    using Clock = LoopbackPeers::Clock;
    for (const Means means : {Means::SocketDiag, Means::ProcTable})
        for (const bool overIpv6 : {false, true}) {
            SCOPED_TRACE(std::string(means == Means::SocketDiag ? "netlink" : "socket table") +
                         (overIpv6 ? ", client over IPv6" : ""));
            LoopbackPeers peers(means);
            ASSERT_EQ(peers.means(), means);
            const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof address;
            ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(::listen(listener, 1), 0);
            ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
            const int client = ::socket(overIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (overIpv6) {
                sockaddr_in6 mapped{};
                mapped.sin6_family = AF_INET6;
                mapped.sin6_port = address.sin_port;
                ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
                ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
            } else {
                ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            }
            const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            ASSERT_GE(server, 0);
            const auto unread = [&] {
                const LoopbackPeers::Peer peer = peers.peer(server, Clock::now());
                EXPECT_EQ(peer.state, State::Counted);
                return peer.unread;
            };
            EXPECT_EQ(unread(), 0u);
            const std::string text(1000, 'u');
            ASSERT_EQ(::send(server, text.data(), text.size(), 0), ssize_t(text.size()));
            // Asked once the client's system has acknowledged them all.
            int unacknowledged = -1;
            for (const auto end = Clock::now() + std::chrono::seconds(30);
                 ::ioctl(server, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 && Clock::now() < end;)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            ASSERT_EQ(unacknowledged, 0);
            const auto asked = Clock::now();
            EXPECT_EQ(unread(), 1000u);
            char taken[400];
            ASSERT_EQ(::recv(client, taken, sizeof taken, MSG_WAITALL), ssize_t(sizeof taken));
            // Asked for an answer no older than `asked`: the table is not read again for it.
            const uint64_t readings = peers.tableReadings();
            for (const bool mayRead : {true, false}) {
                const LoopbackPeers::Peer shared = peers.peer(server, asked, mayRead);
                EXPECT_GE(shared.askedAt, asked);
                if (means == Means::ProcTable) {
                    EXPECT_EQ(peers.tableReadings(), readings);
                    EXPECT_EQ(shared.unread, 1000u);
                }
            }
            EXPECT_EQ(unread(), 600u);
            const uint64_t readingsThen = peers.tableReadings();
            const LoopbackPeers::Peer later = peers.peer(server, Clock::now(), false);
            if (means == Means::ProcTable) {
                EXPECT_EQ(later.state, State::Later);
                EXPECT_EQ(peers.tableReadings(), readingsThen);
            } else {
                EXPECT_EQ(later.unread, 600u);
            }
            for (const int fd : {server, client, listener}) ::close(fd);
        }
}

// Verification: which messages the server acts on.
class VerifyTest : public wirrow_test::WirrowTest {
protected:
    // Parses `wire` with the user's texts and verifies it from all its bytes; and, as a socket
    // connection does, from its head alone, read in pieces of several sizes, which must agree.
    bool verify(const std::string& wire) {
        settings.refresh();
        const std::string key = settings.keyText(), vector = settings.vectorText();
        MessageParser parser(key, vector);
        Message m;
        auto [result, end] = parser.parse(m, wire.data(), wire.data() + wire.size());
        if (result != MessageParser::Result::Complete) return false;
        const bool accepted = verifyMessage(std::string(wire.data(), end), m, parser);
        for (const size_t piece : {size_t(1), size_t(7), size_t(4096)}) {
            MessageParser pieces(key, vector);
            Message read;
            std::string head;
            for (size_t at = 0; at < wire.size();) {
                const char* const first = wire.data() + at;
                const auto [r, stop] = pieces.parse(read, first, first + std::min(piece, wire.size() - at));
                head.append(first, pieces.headConsumed);
                at = stop - wire.data();
                if (r == MessageParser::Result::Complete) break;
            }
            EXPECT_LT(head.size(), 1000u) << "pieces of " << piece;  // the body or payload is not in it
            EXPECT_EQ(verifyMessageHead(head, read, pieces), accepted) << "pieces of " << piece;
        }
        return accepted;
    }
    std::string written(const std::string& version, const std::string* key = nullptr) {
        Message m;
        m.version = version;
        m.target = "t-1.0";
        m.sender = "s-1.0";
        m.body = "body" + std::string(5000, '.');  // read across several pieces
        std::string wire;
        EXPECT_TRUE(m.write(settings, wire, key, key));
        return wire;
    }
    Settings settings;
};

TEST_F(VerifyTest, AcceptsOnlySignedOrDecryptableMessagesAndThePolicyRequest) {
    const std::string otherKey = "0123456789ABCDEF0123456789ABCDEF";
    std::string tampered = written("2.05");
    tampered.replace(tampered.find("body"), 4, "BODY");
    std::string unsigned205 = written("2.05");
    unsigned205.erase(0, unsigned205.find('\n') + 1);
    struct Case {
        const char* name;
        std::string wire;
        bool accepted;
    } cases[] = {
        {"signed 2.05", written("2.05"), true},
        {"encrypted 3.0", written("3.0"), true},
        {"policy request", std::string("<policy-file-request/>") + '\0', true},
        {"2.05 under another key", written("2.05", &otherKey), false},
        {"3.0 under another key", written("3.0", &otherKey), false},
        {"2.05 changed after signing", tampered, false},
        {"2.05 without digest line", unsigned205, false},
    };
    for (const auto& c : cases) EXPECT_EQ(verify(c.wire), c.accepted) << c.name;
}

}  // namespace
