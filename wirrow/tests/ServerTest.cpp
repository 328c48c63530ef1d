// The message server over real loopback TCP: routing between clients, the verification of
// messages, the policy request, the launch queue with a real launched program, the launch time
// limit, STOP, RESTART and uninstallation, and the program's refusal to run as root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/process/Process.h"
#include "platform/testsupport/Processes.h"
#include "wirrow/Acceptor.h"
#include "wirrow/Crypto.h"
#include "wirrow/FileObserver.h"
#include "wirrow/ProcessLog.h"
#include "wirrow/StandAlone.h"
#include "wirrow/XMLArchive.h"
#include "wirrow/tests/WirrowTestEnvironment.h"

using namespace talvo::wirrow;
using boost::asio::ip::tcp;

namespace {

// Log lines of the server under test, with a wait for a line that is expected to come.
class LogRecorder {
public:
    void add(const std::string& subject, const std::string& text) {
        std::unique_lock<std::mutex> guard(lock_);
        lines_.push_back(subject + ": " + text);
        changed_.notify_all();
        if (held_.empty() || lines_.back().find(held_) == std::string::npos) return;
        // As a log that a busy machine slows down keeps the thread that writes to it.
        mostHeld_ = std::max(mostHeld_, ++holding_);
        changed_.wait(guard, [this] { return held_.empty(); });
        --holding_;
    }
    // Lines that contain `part` keep their writers waiting until letGo.
    void hold(const std::string& part) {
        std::lock_guard<std::mutex> guard(lock_);
        held_ = part;
    }
    void letGo() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            held_.clear();
        }
        changed_.notify_all();
    }
    // How many writers wait now, and the most that waited at once.
    size_t holding() {
        std::lock_guard<std::mutex> guard(lock_);
        return holding_;
    }
    size_t mostHeld() {
        std::lock_guard<std::mutex> guard(lock_);
        return mostHeld_;
    }
    // Waits (at most 30 s, a bound for a broken server, not a synchronisation delay) until
    // `count` lines contain `part`.
    bool waitFor(const std::string& part, size_t count = 1) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return countLocked(part) >= count; });
    }
    std::string all() {
        std::lock_guard<std::mutex> guard(lock_);
        std::string out;
        for (const auto& l : lines_) out += l + "\n";
        return out;
    }
    size_t count(const std::string& part) {
        std::lock_guard<std::mutex> guard(lock_);
        return countLocked(part);
    }

private:
    size_t countLocked(const std::string& part) const {
        size_t n = 0;
        for (const auto& l : lines_)
            if (l.find(part) != std::string::npos) ++n;
        return n;
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string held_;
    size_t holding_ = 0, mostHeld_ = 0;
};

// A message from `sender` to `target`.
Message addressed(const std::string& target, const std::string& sender, const std::string& body,
                  const std::string& version = "2.05") {
    Message m;
    m.version = version;
    m.target = target;
    m.sender = sender;
    m.body = body;
    return m;
}

// Sends all bytes on a socket; false when the connection failed or the server took nothing
// for as long as the socket's send time limit.
bool sendAllBytes(int socket, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Takes up to `most` bytes of what the server sent on `socket` (a slow reader) and answers them:
// waits at most `wait` for them, and once it has some, 100 ms at most for more.
std::string takeBytesFrom(int socket, size_t most, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    std::string taken;
    char chunk[4096];
    while (taken.size() < most) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (!taken.empty()) left = std::min(left, std::chrono::milliseconds(100));
        pollfd p{socket, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
        const size_t want = std::min(sizeof chunk, most - taken.size());
        const ssize_t n = ::recv(socket, chunk, want, MSG_DONTWAIT);
        if (n <= 0) break;
        taken.append(chunk, static_cast<size_t>(n));
    }
    return taken;
}

// Reads from `client` (one with takeBytes) 1 KiB a second, 256 bytes every 250 ms, for 5 s, then
// at once until a whole message has come: what it read up to the message's NUL, or all it read
// when the connection ended first. `slowly` is what it read in the first 5 s.
template <class C>
std::string takeSlowlyThenWhole(C& client, size_t& slowly) {
    using Clock = std::chrono::steady_clock;
    std::string taken;
    for (const auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;) {
        const auto tick = Clock::now() + std::chrono::milliseconds(250);
        taken += client.takeBytes(256, std::chrono::milliseconds(200));
        std::this_thread::sleep_until(tick);
    }
    slowly = taken.size();
    while (taken.find('\0') == std::string::npos) {
        const std::string chunk = client.takeBytes(1 << 20, std::chrono::seconds(30));
        if (chunk.empty()) return taken;
        taken += chunk;
    }
    return taken.substr(0, taken.find('\0') + 1);
}

// A client of the server: sends messages written with the user's settings and reads whole
// messages back. Reads give up after 30 s so a broken server fails the test instead of
// hanging it.
class Client {
public:
    // `receiveBuffer`, when given, is the socket's receive buffer (a client that reads slowly).
    Client(Settings& settings, const std::string& name, int receiveBuffer = 0)
        : settings_(settings), name_(name), parser_(key_, vector_) {
        settings_.refresh();
        key_ = settings_.keyText();
        vector_ = settings_.vectorText();
        parser_.hasKeys = true;
        socket_.open(tcp::v4());
        if (receiveBuffer > 0)
            setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port()});
        timeval tv{30, 0};
        setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    unsigned short port() {
        settings_.refresh();
        std::lock_guard<std::mutex> guard(settings_.lock);
        return static_cast<unsigned short>(std::stoi(settings_.port));
    }
    // Sends all bytes; false when the connection failed or 30 s passed without the server
    // taking any.
    bool sendRaw(const std::string& bytes) { return sendAllBytes(socket_.native_handle(), bytes); }
    // Ends both directions of the connection at once, as for a client that quits; a send under
    // way on another thread fails.
    void shutdown() { ::shutdown(socket_.native_handle(), SHUT_RDWR); }
    // The wire text of a message from this client (with `serial` as its serial number, when
    // given).
    std::string wire(const std::string& target, const std::string& body, uint32_t serial = 0) {
        Message m = addressed(target, name_, body);
        m.serialNumber = serial;
        std::string text;
        EXPECT_TRUE(m.write(settings_, text));
        return text;
    }
    void send(const std::string& target, const std::string& body, const std::string& version = "2.05",
              const std::map<std::string, std::string>& headers = {}) {
        Message m = addressed(target, name_, body, version);
        m.customHeaders = headers;
        std::string wire;
        ASSERT_TRUE(m.write(settings_, wire));
        EXPECT_TRUE(sendRaw(wire));
    }
    // The next message; an empty one (sender empty) when the connection ended or timed out.
    Message receive() {
        Message m;
        for (;;) {
            while (pos_ < size_) {
                auto [result, end] = parser_.parse(m, buffer_ + pos_, buffer_ + size_);
                pos_ = end - buffer_;
                while (pos_ < size_ && buffer_[pos_] == 0) ++pos_;
                if (result == MessageParser::Result::Complete) return m;
            }
            const ssize_t n = ::recv(socket_.native_handle(), buffer_, sizeof buffer_, 0);
            pos_ = 0;
            size_ = n > 0 ? static_cast<size_t>(n) : 0;
            // A signal to the test process (a launched program that ends) interrupts a read
            // with a time limit even where its handler restarts calls.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Message();
        }
    }
    // True once something came to read (or the connection ended) within `wait`.
    bool readable(std::chrono::milliseconds wait) {
        if (pos_ < size_) return true;
        pollfd p{socket_.native_handle(), POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
    }
    // See takeBytesFrom.
    std::string takeBytes(size_t most, std::chrono::milliseconds wait) {
        return takeBytesFrom(socket_.native_handle(), most, wait);
    }
    std::string receiveRaw() {
        char buffer[4096];
        const ssize_t n = ::recv(socket_.native_handle(), buffer, sizeof buffer, 0);
        return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }
    // Reads whatever comes; true once the server has closed the connection, false when it is
    // still open after 30 s without a byte.
    bool readsToEnd() {
        for (;;) {
            const ssize_t n = ::recv(socket_.native_handle(), buffer_, sizeof buffer_, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
            if (n < 0) return false;
        }
    }
    const std::string& name() const { return name_; }
    // Makes the client known to the server under its name.
    void hello() {
        send(ServerHandler::kServerSpecifier, "PING");
        const Message answer = receive();
        EXPECT_TRUE(answer.body == "PONG") << "came first: " << answer.body.substr(0, 80) << " ("
                                           << answer.body.size() << " bytes from " << answer.sender << ")";
    }

private:
    Settings& settings_;
    std::string name_;
    std::string key_, vector_;
    MessageParser parser_;
    boost::asio::io_context io_;
    tcp::socket socket_{io_};
    char buffer_[4096];
    size_t pos_ = 0, size_ = 0;
};

class ServerTest : public wirrow_test::WirrowTest {
protected:
    void SetUp() override {
        WirrowTest::SetUp();
        const auto& root = suite::test::testFolder();
        // Launched programs find the same folders through their environment.
        setenv("TALVO_REGISTRY_ROOT", (root / "registry").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "roaming").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "xdg").c_str(), 1);
        setenv("TALVO_SHELL_ROOT", (root / "machine").c_str(), 1);
        std::filesystem::create_directories(root / "xdg");
        platform::mailslot::setRuntimeFolder(root / "xdg" / "talvo-mailslots");
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "server log:\n" << log.all();
        log.letGo();
        stopServer();
        WirrowTest::TearDown();
    }

    void startServer(const std::string& firstPort = "3705") {
        acceptor_ = std::make_unique<Acceptor<StandAlone>>(
            "server", [this](const std::string& s, const std::string& t) { log.add(s, t); },
            [this](const std::string& s, const std::string& t) { log.add("ERROR " + s, t); }, firstPort);
        thread_ = std::thread([this] { acceptor_->main(); });
        ASSERT_TRUE(log.waitFor("ACCEPTOR started, port"));
    }
    void stopServer() {
        if (!acceptor_) return;
        acceptor_->stop();
        if (thread_.joinable()) thread_.join();
        acceptor_.reset();
    }
    Settings& settings() { return acceptor_->standAlone().settings(); }
    // Sets one value of the settings and saves them; connections made from then on use it.
    void changeSetting(std::string Settings::*value, const std::string& text) {
        {
            std::lock_guard<std::mutex> guard(settings().lock);
            settings().*value = text;
        }
        settings().save();
    }
    void registerApplication(const std::string& name, const std::string& path) {
        XMLArchive archive(settings());
        ASSERT_TRUE(archive.save({{name, {{"Path", path}}}}, {}));
    }

    LogRecorder log;
    std::unique_ptr<Acceptor<StandAlone>> acceptor_;
    std::thread thread_;
};

class ServerVersionTest : public ServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ServerVersionTest, TwoClientsExchangeMessagesThroughTheServer) {
    startServer();
    Client a(settings(), "alpha-1.0"), b(settings(), "beta-1.0");
    a.hello();
    b.hello();
    a.send("beta-1.0", "hello beta", GetParam());
    Message atB = b.receive();
    EXPECT_EQ(atB.sender, "alpha-1.0");
    EXPECT_EQ(atB.target, "beta-1.0");
    EXPECT_EQ(atB.body, "hello beta");
    EXPECT_EQ(atB.version, GetParam());
    b.send("alpha-1.0", "hello alpha", GetParam());
    Message atA = a.receive();
    EXPECT_EQ(atA.sender, "beta-1.0");
    EXPECT_EQ(atA.body, "hello alpha");
}

INSTANTIATE_TEST_SUITE_P(Versions, ServerVersionTest, ::testing::Values("2.05", "3.0"));

TEST_F(ServerTest, UnverifiedMessagesAreAnsweredAndNeverForwarded) {
    startServer();
    Client a(settings(), "alpha-1.0"), b(settings(), "beta-1.0");
    a.hello();
    b.hello();
    // A plain message without a digest line, and one whose body was changed after signing.
    a.sendRaw(std::string("@CT>Version:2.05\nTarget:beta-1.0\nSender:alpha-1.0\nContent-Length:4\n\nSTOP") + '\0');
    EXPECT_EQ(a.receive().body, "ERROR: MESSAGE REJECTED");
    Message m;
    m.version = "2.05";
    m.target = "beta-1.0";
    m.sender = "alpha-1.0";
    m.body = "pay 10";
    std::string wire;
    ASSERT_TRUE(m.write(settings(), wire));
    wire.replace(wire.find("pay 10"), 6, "pay 99");
    a.sendRaw(wire);
    EXPECT_EQ(a.receive().body, "ERROR: MESSAGE REJECTED");
    // An encrypted message under another key is answered alike, on its own connection, in the
    // "2.05" form, which a peer without the user's key can read, and under the serial number
    // its plain outer header gives; so is one that names no sender at all.
    Message e;
    e.target = "beta-1.0";
    e.sender = "alpha-1.0";
    e.body = "secret";
    e.serialNumber = 4711;
    const std::string otherKey = "0123456789ABCDEF0123456789ABCDEF";
    ASSERT_TRUE(e.write(settings(), wire, &otherKey, &otherKey));
    Client stranger(settings(), "stranger-1.0");
    stranger.sendRaw(wire);
    const std::string answer = stranger.receiveRaw();
    Message rejection;
    ASSERT_TRUE(rejection.read(otherKey, otherKey, answer));
    EXPECT_EQ(rejection.version, "2.05");
    EXPECT_EQ(rejection.target, "alpha-1.0");
    EXPECT_EQ(rejection.sender, ServerHandler::kServerSpecifier);
    EXPECT_EQ(rejection.body, "ERROR: MESSAGE REJECTED");
    EXPECT_EQ(rejection.serialNumber, 4711u);
    const std::string payload = wire.substr(wire.find("@CT>AES-Length"));
    stranger.sendRaw("@CT>Version:3.0\nTarget:beta-1.0\n" + payload);
    Message unnamed = stranger.receive();
    EXPECT_EQ(unnamed.target, ServerHandler::kUnnamedPeer);
    EXPECT_EQ(unnamed.body, "ERROR: MESSAGE REJECTED");
    // The server commands are refused the same way without a digest.
    a.sendRaw(std::string("@CT>Version:2.05\nTarget:wirrow-2.0\nSender:alpha-1.0\nContent-Length:4\n\nSTOP") + '\0');
    EXPECT_EQ(a.receive().body, "ERROR: MESSAGE REJECTED");
    // beta's first message is the one that was signed.
    a.send("beta-1.0", "genuine");
    EXPECT_EQ(b.receive().body, "genuine");
    EXPECT_EQ(log.count("received STOP"), 0u);
}

// A message whose NUL arrives in a read of its own, or at the start of the next message's read,
// gets one answer.
TEST_P(ServerVersionTest, MessageSplitBeforeItsNulIsAnsweredOnce) {
    startServer();
    Client a(settings(), "alpha-1.0");
    auto wireOf = [&](const std::string& body) {
        Message m;
        m.version = GetParam();
        m.target = ServerHandler::kServerSpecifier;
        m.sender = "alpha-1.0";
        m.body = body;
        std::string wire;
        EXPECT_TRUE(m.write(settings(), wire));
        EXPECT_EQ(wire.back(), '\0');
        wire.pop_back();
        return wire;
    };
    // The answer to each part proves the server has read it before the next part is sent.
    a.sendRaw(wireOf("PING"));
    EXPECT_EQ(a.receive().body, "PONG");
    a.sendRaw(std::string(1, '\0') + wireOf("HELLO"));
    EXPECT_EQ(a.receive().body, "ERROR: UNKNOWN COMMAND");
    a.sendRaw(std::string(1, '\0'));
    a.sendRaw(wireOf("PING") + std::string(1, '\0'));
    EXPECT_EQ(a.receive().body, "PONG");
    // Nothing else came: the next answer is the one to the next message.
    a.send(ServerHandler::kServerSpecifier, "HELLO");
    EXPECT_EQ(a.receive().body, "ERROR: UNKNOWN COMMAND");
    EXPECT_EQ(log.count("message rejected"), 0u);
}

TEST_F(ServerTest, PolicyRequestIsAnsweredWithThePolicyText) {
    startServer();
    Client browser(settings(), "unused");
    browser.sendRaw(std::string("<policy-file-request/>") + '\0');
    const std::string answer = browser.receiveRaw();
    EXPECT_EQ(answer, "<?xml version=\"1.0\"?><cross-domain-policy><allow-access-from domain=\"localhost\" to-ports=\"" +
                          std::to_string(browser.port()) + "\"/></cross-domain-policy>" + std::string(1, '\0'));
}

TEST_F(ServerTest, AbsentTargetIsLaunchedAndServedFromTheQueueInOrder) {
    startServer();
    registerApplication("peer-1.0", WIRROW_TARGET_PEER);
    Client a(settings(), "alpha-1.0");
    a.hello();
    a.send("peer-1.0", "first", "2.05", {{"@CT>LaunchParams", "-count 3"}});
    a.send("peer-1.0", "second", "3.0");
    a.send("peer-1.0", "third");
    for (const char* expected : {"GOT:first", "GOT:second", "GOT:third"}) {
        Message m = a.receive();
        EXPECT_EQ(m.sender, "peer-1.0");
        EXPECT_EQ(m.body, expected);
    }
    EXPECT_TRUE(log.waitFor("all queued messages have been forwarded"));
    EXPECT_EQ(log.count("queued connection started"), 1u);
    EXPECT_EQ(log.count("launch timed out"), 0u);
}

// A raw client of the server's port that sends what it is given and nothing else;
// `receiveBuffer`, when given, is its socket's receive buffer (a client that reads slowly).
class RawClient {
public:
    // With `overIpv6`, the client's socket is an IPv6 one connected to the server's address as
    // the IPv4-mapped ::ffff:127.0.0.1, as several languages' run-times connect.
    explicit RawClient(unsigned short port, int receiveBuffer = 0, bool overIpv6 = false)
        : fd_(::socket(overIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (overIpv6) {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
            connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        timeval tv{30, 0};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    void send(const std::string& bytes) { EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // True once the server has closed the connection; false when it sent bytes or `deadline`
    // (a bound for a broken server) passed first.
    bool closedByServer(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) != 1) return false;
        char byte;
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    // How many of `clients` the server has closed, once at least `least` of them are or
    // `deadline` (a bound for a broken server) passed first.
    static size_t closedByServer(const std::vector<std::unique_ptr<RawClient>>& clients, size_t least,
                                 std::chrono::steady_clock::time_point deadline) {
        std::vector<bool> closed(clients.size(), false);
        size_t count = 0;
        while (count < least) {
            std::vector<pollfd> watched;
            std::vector<size_t> which;
            for (size_t i = 0; i < clients.size(); ++i)
                if (!closed[i]) {
                    watched.push_back({clients[i]->fd_, POLLIN, 0});
                    which.push_back(i);
                }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (watched.empty() || left.count() <= 0) break;
            if (::poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (size_t k = 0; k < watched.size(); ++k) {
                if (watched[k].revents == 0) continue;
                char buffer[4096];  // what the server sent, if anything, is passed over
                const ssize_t n = ::recv(watched[k].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    closed[which[k]] = true;
                    ++count;
                }
            }
        }
        return count;
    }
    // Sends all bytes; false when the connection failed (or the server took nothing for 30 s).
    bool sendAll(const std::string& bytes) { return sendAllBytes(fd_, bytes); }
    // Ends both directions at once; a send under way on another thread fails.
    void shutdown() { ::shutdown(fd_, SHUT_RDWR); }
    // See takeBytesFrom.
    std::string takeBytes(size_t most, std::chrono::milliseconds wait) { return takeBytesFrom(fd_, most, wait); }
    // The body of the next whole message (read without a key); nothing when the connection ended
    // or `deadline` passed first.
    std::optional<std::string> receiveBody(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (const size_t nul = pending_.find('\0'); nul != std::string::npos) {
                Message m;
                m.read("", "", pending_.substr(0, nul + 1));
                pending_.erase(0, nul + 1);
                return m.body;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
    bool connected_ = false;
    std::string pending_;
};

TEST_F(ServerTest, ConnectionsThatCompleteNoMessageInTimeAreClosedWhileThePingIsAnswered) {
    startServer();
    changeSetting(&Settings::messageTimeout, "1");
    settings().refresh();
    const unsigned short port = static_cast<unsigned short>(std::stoi(settings().port));
    // A client known by its first message may wait between messages as long as it likes.
    Client known(settings(), "alpha-1.0");
    known.hello();
    // A few hundred clients that never send a byte, one stopped in the middle of its first
    // message, and a known one stopped in the middle of a later message.
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 300; ++i) {
        silent.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(silent.back()->connected()) << i;
    }
    RawClient halfway(port);
    halfway.send("@CT>Version:2.05\nTarget:beta-1.0\nSen");
    Client stalled(settings(), "gamma-1.0");
    stalled.hello();
    stalled.sendRaw("@CT>Version:2.05\nTarget:alpha-1.0\n");
    // Meanwhile a new client is answered.
    Client fresh(settings(), "delta-1.0");
    fresh.hello();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (size_t i = 0; i < silent.size(); ++i) ASSERT_TRUE(silent[i]->closedByServer(deadline)) << i;
    EXPECT_TRUE(halfway.closedByServer(deadline));
    EXPECT_EQ(stalled.receive().sender, "");  // the connection ended, with no answer
    EXPECT_EQ(log.count("closed: no message completed within 1 seconds"), silent.size() + 2);
    // The known client outlived them all and is still served.
    known.hello();
}

// The index and sequence number a test message's body starts with ("<index>:<sequence>:").
std::pair<int, int> bodyLabel(const std::string& body) {
    const size_t colon = body.find(':');
    if (colon == std::string::npos) return {-1, -1};
    return {std::atoi(body.c_str()), std::atoi(body.c_str() + colon + 1)};
}
std::string labelled(int index, int sequence, size_t size) {
    std::string body = std::to_string(index) + ":" + std::to_string(sequence) + ":";
    body.resize(size, 'x');
    return body;
}

// How many of the running server's known clients wait in line for room (QUEUEDMEMORY), and what
// is counted against it.
size_t waitingForMemory(Acceptor<StandAlone>& acceptor) {
    size_t n = 0;
    acceptor.standAlone().withServer([&](Server& s) { n = s.handler().queuedMemory->waiting(); });
    return n;
}
size_t queuedMemoryCounted(Acceptor<StandAlone>& acceptor) {
    size_t total = 0;
    acceptor.standAlone().withServer([&](Server& s) { total = s.handler().queuedMemory->total(); });
    return total;
}

// Several clients send large messages to one client at the same moment, more than its queue's
// bound together. The reader takes them as fast as it can: it gets every message, each
// sender's in their order, and stays connected; the senders' messages wait with them meanwhile
// and they get no error answer. The reader is an application of the directory, which is never
// launched again.
TEST_F(ServerTest, SendersAtOnceToOneReaderAreHeldBackAndEveryMessageArrivesInOrder) {
    startServer();
    registerApplication("reader-1.0", WIRROW_TARGET_PEER);
    Client reader(settings(), "reader-1.0");
    reader.hello();
    struct Case {
        int senders;
        int messages;  // each
        size_t size;
    } const cases[] = {{2, 3, 8u << 20}, {4, 2, 15u << 20}, {16, 3, 1u << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.senders) + " senders of " + std::to_string(c.size >> 20) + " MiB");
        std::vector<std::unique_ptr<Client>> senders;
        for (int i = 0; i < c.senders; ++i) {
            senders.push_back(std::make_unique<Client>(settings(), "sender-" + std::to_string(i)));
            senders.back()->hello();
        }
        std::vector<std::jthread> sending;  // joined however the test ends
        for (int i = 0; i < c.senders; ++i)
            sending.emplace_back([&, i] {
                for (int k = 0; k < c.messages; ++k)
                    if (!senders[i]->sendRaw(senders[i]->wire("reader-1.0", labelled(i, k, c.size)))) return;
            });
        std::vector<int> next(c.senders, 0);
        for (int n = 0; n < c.senders * c.messages; ++n) {
            const Message m = reader.receive();
            ASSERT_FALSE(m.sender.empty()) << "the reader was closed after " << n << " messages";
            const auto [index, sequence] = bodyLabel(m.body);
            ASSERT_TRUE(index >= 0 && index < c.senders) << m.body.substr(0, 40);
            EXPECT_EQ(m.sender, "sender-" + std::to_string(index));
            EXPECT_EQ(sequence, next[index]++) << "sender " << index << "'s messages out of order";
            EXPECT_EQ(m.body.size(), c.size);
        }
        for (auto& t : sending) t.join();
        for (auto& sender : senders) sender->hello();  // the next answer is the PONG: no error came
        reader.hello();
    }
    EXPECT_EQ(log.count("reader-1.0: closed"), 0u);
    EXPECT_EQ(log.count("is being launched"), 0u);
}

// A known client that stops reading while several others send to it at once, more than its
// queue's bound: the senders' messages wait, others are served, and once the reader has taken
// nothing for MESSAGETIMEOUT seconds it alone is closed and let go. Every message sent to it
// then either reached it, each sender's in the order sent, or is answered once to its sender,
// on the sender's connection and under its serial, as not taken in time. (Which ones reach it
// depends on timing: a message read after earlier ones timed out has a time limit of its own.)
TEST_F(ServerTest, EveryMessageForAReaderThatIsClosedReachedItOrIsAnsweredToItsSender) {
    startServer();
    changeSetting(&Settings::messageTimeout, "1");
    Client stuck(settings(), "stuck-1.0", 4096), beta(settings(), "beta-1.0");
    stuck.hello();
    beta.hello();
    boost::weak_ptr<SocketConnection> released;
    acceptor_->standAlone().withServer(
        [&](Server& s) { released = s.handler().connections.findSocketConnection("open:stuck-1.0"); });
    ASSERT_FALSE(released.expired());
    constexpr int kSenders = 4, kMessages = 40;  // 10 MiB in all
    std::vector<std::unique_ptr<Client>> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.push_back(std::make_unique<Client>(settings(), "sender-" + std::to_string(i)));
        senders.back()->hello();
    }
    const auto serialOf = [](int sender, int sequence) { return uint32_t(1000 * (sender + 1) + sequence); };
    std::vector<std::jthread> sending;  // joined however the test ends
    for (int i = 0; i < kSenders; ++i)
        sending.emplace_back([&, i] {
            for (int k = 0; k < kMessages; ++k)
                if (!senders[i]->sendRaw(senders[i]->wire("stuck-1.0", labelled(i, k, 64 << 10), serialOf(i, k))))
                    return;
        });
    beta.hello();
    for (auto& t : sending) t.join();
    EXPECT_TRUE(log.waitFor("stuck-1.0: closed: messages to it not read for 1 seconds"));
    std::vector<std::set<uint32_t>> due(kSenders);  // the serials not delivered, to be answered
    for (int i = 0; i < kSenders; ++i)
        for (int k = 0; k < kMessages; ++k) due[i].insert(serialOf(i, k));
    std::vector<int> last(kSenders, -1);
    for (Message m = stuck.receive(); !m.sender.empty(); m = stuck.receive()) {
        const auto [index, sequence] = bodyLabel(m.body);
        if (m.sender == ServerHandler::kServerSpecifier) continue;
        ASSERT_TRUE(index >= 0 && index < kSenders);
        EXPECT_GT(sequence, last[index]) << "sender " << index << "'s messages out of order";
        last[index] = sequence;
        EXPECT_EQ(due[index].erase(serialOf(index, sequence)), 1u) << "delivered twice: " << sequence;
    }
    int answered = 0;
    for (int i = 0; i < kSenders; ++i) {
        for (size_t left = due[i].size(); left > 0; --left) {
            const Message m = senders[i]->receive();
            ASSERT_EQ(m.body, "ERROR: MESSAGE TIMED OUT") << "sender " << i;
            EXPECT_EQ(m.target, "sender-" + std::to_string(i));
            EXPECT_EQ(due[i].erase(m.serialNumber), 1u) << "answered though delivered or answered before: "
                                                        << m.serialNumber;
            ++answered;
        }
        senders[i]->hello();  // and nothing more
    }
    EXPECT_GT(answered, 0) << "every message reached the reader: it was not closed with messages waiting";
    EXPECT_EQ(log.count("closed:"), 1u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!released.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(released.expired()) << "the stuck client's connection (its thread and socket) was kept";
}

// A client that takes nothing of what waits for it for MESSAGETIMEOUT seconds is closed, even
// when what waits is well within the queue's bound; its sender was never held back.
TEST_F(ServerTest, ReaderThatTakesNothingWithinTheTimeLimitIsClosed) {
    startServer();
    changeSetting(&Settings::messageTimeout, "1");
    Client stuck(settings(), "stuck-1.0", 4096), alpha(settings(), "alpha-1.0");
    stuck.hello();
    alpha.hello();
    // About 8 MB: more than the socket buffers on the way take (4 MB at most by default), less
    // than they and the queue's 8 MiB hold together.
    const std::string toStuck = alpha.wire("stuck-1.0", std::string(64 << 10, 'x'));
    for (int i = 0; i < 120; ++i) ASSERT_TRUE(alpha.sendRaw(toStuck)) << i;
    alpha.send(ServerHandler::kServerSpecifier, "PING");
    EXPECT_EQ(alpha.receive().body, "PONG");
    EXPECT_TRUE(log.waitFor("stuck-1.0: closed: messages to it not read for 1 seconds"));
    EXPECT_TRUE(stuck.readsToEnd());
    EXPECT_EQ(alpha.receive().body, "ERROR: MESSAGE TIMED OUT");
}

// Receivers that take 64 KiB a second, that take nothing, and that send themselves large
// messages and never read, each sent more than its queue holds. Every sender's PING and its
// message to a healthy client are answered and delivered at once, before any answer about
// what it sent before them; what a receiver has not taken MESSAGETIMEOUT seconds after it was
// read is answered "ERROR: MESSAGE TIMED OUT" then, not before; the receivers that take
// nothing are closed then, the one that takes a little stays.
TEST_F(ServerTest, ReceiversThatTakeLittleOrNothingHoldUpNothingElseTheirSendersSend) {
    using Clock = std::chrono::steady_clock;
    startServer();
    changeSetting(&Settings::messageTimeout, "3");
    // What all send (100 MiB) is within what receivers that do not keep up may hold: no sender
    // waits for room to read its messages.
    changeSetting(&Settings::queuedMemory, "256");
    constexpr auto kLimit = std::chrono::seconds(3);
    Client healthy(settings(), "healthy-1.0");
    healthy.hello();
    Client slow(settings(), "slow-1.0", 4096), silent(settings(), "silent-1.0", 4096),
        self(settings(), "self-1.0", 4096);
    for (Client* c : {&slow, &silent, &self}) c->hello();
    // Stopped and joined however the test ends.
    std::jthread slowReading([&slow](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const auto next = Clock::now() + std::chrono::seconds(1);
            slow.takeBytes(64 << 10, std::chrono::milliseconds(500));
            while (!stop.stop_requested() && Clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::string large(4 << 20, 'x');
    struct Sender {
        std::string name, receiver;
        int messages;
        size_t size;
        std::unique_ptr<Client> client;
    };
    std::vector<Sender> senders;
    senders.push_back({"to-slow", "slow-1.0", 4, large.size(), nullptr});
    for (int i = 0; i < 4; ++i)
        senders.push_back({"to-silent-" + std::to_string(i), "silent-1.0", 4, large.size(), nullptr});
    for (int i = 0; i < 10; ++i) senders.push_back({"to-self-" + std::to_string(i), "self-1.0", 1, 100, nullptr});
    for (Sender& s : senders) {
        s.client = std::make_unique<Client>(settings(), s.name);
        s.client->hello();
    }
    const auto start = Clock::now();
    // The one that sends itself 5 messages of 4 MiB: the queue's room, and more.
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(self.sendRaw(self.wire("self-1.0", large)));
    ASSERT_TRUE(log.waitFor("self-1.0: has no room for the message from self-1.0"));
    {
        std::vector<std::jthread> sending;
        for (Sender& s : senders)
            sending.emplace_back([&s] {
                for (int k = 0; k < s.messages; ++k)
                    if (!s.client->sendRaw(s.client->wire(s.receiver, std::string(s.size, 'y')))) return;
                s.client->send(ServerHandler::kServerSpecifier, "PING");
                s.client->send("healthy-1.0", "hello from " + s.name);
            });
    }
    // A sender held back would get its PONG, and deliver its greeting, only after the answers
    // about its messages, which come at the time limit.
    for (Sender& s : senders) EXPECT_EQ(s.client->receive().body, "PONG") << s.name;
    std::set<std::string> greeted;
    for (size_t i = 0; i < senders.size(); ++i) greeted.insert(healthy.receive().body);
    EXPECT_EQ(greeted.size(), senders.size());
    const auto inTime = [&](const std::string& what) { EXPECT_GE(Clock::now() - start, kLimit) << what; };
    for (const char* closed : {"silent-1.0: closed: messages to it not read for 3 seconds",
                               "self-1.0: closed: messages to it not read for 3 seconds"}) {
        ASSERT_TRUE(log.waitFor(closed));
        inTime(closed);
    }
    // Every message not taken is answered once, at the time limit: all of those to the silent
    // one but what its socket took whole (at most one), all but the first to the slow one (it
    // is being taken), the small ones to the one that never reads.
    for (Sender& s : senders) {
        int answered = 0;
        for (int k = 0; k < s.messages; ++k) {
            const Message m = s.client->receive();
            if (m.body != "ERROR: MESSAGE TIMED OUT") break;
            inTime(s.name + "'s answer");
            EXPECT_EQ(m.target, s.name);
            ++answered;
            if (s.receiver == "slow-1.0" && answered == s.messages - 1) break;
        }
        EXPECT_GE(answered, s.receiver == "silent-1.0" ? s.messages - 1 : s.messages == 1 ? 1 : 2) << s.name;
        s.client->hello();  // and nothing more
    }
    EXPECT_EQ(log.count("slow-1.0: closed"), 0u);
}

// A client that takes 4 MB a second while three others send it more than its queue holds: it
// gets every message once, each sender's in their order, while the senders' PINGs are
// answered at once and no error comes to them.
TEST_F(ServerTest, ReaderThatKeepsTakingGetsEveryMessageOnceInOrder) {
    using Clock = std::chrono::steady_clock;
    startServer();
    Client reader(settings(), "reader-1.0", 4096);
    reader.hello();
    constexpr int kSenders = 3, kMessages = 4;  // 12 MiB: the socket's buffers, the queue's room and more
    constexpr size_t kSize = 1u << 20;
    std::vector<std::unique_ptr<Client>> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.push_back(std::make_unique<Client>(settings(), "sender-" + std::to_string(i)));
        senders.back()->hello();
    }
    for (int k = 0; k < kMessages; ++k)
        for (int i = 0; i < kSenders; ++i)
            ASSERT_TRUE(senders[i]->sendRaw(senders[i]->wire("reader-1.0", labelled(i, k, kSize))));
    // Answered while the reader has taken nothing yet: a sender held back by it would get no PONG.
    for (auto& sender : senders) sender->hello();
    EXPECT_GE(log.count("reader-1.0: has no room"), 1u);
    // The reader takes 256 KiB every 64 ms and hands on the messages it completes.
    std::vector<int> next(kSenders, 0);
    std::string taken;
    int received = 0;
    while (received < kSenders * kMessages) {
        const auto tick = Clock::now() + std::chrono::milliseconds(64);
        const std::string chunk = reader.takeBytes(256 << 10, std::chrono::seconds(30));
        ASSERT_FALSE(chunk.empty()) << "the reader got nothing more after " << received << " messages";
        taken += chunk;
        for (size_t nul; (nul = taken.find('\0')) != std::string::npos;) {
            Message m;
            m.read(settings(), taken.substr(0, nul + 1));
            taken.erase(0, nul + 1);
            const auto [index, sequence] = bodyLabel(m.body);
            ASSERT_TRUE(index >= 0 && index < kSenders) << m.body.substr(0, 40);
            EXPECT_EQ(sequence, next[index]++) << "sender " << index << "'s messages out of order";
            EXPECT_EQ(m.body.size(), kSize);
            ++received;
        }
        std::this_thread::sleep_until(tick);
    }
    for (auto& sender : senders) sender->hello();  // no error came before the PONG
    reader.hello();
    EXPECT_EQ(log.count("closed:"), 0u);
}

// Clients whose messages wait for room at a client that takes nothing, and that then leave:
// their connections go at once (not when the receiver takes what waits), and their messages
// stay for the receiver, which gets each of them once, in order, when it reads, and count
// against QUEUEDMEMORY until then, nothing after. So does a client that waits for memory to
// read its message: that message was not taken from it.
TEST_F(ServerTest, SendersThatLeaveWhileTheirMessagesWaitAreLetGoAndLoseNothing) {
    startServer();
    Client reader(settings(), "reader-1.0", 4096);
    reader.hello();
    constexpr int kSenders = 3, kMessages = 3;  // 27 MiB, more than the queue's room
    constexpr size_t kSize = 3u << 20;
    std::vector<boost::weak_ptr<SocketConnection>> left;
    const auto connectionOf = [this](const std::string& name) {
        boost::weak_ptr<SocketConnection> c;
        acceptor_->standAlone().withServer(
            [&](Server& s) { c = s.handler().connections.findSocketConnection("open:" + name); });
        return c;
    };
    {
        std::vector<std::unique_ptr<Client>> senders;
        for (int i = 0; i < kSenders; ++i) {
            const std::string name = "sender-" + std::to_string(i);
            senders.push_back(std::make_unique<Client>(settings(), name));
            senders.back()->hello();
            left.push_back(connectionOf(name));
            for (int k = 0; k < kMessages; ++k)
                ASSERT_TRUE(senders.back()->sendRaw(senders.back()->wire("reader-1.0", labelled(i, k, kSize))));
        }
        for (auto& sender : senders) sender->hello();  // all its messages were read
        EXPECT_GE(log.count("reader-1.0: has no room"), 1u);
        // With the bound at 1 MiB, far less than is counted now, a large message waits to be read.
        changeSetting(&Settings::queuedMemory, "1");
        Client greedy(settings(), "greedy-1.0");
        greedy.hello();
        left.push_back(connectionOf("greedy-1.0"));
        ASSERT_TRUE(greedy.sendRaw(greedy.wire("reader-1.0", std::string(kSize, 'g')).substr(0, 64 << 10)));
        const auto read = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (waitingForMemory(*acceptor_) == 0 && std::chrono::steady_clock::now() < read)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(waitingForMemory(*acceptor_), 1u);
        changeSetting(&Settings::queuedMemory, "128");
    }
    // Bounded for a broken server: held until the receiver takes what waits, they would never go
    // here, as it reads only after.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (size_t i = 0; i < left.size(); ++i) {
        while (!left[i].expired() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(left[i].expired()) << "connection " << i << " (its thread and socket) was kept";
    }
    EXPECT_EQ(log.count("open:greedy-1.0: closed: it left while its message waited for memory"), 1u);
    std::vector<int> next(kSenders, 0);
    for (int n = 0; n < kSenders * kMessages; ++n) {
        const Message m = reader.receive();
        ASSERT_FALSE(m.sender.empty()) << "after " << n << " messages";
        const auto [index, sequence] = bodyLabel(m.body);
        ASSERT_TRUE(index >= 0 && index < kSenders) << m.body.substr(0, 40);
        EXPECT_EQ(sequence, next[index]++) << "sender " << index << "'s messages out of order";
        EXPECT_EQ(m.body.size(), kSize);
    }
    reader.hello();  // and nothing more
    // What the senders that left had queued was counted to them until it was written whole.
    while (queuedMemoryCounted(*acceptor_) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(queuedMemoryCounted(*acceptor_), 0u);
}

// Known clients that each send the first KiB of a message of nearly 16 MiB and stop: what the
// four asked for, as their lengths declare it, is all of QUEUEDMEMORY, but what they hold is a
// few KiB. Another client's messages of 1 MiB to a healthy reader, and its PINGs, are routed
// meanwhile, all of them while the four still hold their messages (MESSAGETIMEOUT, here 20
// seconds, is how long they may).
TEST_F(ServerTest, UnfinishedMessagesOfKnownClientsKeepNoRoomFromOthers) {
    startServer();
    changeSetting(&Settings::messageTimeout, "20");
    Client reader(settings(), "reader-1.0");
    reader.hello();
    std::vector<std::unique_ptr<Client>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(std::make_unique<Client>(settings(), "holder-" + std::to_string(i)));
        holders.back()->hello();
        const std::string wire = holders.back()->wire("reader-1.0", std::string((16u << 20) - 4096, 'h'));
        ASSERT_TRUE(holders.back()->sendRaw(wire.substr(0, 1024)));
    }
    // Once the server has read them, the four have asked for their room.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (queuedMemoryCounted(*acceptor_) < 4 * (30u << 20) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(queuedMemoryCounted(*acceptor_), 4 * (30u << 20));
    Client sender(settings(), "sender-1.0");
    sender.hello();
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(sender.sendRaw(sender.wire("reader-1.0", labelled(0, k, 1u << 20))));
        EXPECT_EQ(bodyLabel(reader.receive().body), std::make_pair(0, k));
        sender.hello();
    }
    EXPECT_EQ(log.count("closed:"), 0u) << "routed only once the unfinished messages were given up";
}

// Many senders of 1 MiB messages keep QUEUEDMEMORY (48 MiB) busy, their receivers taking 4 MiB
// a second each, while one message of nearly 16 MiB, which needs 32 MiB to be read and handed
// on, goes to an idle client that reads at once. It gets its turn in the line: it is delivered,
// or, when its turn does not come within MESSAGETIMEOUT of its reading (a busy machine), it is
// answered "ERROR: MESSAGE TIMED OUT" under its serial and passed over. Either way the server
// reads all of it while the small messages keep coming (a server that lets them pass it for as
// long as they come takes none of it, and its sender's send gives up after 30 s).
TEST_F(ServerTest, LargeMessageGetsItsTurnWhileManySendersKeepTheBoundBusy) {
    using Clock = std::chrono::steady_clock;
    startServer();
    changeSetting(&Settings::queuedMemory, "48");
    changeSetting(&Settings::messageTimeout, "10");
    constexpr int kReceivers = 4, kSenders = 16;
    std::vector<std::unique_ptr<Client>> receivers, senders;
    for (int i = 0; i < kReceivers; ++i) {
        receivers.push_back(std::make_unique<Client>(settings(), "receiver-" + std::to_string(i)));
        receivers.back()->hello();
    }
    for (int i = 0; i < kSenders; ++i) {
        senders.push_back(std::make_unique<Client>(settings(), "sender-" + std::to_string(i)));
        senders.back()->hello();
    }
    // Stopped and joined however the test ends, the senders first, while the receivers read on.
    std::vector<std::jthread> reading, sending;
    for (int i = 0; i < kReceivers; ++i)
        reading.emplace_back([&, i](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const auto tick = Clock::now() + std::chrono::milliseconds(250);
                receivers[i]->takeBytes(1 << 20, std::chrono::milliseconds(200));
                std::this_thread::sleep_until(tick);
            }
        });
    for (int i = 0; i < kSenders; ++i)
        sending.emplace_back([&, i](std::stop_token stop) {
            const std::string wire =
                senders[i]->wire("receiver-" + std::to_string(i % kReceivers), std::string(1 << 20, 's'));
            const std::stop_callback quit(stop, [&] { senders[i]->shutdown(); });
            while (!stop.stop_requested() && senders[i]->sendRaw(wire)) {
            }
        });
    Client idle(settings(), "idle-1.0"), large(settings(), "large-1.0");
    idle.hello();
    large.hello();
    // The small messages have filled the bound once some of them wait in line.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (waitingForMemory(*acceptor_) < kSenders / 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(waitingForMemory(*acceptor_), size_t(kSenders / 2));
    constexpr uint32_t kSerial = 4242;
    const std::string body(kMaxMessageBytes - 4096, 'L');
    ASSERT_TRUE(large.sendRaw(large.wire("idle-1.0", body, kSerial))) << "the server took none of it for 30 s";
    large.send(ServerHandler::kServerSpecifier, "PING");
    const Message first = large.receive();
    if (first.body == "PONG") {
        const Message m = idle.receive();
        EXPECT_EQ(m.serialNumber, kSerial);
        EXPECT_TRUE(m.body == body) << m.body.size() << " bytes";
    } else {
        EXPECT_EQ(first.body, ServerHandler::kTimedOut);
        EXPECT_EQ(first.serialNumber, kSerial);
        EXPECT_EQ(large.receive().body, "PONG");
        EXPECT_EQ(log.count("open:large-1.0: its message to idle-1.0 waited for memory"), 1u);
    }
    idle.hello();  // and nothing more
}

// One client, or four one after the other (as one program connected under several names), each
// keep messages of nearly 16 MiB queued to four clients of their own that take 64 KiB a second:
// they would have them hold all of QUEUEDMEMORY (64 MiB for one, 128 MiB for four) for minutes.
// Meanwhile another client sends messages of nearly 16 MiB to a client that reads at once: each
// of them is taken within MESSAGETIMEOUT (10 s) and arrives whole, and its sender gets no error,
// as no client that holds messages gets room beyond half of the bound (nor beyond its share
// while others wait), and messages for receivers that do not keep up, or of clients whose
// messages wait for their receivers, get room only within the bound less the room of a message
// of the largest size. Its messages of 1 MiB pass as well.
TEST_F(ServerTest, MessagesQueuedToSlowReadersLeaveRoomForAnotherClientsLargeMessages) {
    using Clock = std::chrono::steady_clock;
    startServer();
    changeSetting(&Settings::messageTimeout, "10");
    constexpr size_t kSlow = 4;  // for each sender
    const std::string large(kMaxMessageBytes - (64 << 10), 'h');
    struct Case {
        size_t hogs;
        const char* bound;  // QUEUEDMEMORY
    } const cases[] = {{1, "64"}, {4, "128"}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hogs) + " sending to the slow clients");
        changeSetting(&Settings::queuedMemory, c.bound);
        const std::string prefix = std::to_string(round) + "-";
        const auto slowName = [&](size_t hog, size_t i) { return "slow-" + prefix + std::to_string(hog * kSlow + i); };
        std::vector<std::unique_ptr<Client>> slow, hog;
        for (size_t i = 0; i < c.hogs * kSlow; ++i) {
            slow.push_back(std::make_unique<Client>(settings(), slowName(0, i)));
            slow.back()->hello();
        }
        for (size_t h = 0; h < c.hogs; ++h) {
            hog.push_back(std::make_unique<Client>(settings(), "hog-" + prefix + std::to_string(h)));
            hog.back()->hello();
        }
        Client other(settings(), "other-" + prefix + "1.0"), reader(settings(), "reader-" + prefix + "1.0");
        for (Client* client : {&other, &reader}) client->hello();
        // Stopped and joined however the test ends, the senders first, while the slow ones read on.
        std::vector<std::jthread> reading, sending;
        for (size_t i = 0; i < slow.size(); ++i)
            reading.emplace_back([&, i](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    const auto tick = Clock::now() + std::chrono::seconds(1);
                    slow[i]->takeBytes(64 << 10, std::chrono::milliseconds(500));
                    while (!stop.stop_requested() && Clock::now() < tick)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        // One after the other: each sender holds what it may once its next message waits for
        // room, and the next begins then.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        for (size_t h = 0; h < c.hogs; ++h) {
            sending.emplace_back([&, h](std::stop_token stop) {
                Client& sender = *hog[h];
                const std::stop_callback quit(stop, [&] { sender.shutdown(); });
                for (size_t k = 0; !stop.stop_requested() && sender.sendRaw(sender.wire(slowName(h, k % kSlow), large));
                     ++k) {
                }
            });
            while (waitingForMemory(*acceptor_) <= h && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(waitingForMemory(*acceptor_), h + 1);
        }
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE("message " + std::to_string(k));
            for (const size_t size : {size_t(1) << 20, kMaxMessageBytes - 4096}) {
                const uint32_t serial = uint32_t(100 + 2 * k + (size > (1u << 20)));
                const std::string body = labelled(round, k, size);
                ASSERT_TRUE(other.sendRaw(other.wire(reader.name(), body, serial)));
                const Message m = reader.receive();
                ASSERT_EQ(m.serialNumber, serial) << "not taken: its sender got " << other.receive().body;
                EXPECT_TRUE(m.body == body) << m.body.size() << " bytes";
            }
        }
        other.hello();  // no error came before the PONG
        sending.clear();
        reading.clear();
        ++round;
    }
    EXPECT_EQ(log.count("closed:"), 0u);
}

// A client that reads 1 KiB a second through a small receive buffer, for longer than twice
// MESSAGETIMEOUT, from a message larger than the sockets' buffers: it keeps its connection
// (its system, waiting for room for a whole segment, acknowledges nothing new for seconds at a
// time, but the client reads), and, reading on at once, gets all of the message. Its sender
// gets no answer.
TEST_F(ServerTest, ReaderThatTakesLittleButSteadilyKeepsItsConnectionAndGetsItsMessage) {
    startServer();
    changeSetting(&Settings::messageTimeout, "2");
    Client reader(settings(), "reader-1.0", 4096), sender(settings(), "sender-1.0");
    reader.hello();
    sender.hello();
    const std::string body = labelled(0, 0, 4u << 20);
    ASSERT_TRUE(sender.sendRaw(sender.wire("reader-1.0", body)));
    size_t slowly = 0;
    const std::string taken = takeSlowlyThenWhole(reader, slowly);
    EXPECT_GE(slowly, 2048u);
    EXPECT_EQ(log.count("closed:"), 0u);
    Message m;
    ASSERT_TRUE(m.read(settings(), taken)) << "the reader was closed after " << taken.size() << " bytes";
    EXPECT_TRUE(m.body == body) << m.body.size() << " bytes";
    sender.hello();  // no answer came before the PONG
    reader.hello();
}

// Senders each with a message to a client that does not read (through a small receive buffer)
// and then one to a target that does not exist, with QUEUEDMEMORY (4 MiB) too small for all:
// some of the first are read and queued, the others wait for memory. Once the client is closed
// for taking nothing, every message that did not reach it whole is answered "ERROR: MESSAGE
// TIMED OUT", whether it was queued, waited with its sender or waited for memory; every one to
// the missing target "ERROR: TARGET COULD NOT BE LAUNCHED". Each once, and each answer carries
// the serial number of the message it answers.
TEST_F(ServerTest, EachUndeliveredMessageIsAnsweredOnceUnderItsSerialWithOneTextPerEvent) {
    startServer();
    changeSetting(&Settings::queuedMemory, "4");
    changeSetting(&Settings::messageTimeout, "1");
    Client stuck(settings(), "stuck-1.0", 4096);
    stuck.hello();
    constexpr int kSenders = 12;
    const auto serialOf = [](int sender, bool toStuck) { return uint32_t(100 * (sender + 1) + (toStuck ? 1 : 2)); };
    std::vector<std::unique_ptr<Client>> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.push_back(std::make_unique<Client>(settings(), "sender-" + std::to_string(i)));
        senders.back()->hello();
    }
    {
        std::vector<std::jthread> sending;
        for (int i = 0; i < kSenders; ++i)
            sending.emplace_back([&, i] {
                Client& c = *senders[i];
                if (c.sendRaw(c.wire("stuck-1.0", labelled(i, 0, 1u << 20), serialOf(i, true))))
                    c.sendRaw(c.wire("nowhere-1.0", "anyone?", serialOf(i, false)));
            });
    }
    ASSERT_TRUE(log.waitFor("stuck-1.0: closed: messages to it not read for 1 seconds"));
    std::set<uint32_t> delivered;  // what the stuck client's socket had taken whole
    for (Message m = stuck.receive(); !m.sender.empty(); m = stuck.receive())
        if (m.sender != ServerHandler::kServerSpecifier) delivered.insert(m.serialNumber);
    EXPECT_LT(delivered.size(), size_t(kSenders)) << "no message waited when the client was closed";
    for (int i = 0; i < kSenders; ++i) {
        SCOPED_TRACE("sender " + std::to_string(i));
        std::set<uint32_t> due = {serialOf(i, false)};
        if (!delivered.count(serialOf(i, true))) due.insert(serialOf(i, true));
        std::set<uint32_t> answered;
        for (size_t n = 0; n < due.size(); ++n) {
            const Message a = senders[i]->receive();
            ASSERT_FALSE(a.sender.empty()) << "no answer after " << n;
            EXPECT_EQ(a.body, a.serialNumber == serialOf(i, false) ? ServerHandler::kNotLaunched
                                                                 : ServerHandler::kTimedOut)
                << a.serialNumber;
            EXPECT_EQ(due.count(a.serialNumber), 1u) << a.serialNumber;
            EXPECT_TRUE(answered.insert(a.serialNumber).second) << "answered twice: " << a.serialNumber;
        }
        senders[i]->hello();  // and nothing more
    }
}

// Eight clients send a message at the same moment to an application that is not running: it is
// launched once, and all eight messages reach it through the one launch queue.
TEST_F(ServerTest, MessagesAtOnceToAStoppedApplicationLaunchItOnceAndAllArrive) {
    startServer();
    registerApplication("peer-1.0", WIRROW_TARGET_PEER);
    constexpr int kClients = 8;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Client>(settings(), "client-" + std::to_string(i)));
        clients.back()->hello();
    }
    std::vector<std::string> wires;
    for (int i = 0; i < kClients; ++i) {
        Message m = addressed("peer-1.0", "client-" + std::to_string(i), "from " + std::to_string(i));
        m.customHeaders = {{"@CT>LaunchParams", "-count " + std::to_string(kClients)}};
        ASSERT_TRUE(m.write(settings(), wires.emplace_back()));
    }
    std::mutex lock;
    std::condition_variable go;
    bool ready = false;
    std::vector<std::jthread> sending;  // joined however the test ends
    for (int i = 0; i < kClients; ++i)
        sending.emplace_back([&, i] {
            std::unique_lock<std::mutex> guard(lock);
            go.wait(guard, [&] { return ready; });
            guard.unlock();
            clients[i]->sendRaw(wires[i]);
        });
    {
        std::lock_guard<std::mutex> guard(lock);
        ready = true;
    }
    go.notify_all();
    for (auto& t : sending) t.join();
    for (int i = 0; i < kClients; ++i) {
        const Message m = clients[i]->receive();
        ASSERT_EQ(m.sender, "peer-1.0") << i;
        EXPECT_EQ(m.body, "GOT:from " + std::to_string(i));
    }
    EXPECT_EQ(log.count("peer-1.0: is being launched"), 1u);
    EXPECT_EQ(log.count("queued connection started"), 1u);
}

// What the launch queue of `target` holds.
size_t launchQueueBytes(Acceptor<StandAlone>& acceptor, const std::string& target) {
    size_t bytes = 0;
    acceptor.standAlone().withServer([&](Server& s) {
        if (auto queue = s.handler().connections.queued.find(target)) bytes = queue->transport.bytes();
    });
    return bytes;
}

// Messages that come at once for a target that is launched and never takes them (/bin/true):
// while their sender stays, its launch queue holds 8 MiB and one message at most, and the launch
// queues no more than half of QUEUEDMEMORY (and one message), counted as each message is taken
// in (the queue only grows, as nothing takes from it). The messages that find no room wait with
// the sender, or wait for room to be read, and are answered once their time limit has passed. A
// sender that leaves at once cannot hear an answer: what the server read of it and had not
// answered yet goes into the launch queue whatever the queue's own room, but within the launch
// queues' half of QUEUEDMEMORY; none is answered as it goes, and each that finds that half used
// (here small messages, which wait with their sender without asking for room to be read) is
// logged as not delivered, its sender gone. Another client's message to a client that reads (3
// MiB, or 64 KiB under the bound of 1 MiB) is then taken at once.
// Once the leaving sender's connection has ended nothing more happens to its messages (the
// launch queue keeps what it holds for minutes), so every figure of that case is taken then, at
// one moment: each message is in the queue, or answered as it fell due (while it waited with
// its sender, or for room to be read; the sender heard some of these before its PONG, any
// after it were written to a sender that no longer reads), or logged as not delivered, its
// sender gone, and in one place only. A machine slow enough for messages to fall due before
// the sender leaves is shown by a sender that asks for its PONG only after the time limit.
TEST_F(ServerTest, MessagesAtOnceForATargetThatIsNotRunningStayWithinItsLaunchQueuesRoom) {
    startServer();
    changeSetting(&Settings::messageTimeout, "1");
    registerApplication("mute-1.0", "/bin/true");
    struct Case {
        size_t size;
        size_t messages;
        const char* bound;  // QUEUEDMEMORY
        bool leaves;
        size_t other;  // the other client's message, which fits beside the launch queues' half
        bool pingLate = false;  // the PING sent past the time limit, after the messages
    } const cases[] = {{4u << 20, 10, "128", false, 3u << 20},
                       {4u << 20, 10, "128", true, 3u << 20},
                       {1u << 20, 10, "16", true, 3u << 20},
                       {30u << 10, 20, "1", true, 64u << 10},
                       {4u << 20, 10, "128", true, 3u << 20, true}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.messages) + " of " + std::to_string(c.size >> 10) + " KiB under " + c.bound +
                     (c.leaves ? " MiB, the sender leaves" : " MiB, the sender stays") +
                     (c.pingLate ? ", its PING past the time limit" : ""));
        changeSetting(&Settings::queuedMemory, c.bound);
        const std::string name = "sender-" + std::to_string(round++);
        Client sender(settings(), name), other(settings(), "other-" + name), reader(settings(), "reader-" + name);
        for (Client* client : {&sender, &other, &reader}) client->hello();
        boost::weak_ptr<SocketConnection> connection;
        acceptor_->standAlone().withServer(
            [&](Server& s) { connection = s.handler().connections.findSocketConnection("open:" + name); });
        std::string all;
        for (size_t i = 0; i < c.messages; ++i) all += sender.wire("mute-1.0", labelled(int(i), 0, c.size), uint32_t(1 + i));
        std::set<uint32_t> answered;
        const auto answer = [&](const Message& m) {
            EXPECT_EQ(m.body, ServerHandler::kTimedOut);
            EXPECT_TRUE(answered.insert(m.serialNumber).second) << "answered twice: " << m.serialNumber;
        };
        {
            std::jthread sending([&] {
                const std::string ping = sender.wire(ServerHandler::kServerSpecifier, "PING");
                if (!c.pingLate) {
                    sender.sendRaw(all + ping);
                    return;
                }
                // Not a wait for anything: whatever waits with the sender falls due meanwhile.
                sender.sendRaw(all);
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                sender.sendRaw(ping);
            });
            // The PONG comes once every message was read and placed, after the answers to those
            // given up while they waited for room to be read.
            for (Message m = sender.receive(); m.body != "PONG"; m = sender.receive()) {
                ASSERT_FALSE(m.sender.empty()) << "the connection ended";
                answer(m);
            }
        }
        if (c.leaves) {
            sender.shutdown();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!connection.expired() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(connection.expired());
        }
        const size_t held = launchQueueBytes(*acceptor_, "mute-1.0");
        const size_t bound = size_t(std::stoi(c.bound)) << 20;
        if (!c.leaves) {
            EXPECT_LE(held, kMaxQueuedBytes + c.size + 4096);
        }
        EXPECT_LE(held, bound / 2 + c.size + 4096);
        EXPECT_LE(queuedMemoryCounted(*acceptor_), bound);
        const size_t queued = held / c.size;
        ASSERT_GE(queued, 1u);
        const std::string body = labelled(0, 0, c.other);
        ASSERT_TRUE(other.sendRaw(other.wire(reader.name(), body)));
        EXPECT_TRUE(reader.receive().body == body);
        other.hello();  // no error came before the PONG
        if (c.leaves) {
            // The figures of the moment the sender had left (the queue's is `queued`): what
            // waited with the sender as it left and did not fit the launch queues' half (or fell
            // due before) is logged as not delivered, and what fell due while the sender was
            // there is answered and logged so; each message is counted once.
            const size_t left = log.count("message from " + name + " not delivered; its sender has left");
            const size_t toldAnswered = log.count("message from " + name + " not delivered; its sender is answered");
            const size_t givenUp = log.count("open:" + name + ": its message to mute-1.0 waited for memory and was not read");
            EXPECT_EQ(queued + toldAnswered + givenUp + left, c.messages)
                << queued << " in the queue, " << toldAnswered << " answered as they waited with the sender, " << givenUp
                << " answered as they waited for room to be read, " << left << " logged as not delivered";
            EXPECT_EQ(log.count("message from " + name + " not delivered"), toldAnswered + left);
            // The answers the sender heard before its PONG are among those answered.
            EXPECT_LE(answered.size(), toldAnswered + givenUp);
        } else {
            // Each message the queue did not take is answered once, under its serial number.
            while (answered.size() < c.messages - queued) answer(sender.receive());
            EXPECT_EQ(answered.count(1), 0u);  // the first is in the queue
            sender.hello();  // and nothing more
        }
        acceptor_->standAlone().withServer([&](Server& s) {
            if (auto queue = s.handler().connections.queued.find("mute-1.0")) s.handler().connections.queued.stop(queue);
        });
    }
}

// The ordinary fire-and-forget use, 10 times: a client sends 3 messages of 4 MiB to an
// application that is not running and closes at once, before the launch queue (8 MiB and one
// message) has taken the third; the application then starts (here: the launched program does
// nothing, and the test connects under the application's name once the sender is gone) and
// reads. Every message arrives, in order: the sender cannot be told of one that does not.
TEST_F(ServerTest, MessagesOfASenderThatLeavesAtOnceReachTheApplicationItsMessagesLaunch) {
    startServer();
    constexpr int kRounds = 10, kMessages = 3;
    const auto application = [](int round) { return "app-" + std::to_string(round); };
    {
        XMLArchive archive(settings());
        XMLArchive::ApplicationMap directory;
        for (int r = 0; r < kRounds; ++r) directory[application(r)] = {{"Path", "/bin/true"}};
        ASSERT_TRUE(archive.save(directory, {}));
    }
    for (int r = 0; r < kRounds; ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        const std::string name = "sender-" + std::to_string(r);
        boost::weak_ptr<SocketConnection> connection;
        {
            Client sender(settings(), name);
            std::string all;
            for (int k = 0; k < kMessages; ++k) all += sender.wire(application(r), labelled(r, k, 4u << 20));
            ASSERT_TRUE(sender.sendRaw(all));
            ASSERT_TRUE(log.waitFor(application(r) + ": is being launched"));
            acceptor_->standAlone().withServer(
                [&](Server& s) { connection = s.handler().connections.findSocketConnection("open:" + name); });
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!connection.expired() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(connection.expired()) << "the sender's connection did not end";
        // Its PING names it; the launch queue may offer a message before the PONG comes.
        Client app(settings(), application(r));
        app.send(ServerHandler::kServerSpecifier, "PING");
        for (int k = 0; k < kMessages;) {
            const Message m = app.receive();
            ASSERT_FALSE(m.sender.empty()) << "message " << k << " did not come";
            if (m.body == "PONG") continue;
            EXPECT_EQ(bodyLabel(m.body), std::make_pair(r, k));
            ++k;
        }
    }
    EXPECT_EQ(log.count("not delivered"), 0u);
}

// A message that the bound has no room for is not read, whoever sends it: its bytes wait in
// its sender's socket, and its sender, while it is there to hear, is answered "ERROR: MESSAGE
// TIMED OUT" under its serial number once the time limit has passed. So it is for a known client,
// and for a fresh one whose first message it is (such a client asks for no room and takes no
// place in line, but its message, once read, is counted like any other), also one that leaves
// meanwhile, as fire-and-forget senders do. A fresh client's small message (64 KiB at most) is
// read at once. Here a launch queue keeps a message of 1 MiB (counted three times, see the
// README) under a bound of 8 MiB, and the messages of 4 MiB need twice their size to be read.
TEST_F(ServerTest, MessagesTheBoundHasNoRoomForAreNotReadWhoeverSendsThem) {
    startServer();
    changeSetting(&Settings::messageTimeout, "2");
    changeSetting(&Settings::queuedMemory, "8");
    registerApplication("mute-1.0", "/bin/true");
    Client filler(settings(), "filler-1.0"), reader(settings(), "reader-1.0");
    filler.hello();
    reader.hello();
    ASSERT_TRUE(filler.sendRaw(filler.wire("mute-1.0", labelled(0, 0, 1u << 20))));
    filler.hello();  // it is in the launch queue
    ASSERT_GE(queuedMemoryCounted(*acceptor_), 3u << 20);
    struct Case {
        const char* name;
        bool known;
        bool leaves;
    } const cases[] = {{"known-1.0", true, false}, {"fresh-1.0", false, false}, {"gone-1.0", false, true}};
    uint32_t serial = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client sender(settings(), c.name);
        if (c.known) sender.hello();
        ASSERT_TRUE(sender.sendRaw(sender.wire(reader.name(), labelled(0, 1, 4u << 20), ++serial)));
        if (c.leaves) {
            // What it sent before it left waits in its socket, so nothing tells the server yet
            // that it left; its message is given up at the time limit like the others.
            sender.shutdown();
            continue;
        }
        const Message answer = sender.receive();
        EXPECT_EQ(answer.body, ServerHandler::kTimedOut);
        EXPECT_EQ(answer.serialNumber, serial);
        EXPECT_LE(queuedMemoryCounted(*acceptor_), 8u << 20);
    }
    Client small(settings(), "small-1.0");
    small.send(reader.name(), "a small first message");
    // The small message comes, and none of the large ones before it or before the PONG.
    const Message first = reader.receive();
    EXPECT_TRUE(first.body == "a small first message") << first.body.size() << " bytes from " << first.sender;
    reader.hello();
}

// A fresh client's message counts against the bound from when its client is known until it is
// handed on, and one is read on only while the count has room for it: handlers that a busy
// machine slows down (here their log line waits) keep no more such messages than the bound has
// room for, however many fresh clients began to send while there was room; one the bound has
// no room for waits in its socket and is answered at its time limit. Under a bound of 100 MiB,
// messages to an application being launched have room within 67 MiB; its launch queue, given
// 8 MiB (its own room) and one more that waits with its sender, counts about 11 MiB, so three
// messages of 8 MiB, counted twice while they are read and handed on, have room, and a fourth
// has none.
TEST_F(ServerTest, FreshClientsMessagesInSlowHandlersCountAgainstTheBound) {
    startServer();
    changeSetting(&Settings::messageTimeout, "8");
    changeSetting(&Settings::queuedMemory, "100");
    registerApplication("mute-1.0", "/bin/true");
    Client filler(settings(), "filler-1.0");
    filler.hello();
    std::string wires;
    for (int k = 0; k < 9; ++k) wires += filler.wire("mute-1.0", labelled(0, k, 1u << 20));
    ASSERT_TRUE(filler.sendRaw(wires));
    ASSERT_TRUE(log.waitFor("mute-1.0: has no room for the message from filler-1.0, which waits"));
    filler.hello();  // the room for reading that message is given back
    // Less the filler's message that waits, which times out meanwhile.
    const size_t queue = queuedMemoryCounted(*acceptor_) - (2u << 20);
    log.hold("which waits");
    // Each begins its message while there is room for all of them.
    constexpr size_t kBegun = 1u << 20;
    std::vector<std::unique_ptr<Client>> senders;
    std::vector<std::string> messages;
    for (int i = 0; i < 4; ++i) {
        senders.push_back(std::make_unique<Client>(settings(), "fresh-" + std::to_string(i) + "-1.0"));
        messages.push_back(senders.back()->wire("mute-1.0", labelled(1, i, 8u << 20), 7));
        ASSERT_TRUE(senders.back()->sendRaw(messages.back().substr(0, kBegun)));
    }
    const auto begun = [this] {
        size_t held = 0;
        acceptor_->standAlone().withServer([&](Server& s) { held = s.handler().unverifiedMemory->total(); });
        return held;
    };
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         begun() < 4 * (kBegun - (64u << 10)) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(begun(), 4 * (kBegun - (64u << 10)));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const size_t heldBefore = log.holding();
        Client& sender = *senders[i];
        ASSERT_TRUE(sender.sendRaw(messages[i].substr(kBegun)));
        // Read and held in its handler, or answered at its time limit.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (log.holding() == heldBefore && !sender.readable(std::chrono::milliseconds(10)) &&
               std::chrono::steady_clock::now() < until) {
        }
        if (log.holding() == heldBefore) {
            EXPECT_EQ(sender.receive().body, ServerHandler::kTimedOut);
        }
        EXPECT_GE(queuedMemoryCounted(*acceptor_), queue + log.holding() * (16u << 20));
        EXPECT_LE(queuedMemoryCounted(*acceptor_), 67u << 20);
    }
    EXPECT_EQ(log.mostHeld(), 3u);
    log.letGo();
}

// A message that reached a launched application and was not taken there in time is logged as not
// delivered, with what became of its sender: answered while that is connected, gone when it left
// before (as a fire-and-forget sender does), for nobody can be told then. The application is the
// test, connected under its name once the launch is under way, taking nothing.
TEST_F(ServerTest, MessageNotTakenInTimeIsLoggedWithWhatBecameOfItsSender) {
    startServer();
    changeSetting(&Settings::messageTimeout, "1");
    {
        XMLArchive archive(settings());
        ASSERT_TRUE(archive.save({{"slow-0", {{"Path", "/bin/true"}}}, {"slow-1", {{"Path", "/bin/true"}}}}, {}));
    }
    for (const bool leaves : {true, false}) {
        SCOPED_TRACE(leaves ? "the sender leaves" : "the sender stays");
        const std::string application = leaves ? "slow-0" : "slow-1", name = "sender-" + application;
        auto sender = std::make_unique<Client>(settings(), name);
        // More than the sockets' buffers take between the server and the application.
        ASSERT_TRUE(sender->sendRaw(sender->wire(application, labelled(0, 0, 4u << 20), 7) +
                                    sender->wire(application, labelled(0, 1, 4u << 20), 8)));
        ASSERT_TRUE(log.waitFor(application + ": is being launched"));
        if (leaves) {
            boost::weak_ptr<SocketConnection> connection;
            acceptor_->standAlone().withServer(
                [&](Server& s) { connection = s.handler().connections.findSocketConnection("open:" + name); });
            sender.reset();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!connection.expired() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(connection.expired()) << "the sender's connection did not end";
        }
        Client app(settings(), application, 4096);
        app.send(ServerHandler::kServerSpecifier, "PING");
        // Closed for taking nothing, or the second message dropped at its time limit: one line
        // for each message that did not reach it.
        ASSERT_TRUE(log.waitFor(application + ": message from " + name + " not delivered"));
        if (!leaves) {
            const Message answer = sender->receive();
            EXPECT_EQ(answer.body, ServerHandler::kTimedOut);
            EXPECT_TRUE(answer.serialNumber == 7 || answer.serialNumber == 8) << answer.serialNumber;
        }
        const std::string what = leaves ? "has left" : "is answered";
        EXPECT_EQ(log.count("message from " + name + " not delivered; its sender " + what),
                  log.count("message from " + name + " not delivered"));
    }
}

// The wire text of a message from `sender` to `target`, signed with the user's key, that takes
// exactly `total` bytes before its NUL. (The digest line's length depends on the digest, so
// the body is fitted to it.)
std::string wireOfSize(Settings& settings, const std::string& target, const std::string& sender, size_t total) {
    Message m = addressed(target, sender, "");
    std::string wire;
    EXPECT_TRUE(m.write(settings, wire));
    ptrdiff_t body = ptrdiff_t(total) - ptrdiff_t(wire.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        m.body.assign(size_t(body), 'x');
        m.body[0] = char('a' + attempt % 26);
        EXPECT_TRUE(m.write(settings, wire));
        const ptrdiff_t off = ptrdiff_t(total) - ptrdiff_t(wire.size() - 1);
        if (off == 0) return wire;
        body += off;
    }
    ADD_FAILURE() << "no message of " << total << " bytes";
    return {};
}

// A message over the per-message limit is answered "ERROR: MESSAGE TOO LARGE" on its
// connection, which then closes; so is every length header that is not a number within the
// limit. A message of exactly the limit is routed. Both hold for a client known by an earlier
// message and for one whose first message it is. The server goes on serving.
TEST_F(ServerTest, MessageOverTheLimitIsAnsweredBeforeTheConnectionCloses) {
    startServer();
    for (const char* length : {"1e3", "", "99999999999", "-1", "2147483648", "4294967295", "16777217", " 4"}) {
        Client peer(settings(), "unused");
        ASSERT_TRUE(peer.sendRaw(std::string("@CT>Version:2.05\nTarget:wirrow-2.0\nSender:peer-1.0\nContent-Length:") +
                                 length + "\n\nPING" + '\0'));
        const Message answer = peer.receive();
        EXPECT_EQ(answer.body, "ERROR: MESSAGE TOO LARGE") << "\"" << length << "\"";
        EXPECT_EQ(answer.target, "peer-1.0") << "\"" << length << "\"";
        EXPECT_TRUE(peer.readsToEnd()) << "\"" << length << "\"";
    }
    // A message of exactly 16 MiB is routed; one whose bytes pass that is answered while the
    // rest still arrives.
    Client reader(settings(), "reader-1.0");
    reader.hello();
    for (const bool known : {true, false}) {
        for (const size_t size : {kMaxMessageBytes, kMaxMessageBytes + 1}) {
            SCOPED_TRACE((known ? "a known client's " : "a new client's ") + std::to_string(size) + " bytes");
            Client alpha(settings(), "alpha-1.0");
            if (known) alpha.hello();
            const std::string wire = wireOfSize(settings(), "reader-1.0", "alpha-1.0", size);
            ASSERT_TRUE(alpha.sendRaw(wire));
            if (size == kMaxMessageBytes) {
                Message sent;
                sent.read(settings(), wire);
                const Message routed = reader.receive();
                ASSERT_EQ(routed.sender, "alpha-1.0");
                EXPECT_TRUE(routed.body == sent.body) << routed.body.size() << " bytes of " << sent.body.size();
                alpha.hello();
            } else {
                const Message answer = alpha.receive();
                EXPECT_EQ(answer.body, "ERROR: MESSAGE TOO LARGE");
                EXPECT_EQ(answer.target, "alpha-1.0");
                EXPECT_TRUE(alpha.readsToEnd());
            }
        }
    }
    EXPECT_EQ(log.count("closed: message longer than 16777216 bytes"), 10u);
    reader.hello();
}

// What the unfinished messages of clients not yet known hold is counted at about their size:
// a new client's first message of most of UNVERIFIEDMEMORY gets through, and so does a new
// client's 1 MiB message while 300 others hold 64 KiB each of theirs (19 MiB of the 64).
TEST_F(ServerTest, ClientsNotYetKnownAreChargedWhatTheirUnfinishedMessagesHold) {
    startServer();
    Client reader(settings(), "reader-1.0");
    reader.hello();
    changeSetting(&Settings::unverifiedMemory, "1");
    {
        Client fresh(settings(), "fresh-1.0");
        fresh.send("reader-1.0", std::string(900 << 10, 'a'));
        EXPECT_EQ(reader.receive().body.size(), 900u << 10);
    }
    changeSetting(&Settings::unverifiedMemory, "64");
    std::vector<std::unique_ptr<RawClient>> holders;
    for (int i = 0; i < 300; ++i) {
        holders.push_back(std::make_unique<RawClient>(reader.port()));
        ASSERT_TRUE(holders.back()->sendAll("@CT>Version:2.05\nTarget:reader-1.0\nSender:holder-" + std::to_string(i) +
                                            "\nContent-Length:16777216\n\n" + std::string(64 << 10, 'h')));
    }
    const auto held = [this] {
        size_t total = 0;
        acceptor_->standAlone().withServer([&](Server& s) { total = s.handler().unverifiedMemory->total(); });
        return total;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (held() < 300 * (64u << 10) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LT(held(), 24u << 20);
    Client fresh(settings(), "fresh-2.0");
    fresh.send("reader-1.0", std::string(1 << 20, 'b'));
    EXPECT_EQ(reader.receive().body.size(), 1u << 20);
    EXPECT_EQ(log.count("memory bound"), 0u);
}

TEST_F(ServerTest, ClosedSocketConnectionIsReleased) {
    startServer();
    boost::weak_ptr<SocketConnection> connection;
    {
        Client a(settings(), "alpha-1.0");
        a.hello();
        acceptor_->standAlone().withServer(
            [&](Server& s) { connection = s.handler().connections.findSocketConnection("open:alpha-1.0"); });
        ASSERT_FALSE(connection.expired());
    }
    // The client is gone: once the worker has seen the end of its socket, nothing may keep the
    // connection (and its socket) alive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!connection.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(connection.expired());
}

TEST_F(ServerTest, TargetOutsideTheDirectoryIsNotLaunched) {
    startServer();
    Client a(settings(), "alpha-1.0");
    a.hello();
    // A target text that names a program is never started: only directory entries are.
    a.send(WIRROW_TARGET_PEER, "hello");
    EXPECT_EQ(a.receive().body, "ERROR: TARGET COULD NOT BE LAUNCHED");
    a.send("nobody-1.0", "hello");
    EXPECT_EQ(a.receive().body, "ERROR: TARGET COULD NOT BE LAUNCHED");
}

// A launch that never becomes reachable ends its queue at the time limit, and the message it
// held is answered to its sender.
TEST_F(ServerTest, LaunchTimeLimitEndsTheQueue) {
    startServer();
    registerApplication("mute-1.0", WIRROW_TARGET_PEER);
    acceptor_->standAlone().withServer([](Server& s) { s.handler().launchTimeLimit = boost::posix_time::seconds(0); });
    Client a(settings(), "alpha-1.0");
    a.hello();
    a.send("mute-1.0", "anyone?", "2.05", {{"@CT>LaunchParams", "-silent"}});
    ASSERT_TRUE(log.waitFor("launch timed out (terminating queued connection)"));
    ASSERT_TRUE(log.waitFor("LAUNCHED"));
    // The message the queue held is answered to its sender.
    EXPECT_EQ(a.receive().body, "ERROR: TARGET COULD NOT BE LAUNCHED");
    acceptor_->standAlone().withServer([](Server& s) {
        EXPECT_FALSE(s.handler().connections.queued.find("mute-1.0"));
    });
    // A later message starts a new launch and a new queue.
    a.send("mute-1.0", "again", "2.05", {{"@CT>LaunchParams", "-silent"}});
    EXPECT_TRUE(log.waitFor("queued connection started", 2));
    EXPECT_TRUE(log.waitFor("launch timed out", 2));
    EXPECT_EQ(a.receive().body, "ERROR: TARGET COULD NOT BE LAUNCHED");
}

TEST_F(ServerTest, RestartRebindsAndStopEndsTheAcceptor) {
    startServer();
    {
        Client a(settings(), "alpha-1.0");
        a.send(ServerHandler::kServerSpecifier, "RESTART");
        EXPECT_EQ(a.receive().body, "OK");
    }
    ASSERT_TRUE(log.waitFor("received RESTART"));
    ASSERT_TRUE(log.waitFor("ACCEPTOR started, port", 2));
    Client b(settings(), "beta-1.0");
    b.hello();
    b.send(ServerHandler::kServerSpecifier, "STOP");
    EXPECT_EQ(b.receive().body, "OK");
    thread_.join();  // the acceptor ends for good
    EXPECT_EQ(log.count("received STOP"), 1u);
    EXPECT_EQ(log.count("thread is terminating"), 1u);
    EXPECT_FALSE(acceptor_->standAlone().hasServer());
}

TEST_F(ServerTest, SecondServerOfTheSameUserRefusesToStart) {
    startServer();
    Acceptor<StandAlone> second("server", nullptr, [this](const std::string& s, const std::string& t) {
        log.add("ERROR " + s, t);
    });
    second.main();  // returns: its only cycle fails
    EXPECT_EQ(log.count("Wirrow is already running"), 1u);
}

TEST_F(ServerTest, TakenPortMovesTheServerToTheFallbackRangeAndIntoTheSettings) {
    // The test holds a port of its own for the whole test and makes it the one the server tries
    // first (the program's is 3705, which other programs may hold or let go at any moment).
    boost::asio::io_context io;
    tcp::acceptor holder(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    const unsigned short held = holder.local_endpoint().port();
    startServer(std::to_string(held));
    settings().refresh();
    const int port = std::stoi(settings().port);
    EXPECT_GE(port, 58700);
    EXPECT_LE(port, 65534);
    EXPECT_NE(port, held);
    const std::string ini = suite::test::readFile(dataFolderPath() / "wirrow.ini");
    EXPECT_NE(ini.find("PORT=" + std::to_string(port)), std::string::npos);
    // The server answers there.
    Client a(settings(), "alpha-1.0");
    a.hello();
}

TEST_F(ServerTest, RemovingTheProgramFileStopsTheServerAndRemovesTheUserFiles) {
    startServer();
    const auto program = suite::test::testFolder() / "bin" / "wirrow";
    suite::test::writeFile(program, "program");
    FileObserver observer(program, [this](const std::filesystem::path& p) { acceptor_->uninstalled(p); });
    std::thread observing([&observer] { observer.run(); });
    // Another file of the folder changing does not count.
    suite::test::writeFile(program.parent_path() / "other", "x");
    std::filesystem::remove(program.parent_path() / "other");
    std::filesystem::remove(program);
    observing.join();
    thread_.join();
    EXPECT_EQ(log.count("received STOP"), 1u);
    EXPECT_FALSE(std::filesystem::exists(dataFolderPath() / "wirrow.ini"));
    EXPECT_FALSE(std::filesystem::exists(dataFolderPath() / "launch.wirrow"));
}

TEST_F(ServerTest, ObserverStoppedAtShutDownDoesNotCallItsHandler) {
    const auto program = suite::test::testFolder() / "bin" / "wirrow";
    suite::test::writeFile(program, "program");
    bool called = false;
    FileObserver observer(program, [&called](const std::filesystem::path&) { called = true; });
    std::thread observing([&observer] { observer.run(); });
    observer.stop();
    observing.join();
    EXPECT_FALSE(called);
}

// Waits for a started program, at most 30 s (a bound for a broken program, which is then
// killed); its exit status, or -1 when it had to be killed or did not exit.
int waitAtMost30s(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return ended == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// As root the program runs as root; any other user runs it as root of a user namespace of its
// own (the user's identity mapped to 0), which is root to every check the program can make.
TEST_F(ServerTest, ProgramRefusesToRunAsRoot) {
    std::optional<pid_t> pid;
    if (::getuid() == 0) {
        pid = platform::process::spawn(WIRROW_PROGRAM, {});
    } else {
        auto probe = platform::process::spawn("/usr/bin/unshare", {"--map-root-user", "/bin/true"});
        ASSERT_TRUE(probe);
        ASSERT_EQ(platform::process::waitForExit(*probe), 0)
            << "this test needs a user namespace (unshare --map-root-user), which this machine refuses";
        pid = platform::process::spawn("/usr/bin/unshare", {"--map-root-user", WIRROW_PROGRAM});
    }
    ASSERT_TRUE(pid);
    EXPECT_EQ(waitAtMost30s(*pid), 0) << "the program did not refuse";
    // It ended before touching the user's data.
    EXPECT_FALSE(std::filesystem::exists(dataFolderPath() / "wirrow.ini"));
}

TEST(ProcessLogLine, HasTheBracketedLocalTimeLevelSubjectAndText) {
    const std::regex time(R"(\[\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})?\] )");
    const std::string info = ProcessLog::formatLine(false, "ACCEPTOR", "thread is starting");
    const std::string error = ProcessLog::formatLine(true, "Wirrow::init", "Wirrow is already running");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, time));
    EXPECT_EQ(m.position(0), 0);
    EXPECT_EQ(info.substr(m.length(0)), "INFO - ACCEPTOR: thread is starting\n");
    ASSERT_TRUE(std::regex_search(error, m, time));
    EXPECT_EQ(error.substr(m.length(0) - 1), " ERROR in Wirrow::init: Wirrow is already running\n");
}

// The program runs as an unprivileged user (it refuses root): as root the tests start it
// through setpriv as this user, any other user starts it as itself.
constexpr uid_t kUnprivilegedUser = 65534;  // nobody

// The words that run `program` with only the `environment` given, as that user, or as the user
// id `as` when given: through setpriv as root, otherwise as that id of a user namespace of its
// own (the running user's identity mapped to it).
std::vector<std::string> programCommand(const std::vector<std::string>& environment, const std::string& program,
                                        std::optional<uid_t> as = std::nullopt) {
    std::vector<std::string> words;
    if (::getuid() == 0) {
        const std::string uid = std::to_string(as.value_or(kUnprivilegedUser));
        words = {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups"};
    } else if (as) {
        words = {"/usr/bin/unshare", "--map-user=" + std::to_string(*as), "--map-group=" + std::to_string(*as)};
    }
    words.push_back("/usr/bin/env");
    words.push_back("-i");
    words.insert(words.end(), environment.begin(), environment.end());
    words.push_back(program);
    return words;
}

// Gives a folder tree to the user the program runs as, or to the user id `as` (nothing to do
// unless root starts it). Its folders are closed to others' writes whatever the tests' umask:
// that user's group (nobody's nogroup) is shared with other accounts, and the program keeps its
// keys only in folders no other user may change.
void handToProgramUser(const std::filesystem::path& folder, uid_t as = kUnprivilegedUser) {
    if (::getuid() != 0) return;
    const auto hand = [as](const std::filesystem::path& path) {
        ASSERT_EQ(::chown(path.c_str(), as, as), 0);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            ASSERT_EQ(::chmod(path.c_str(), st.st_mode & 07755), 0);
        }
    };
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) hand(entry.path());
    hand(folder);
}

// A user id from 60001 up that has no account (nor a group) in the user database.
uid_t idWithoutAccount() {
    uid_t id = 60001;
    while (::getpwuid(id) != nullptr || ::getgrgid(id) != nullptr) ++id;
    return id;
}

// Runs the words as a child process whose descriptor limit is `files`, soft and hard.
pid_t spawnWithFileLimit(const std::vector<std::string>& words, rlim_t files) {
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (auto& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit limit{files, files};
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    return pid;
}

// The processor time, user and system, that a process has used, in seconds; -1 when it has ended.
double processorSeconds(pid_t pid) {
    const auto field = suite::test::processStatFields(pid);
    if (!field || field->size() < 13) return -1;
    return double(std::stoull((*field)[11]) + std::stoull((*field)[12])) / double(::sysconf(_SC_CLK_TCK));
}

// A value of /proc/<pid>/status given in kB ("VmRSS", "VmHWM"), in bytes; 0 when the process
// has ended.
size_t statusBytes(pid_t pid, const std::string& key) {
    std::istringstream status(suite::test::readProcessFile(pid, "status").value_or(std::string()));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
    return 0;
}

// How many descriptors a process has open; 0 when it has ended.
size_t openDescriptors(pid_t pid) {
    std::error_code ec;
    size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

// The TCP port a process listens on now, found by its sockets' inodes; 0 when it listens on none.
unsigned short listeningPortNow(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::istringstream table(suite::test::readFile("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        if (w.size() > 9 && w[3] == "0A" && inodes.count(w[9]))
            return static_cast<unsigned short>(std::stoul(w[1].substr(w[1].find(':') + 1), nullptr, 16));
    }
    return 0;
}

// The TCP port a process listens on; 0 when it does not listen within 30 s, or ends first.
unsigned short listeningPort(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const unsigned short port = listeningPortNow(pid); port != 0) return port;
        const auto fields = suite::test::processStatFields(pid);
        if (!fields || fields->empty() || fields->front() == "Z") return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// A message as a peer holding `key` sends it: version "2.05", signed.
std::string signedWire(const std::string& key, const std::string& target, const std::string& sender,
                       const std::string& body) {
    std::string plain;
    addressed(target, sender, body).writePlain(plain);
    return "@CT>MD5:" + md5HexText({key, "+", plain, "+", key}) + "\n" + plain + std::string(1, '\0');
}

// Reads the messages in `bytes` (without a key) with `parser`, `m` keeping what came of one that
// they end in the middle of, and calls `each` with every whole one.
template <class Each>
void eachMessage(MessageParser& parser, Message& m, const std::string& bytes, Each&& each) {
    for (const char* at = bytes.data(); at < bytes.data() + bytes.size();) {
        const auto [result, end] = parser.parse(m, at, bytes.data() + bytes.size());
        at = end;
        while (at < bytes.data() + bytes.size() && *at == 0) ++at;
        if (result != MessageParser::Result::Complete) continue;
        each(std::as_const(m));
        m.clear();
    }
}

// An application directory that names one application, "mute-1.0", whose program ends at once
// without ever connecting (/bin/true).
constexpr const char* kMuteDirectory =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
    "<Configuration>\r\n"
    "\t<Other talvoCode=\"/talvo/corvanetalk/mute-1.0\">\r\n"
    "\t\t<Data key=\"Path\">/bin/true</Data>\r\n"
    "\t</Other>\r\n"
    "</Configuration>\r\n";

// The program itself, in a folder of the user it runs as.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "wirrow-program-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        program_ = home_ / "bin" / "wirrow";
        data_ = home_ / "config" / "Talvo" / "Wirrow";
        std::filesystem::create_directories(program_.parent_path());
        std::filesystem::create_directories(data_);
        std::filesystem::copy_file(WIRROW_PROGRAM, program_);
        handToProgramUser(home_);
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            platform::process::waitForExit(pid_);
        }
        std::error_code ec;
        if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    }

    // Starts the program and waits until it has written its settings file, which it does once
    // its server starts.
    // `files`, when given, is the program's descriptor limit, soft and hard (so the program
    // cannot raise it); `environment` is added to the program's own.
    void start(std::optional<rlim_t> files = std::nullopt, const std::vector<std::string>& environment = {}) {
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, data_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);
        std::vector<std::string> variables = {"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                              "XDG_DATA_HOME=" + (home_ / "data").string(),
                                              "XDG_RUNTIME_DIR=" + (home_ / "run").string()};
        variables.insert(variables.end(), environment.begin(), environment.end());
        const auto words = programCommand(variables, program_.string());
        if (files) {
            pid_ = spawnWithFileLimit(words, *files);
            ASSERT_GT(pid_, 0);
        } else {
            auto pid = platform::process::spawn(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
            ASSERT_TRUE(pid);
            pid_ = *pid;
        }
        bool written = false;
        while (!written) {
            pollfd fd{watch, POLLIN, 0};
            ASSERT_EQ(::poll(&fd, 1, 30000), 1) << "the server did not write its settings file";
            alignas(inotify_event) char events[4096];
            const ssize_t n = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                if (e->len > 0 && std::string(e->name) == "wirrow.ini") written = true;
                at += sizeof(inotify_event) + e->len;
            }
        }
        ::close(watch);
    }
    int waitForEnd() {
        const int status = waitAtMost30s(pid_);
        pid_ = -1;
        return status;
    }

    std::filesystem::path home_, program_, data_;
    pid_t pid_ = -1;
};

TEST_F(ProgramTest, EndsWhenItsExecutableIsRemoved) {
    start();
    std::filesystem::remove(program_);
    EXPECT_EQ(waitForEnd(), 0);
    EXPECT_FALSE(std::filesystem::exists(data_ / "launch.wirrow"));
}

TEST_F(ProgramTest, EndsInOrderOnTheQuitSignal) {
    start();
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(waitForEnd(), 0);
    EXPECT_TRUE(std::filesystem::exists(program_));
    EXPECT_TRUE(std::filesystem::exists(data_ / "wirrow.ini"));
}

// The program under limits a busy desktop reaches: few descriptors, many clients.
class ProgramLimitsTest : public ProgramTest {
protected:
    void startServer(std::optional<rlim_t> files = std::nullopt, const std::vector<std::string>& environment = {}) {
        start(files, environment);
        port_ = listeningPort(pid_);
        ASSERT_NE(port_, 0) << "the server does not listen";
        SettingsMap map;
        readSettingsFile(data_ / "wirrow.ini", map, nullptr);
        key_ = map["MD5"];
        ASSERT_FALSE(key_.empty());
    }
    // A client that sends a PING under `name`: the body of the answer, or nothing when none
    // came within `wait`.
    std::optional<std::string> ping(RawClient& c, const std::string& name, std::chrono::seconds wait) {
        if (!c.sendAll(signedWire(key_, ServerHandler::kServerSpecifier, name, "PING"))) return std::nullopt;
        return c.receiveBody(std::chrono::steady_clock::now() + wait);
    }

    unsigned short port_ = 0;
    std::string key_;
};

// Out of descriptors with every client known: the listener stays, the server waits without
// spinning, and the client left waiting is served once another leaves.
TEST_F(ProgramLimitsTest, ListenerStaysWithoutSpinningAndAWaitingClientIsServedOnceASlotFrees) {
    startServer(48);
    std::vector<std::unique_ptr<RawClient>> known;
    std::unique_ptr<RawClient> waiting;
    for (int i = 0; i < 48 && !waiting; ++i) {
        auto c = std::make_unique<RawClient>(port_);
        ASSERT_TRUE(c->connected()) << i;
        // A client not answered within 2 s is taken to be the one left waiting; the first two have
        // descriptors enough and are waited for as long as a busy machine may need.
        const auto answer = ping(*c, "known-" + std::to_string(i), std::chrono::seconds(i < 2 ? 30 : 2));
        if (answer) {
            EXPECT_EQ(*answer, "PONG");
            known.push_back(std::move(c));
        } else {
            waiting = std::move(c);
        }
    }
    ASSERT_TRUE(waiting) << "the server took every client";
    ASSERT_GE(known.size(), 2u);
    // The listener is still there: a new client's connection is taken into its queue.
    RawClient another(port_);
    EXPECT_TRUE(another.connected());
    // Waiting costs the server next to no processor time (retrying at once spins a core).
    const double before = processorSeconds(pid_);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(processorSeconds(pid_) - before, 0.5);
    known.front().reset();
    const auto answer = waiting->receiveBody(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(answer) << "the waiting client was not served";
    EXPECT_EQ(*answer, "PONG");
    EXPECT_EQ(ping(*known.back(), "known-last", std::chrono::seconds(30)), "PONG");
}

// Out of descriptors with silent clients holding them: the oldest of those make way, so a new
// client is served, while a known client keeps its connection.
TEST_F(ProgramLimitsTest, OldestSilentConnectionsMakeWayForNewClients) {
    startServer(48);
    RawClient known(port_);
    ASSERT_EQ(ping(known, "known-1.0", std::chrono::seconds(30)), "PONG");
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 60; ++i) {
        silent.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(silent.back()->connected()) << i;
    }
    RawClient newcomer(port_);
    EXPECT_EQ(ping(newcomer, "new-1.0", std::chrono::seconds(30)), "PONG");
    EXPECT_TRUE(silent.front()->closedByServer(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(ping(known, "known-1.0", std::chrono::seconds(30)), "PONG");
    const double before = processorSeconds(pid_);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(processorSeconds(pid_) - before, 0.5);
}

// A client that reads 1 KiB a second through a receive buffer of 64 KiB, whose system
// acknowledges nothing new for longer than MESSAGETIMEOUT (here 2 s) at a time, from a message
// larger than the sockets' buffers: the server sees it read by what its socket holds unread,
// asked through means opened at start. It keeps the client, which then reads on and gets all of
// its message, when idle known clients hold every descriptor the server may have; where netlink
// is refused (the socket tables are read instead), also for a client whose socket is an IPv6
// one connected to ::ffff:127.0.0.1 (listed in the IPv6 table). Where the server can tell, a
// client that takes nothing is closed, and the message it had begun to take is answered. Where
// the tables cannot be read either, nothing tells, and no client is closed for taking nothing;
// but a message begun still has its time limit: at that limit (from when the server read it)
// its sender is answered and the receiver closed, that client that takes nothing and the reader
// alike (2 s of 1 KiB a second do not take 8 MiB).
TEST_F(ProgramLimitsTest, SlowReaderKeepsItsConnectionAndItsMessageWhateverShowsTheServerItReads) {
    using Clock = std::chrono::steady_clock;
    const auto sandbox = home_ / "bin" / "refusing-sandbox.so";
    std::filesystem::copy_file(WIRROW_REFUSING_SANDBOX, sandbox);
    struct Case {
        const char* what;
        std::optional<rlim_t> files;
        std::vector<std::string> environment;
        bool overIpv6;  // the clients' sockets
        bool tells;  // the server can tell whether a client reads
    };
    const Case cases[] = {
        {"descriptors all taken", 48, {}, false, true},
        {"netlink refused", std::nullopt, {"LD_PRELOAD=" + sandbox.string()}, false, true},
        {"netlink refused, clients over IPv6", std::nullopt, {"LD_PRELOAD=" + sandbox.string()}, true, true},
        {"netlink and the socket tables refused", std::nullopt,
         {"LD_PRELOAD=" + sandbox.string(), "WIRROW_TEST_REFUSE_SOCKET_TABLE=1"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        suite::test::writeFile(data_ / "wirrow.ini", "MESSAGETIMEOUT=2\r\n");
        handToProgramUser(home_);
        startServer(c.files, c.environment);
        RawClient reader(port_, 64 << 10, c.overIpv6), silent(port_, 4096, c.overIpv6), sender(port_);
        ASSERT_EQ(ping(reader, "reader-1.0", std::chrono::seconds(30)), "PONG");
        ASSERT_EQ(ping(silent, "silent-1.0", std::chrono::seconds(30)), "PONG");
        ASSERT_EQ(ping(sender, "sender-1.0", std::chrono::seconds(30)), "PONG");
        // Known clients that stay silent, until one is not answered: it waits for a descriptor.
        std::vector<std::unique_ptr<RawClient>> idle;
        while (c.files && idle.size() < *c.files) {
            idle.push_back(std::make_unique<RawClient>(port_));
            if (!ping(*idle.back(), "idle-" + std::to_string(idle.size()), std::chrono::seconds(2))) break;
        }
        const std::string body = labelled(0, 0, 8u << 20);  // more than the sockets' buffers take
        ASSERT_TRUE(sender.sendAll(signedWire(key_, "silent-1.0", "sender-1.0", body)));
        ASSERT_TRUE(sender.sendAll(signedWire(key_, "reader-1.0", "sender-1.0", body)));
        size_t slowly = 0;
        const std::string taken = takeSlowlyThenWhole(reader, slowly);
        EXPECT_GE(slowly, 2048u);
        Message m;
        if (c.tells) {
            ASSERT_TRUE(m.read("", "", taken)) << "the reader was closed after " << taken.size() << " bytes";
            EXPECT_TRUE(m.body == body) << m.body.size() << " bytes";
        } else {
            EXPECT_LT(taken.size(), body.size()) << "the reader was not closed";
        }
        // The answers to the sender come before its PONG: that its message to the client that
        // takes nothing was not taken, where the server can tell; none about the reader's. Where
        // it cannot, both, not before their time limit.
        std::vector<std::string> answers;
        for (auto answer = ping(sender, "sender-1.0", std::chrono::seconds(30)); answer && answer != "PONG";
             answer = sender.receiveBody(Clock::now() + std::chrono::seconds(30)))
            answers.push_back(*answer);
        const std::string timedOut = ServerHandler::kTimedOut;
        const std::vector<std::string> expected(c.tells ? 1 : 2, timedOut);
        EXPECT_EQ(answers, expected);
        if (c.tells) {
            EXPECT_EQ(ping(reader, "reader-1.0", std::chrono::seconds(30)), "PONG");
        } else {
            EXPECT_TRUE(reader.closedByServer(Clock::now() + std::chrono::seconds(30)));
        }
        while (!silent.takeBytes(1 << 20, std::chrono::milliseconds(200)).empty()) {
        }
        EXPECT_TRUE(silent.closedByServer(Clock::now() + std::chrono::seconds(30)));
        ::kill(pid_, SIGKILL);
        platform::process::waitForExit(pid_);
        pid_ = -1;
    }
}

// Clients not yet known that send large messages and never finish them: the server's memory
// stays within UNVERIFIEDMEMORY (here 16 MiB) while it answers the others, and the clients it
// cannot hold are closed.
TEST_F(ProgramLimitsTest, HalfSentMessagesKeepTheServerWithinItsMemoryBound) {
    suite::test::writeFile(data_ / "wirrow.ini", "UNVERIFIEDMEMORY=16\r\n");
    handToProgramUser(home_);
    startServer();
    RawClient known(port_);
    ASSERT_EQ(ping(known, "known-1.0", std::chrono::seconds(30)), "PONG");
    const size_t baseline = statusBytes(pid_, "VmRSS");
    // 24 clients, each 4 MiB into a message of 16 MiB, side by side: 96 MiB offered.
    std::vector<std::unique_ptr<RawClient>> greedy;
    std::vector<bool> open;
    for (int i = 0; i < 24; ++i) {
        greedy.push_back(std::make_unique<RawClient>(port_));
        open.push_back(greedy.back()->sendAll("@CT>Version:2.05\nTarget:known-1.0\nSender:greedy-" +
                                              std::to_string(i) + "\nContent-Length:16777216\n\n"));
    }
    const std::string chunk(256 << 10, 'y');
    for (int round = 0; round < 16; ++round)
        for (size_t i = 0; i < greedy.size(); ++i)
            if (open[i]) open[i] = greedy[i]->sendAll(chunk);
    EXPECT_EQ(ping(known, "known-1.0", std::chrono::seconds(30)), "PONG");
    RawClient newcomer(port_);
    EXPECT_EQ(ping(newcomer, "new-1.0", std::chrono::seconds(30)), "PONG");
    // The system's socket buffers can take all that was sent before the server reads it, so a
    // client is not told it was closed while it sends. At most four of the 4 MiB halves fit in
    // the bound: once the server has read what was sent, at least 20 clients are closed.
    EXPECT_GE(RawClient::closedByServer(greedy, 20, std::chrono::steady_clock::now() + std::chrono::seconds(30)), 20u)
        << "greedy clients closed by the server";
    // Beyond the bound, which counts the heads, the bodies and the copies a growing body makes,
    // the server holds for each client its worker's stack, its connection and the start of its
    // malloc arena: about 25 KiB each, under 1 MiB for these. And the peak is read from page
    // counts the system keeps per processor and adds up only roughly as it notes a peak (a few
    // dozen pages a processor: under 2 MiB on 15 processors). 4 MiB beyond the bound covers both.
    const size_t peak = statusBytes(pid_, "VmHWM");
    EXPECT_LT(peak, baseline + (20u << 20)) << "peak " << (peak >> 10) << " KiB, at start " << (baseline >> 10) << " KiB";
}

// A reader that reads steadily (64 KiB at a time), but less than one or two other clients stream
// to it (messages of 1 MiB or 256 KiB back to back), so messages wait for it all the time; then
// another client sends it one large message. That message is taken within MESSAGETIMEOUT (30 s)
// and arrives whole, and its sender gets no error: neither the room to read it (a message for a
// receiver that messages wait for gets room only within the bound less the room of a message of
// the largest size, QUEUEDMEMORY 128 MiB; or, under 24 MiB, only once nothing else is counted)
// nor the room in the reader's queue is taken, each time it frees, by the streams' smaller
// messages before it. The server runs as its own process, as its users run it.
TEST_F(ProgramLimitsTest, LargeMessageToASteadyReaderIsDeliveredBesideOtherSendersStreams) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        int streams;
        size_t streamed;    // each of their messages
        size_t large;       // the one message
        double readRate;    // bytes a second
        const char* bound;  // QUEUEDMEMORY
    } const cases[] = {
        {2, 1u << 20, (16u << 20) - 1024, 18e6, "128"},
        {1, 1u << 20, 7u << 20, 18e6, "24"},
        {1, 256u << 10, (16u << 20) - 1024, 4e6, "128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.streams) + " streams of " + std::to_string(c.streamed) + " bytes, " +
                     std::to_string(c.large) + " bytes under " + c.bound + " MiB");
        if (pid_ > 0) {
            ASSERT_EQ(::kill(pid_, SIGTERM), 0);
            ASSERT_EQ(waitForEnd(), 0);
        }
        suite::test::writeFile(data_ / "wirrow.ini", std::string("QUEUEDMEMORY=") + c.bound + "\r\n");
        handToProgramUser(home_);
        startServer();
        RawClient reader(port_), large(port_);
        ASSERT_EQ(ping(reader, "reader", std::chrono::seconds(30)), "PONG");
        ASSERT_EQ(ping(large, "large", std::chrono::seconds(30)), "PONG");
        std::vector<std::unique_ptr<RawClient>> streams;
        for (int i = 0; i < c.streams; ++i) {
            streams.push_back(std::make_unique<RawClient>(port_));
            ASSERT_EQ(ping(*streams.back(), "stream-" + std::to_string(i), std::chrono::seconds(30)), "PONG");
        }
        const std::string body(c.large, 'L');
        std::atomic<bool> arrived{false}, streamed{false};
        std::string got;
        // Stopped and joined however the test ends: the streams first, then the reader. The
        // reader takes 64 KiB at a time, as often as its rate allows.
        std::jthread reading([&](std::stop_token stop) {
            MessageParser parser("", "");
            Message m;
            const auto start = Clock::now();
            double read = 0;
            while (!stop.stop_requested()) {
                const std::string bytes = reader.takeBytes(64 << 10, std::chrono::milliseconds(500));
                eachMessage(parser, m, bytes, [&](const Message& whole) {
                    if (whole.sender == "large") {
                        got = whole.body;
                        arrived = true;
                    } else {
                        streamed = true;
                    }
                });
                read += double(bytes.size());
                std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(read / c.readRate)));
            }
        });
        std::vector<std::jthread> sending;
        for (int i = 0; i < c.streams; ++i)
            sending.emplace_back([&, i](std::stop_token stop) {
                const std::string wire =
                    signedWire(key_, "reader", "stream-" + std::to_string(i), std::string(c.streamed, 's'));
                while (!stop.stop_requested() && streams[i]->sendAll(wire)) {
                }
            });
        // The reader takes the streams' messages, and they have run for a while, before the
        // large one comes.
        for (const auto until = Clock::now() + std::chrono::seconds(30); !streamed && Clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(streamed);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_TRUE(large.sendAll(signedWire(key_, "reader", "large", body)));
        // A bound for a server that drops the message, well beyond its time limit.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!arrived && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (auto& stream : streams) stream->shutdown();
        sending.clear();
        reading.request_stop();
        reading.join();
        EXPECT_TRUE(arrived) << "its sender got "
                             << large.receiveBody(Clock::now() + std::chrono::seconds(1)).value_or("nothing");
        EXPECT_TRUE(got == body) << got.size() << " bytes";
        // No error came before the PONG.
        EXPECT_EQ(ping(large, "large", std::chrono::seconds(30)), "PONG");
    }
}

// Hundreds of fresh clients that each send one message of 1 MiB to an application that is being
// launched and never comes up (/bin/true), and close at once, as fire-and-forget senders do: the
// server holds no more for them than its bounds allow, QUEUEDMEMORY (of which the launch queues
// take half) and UNVERIFIEDMEMORY (what fresh clients hold while they are read, here 16 MiB), and
// meanwhile another client's message of 16 MiB less 1 KiB to a reader that reads at once is
// taken within its time limit: the fresh clients' messages leave it its room. A message the
// bound has no room for waits in its sender's socket, and one that waited with its sender as
// that left goes into the launch queue only within the launch queues' half.
TEST_F(ProgramLimitsTest, FireAndForgetSendersToALaunchKeepTheServerWithinItsBoundsAndLetOthersThrough) {
    using Clock = std::chrono::steady_clock;
    const std::string large((16u << 20) - 1024, 'L');
    for (const int senders : {400, 100}) {
        SCOPED_TRACE(std::to_string(senders) + " senders");
        if (pid_ > 0) {
            ASSERT_EQ(::kill(pid_, SIGTERM), 0);
            ASSERT_EQ(waitForEnd(), 0);
        }
        suite::test::writeFile(data_ / "wirrow.ini", "UNVERIFIEDMEMORY=16\r\n");
        suite::test::writeFile(data_ / "wirrow.xml", kMuteDirectory);
        handToProgramUser(home_);
        startServer();
        RawClient reader(port_), sender(port_);
        ASSERT_EQ(ping(reader, "reader", std::chrono::seconds(30)), "PONG");
        ASSERT_EQ(ping(sender, "large", std::chrono::seconds(30)), "PONG");
        const size_t baseline = statusBytes(pid_, "VmRSS"), descriptors = openDescriptors(pid_);
        std::atomic<bool> arrived{false};
        // Stopped and joined however the test ends.
        std::jthread reading([&](std::stop_token stop) {
            MessageParser parser("", "");
            Message m;
            while (!stop.stop_requested() && !arrived) {
                const std::string bytes = reader.takeBytes(1 << 20, std::chrono::milliseconds(500));
                eachMessage(parser, m, bytes, [&](const Message& whole) {
                    if (whole.sender == "large" && whole.body == large) arrived = true;
                });
            }
        });
        const std::string body(1u << 20, 'f');
        std::atomic<int> next{0};
        {
            std::vector<std::jthread> firing;
            for (int t = 0; t < 8; ++t)
                firing.emplace_back([&] {
                    for (int i; (i = next++) < senders;) {
                        RawClient fresh(port_);
                        fresh.sendAll(signedWire(key_, "mute-1.0", "fire-" + std::to_string(i), body));
                    }
                });
            // Once a quarter of them are under way.
            const auto until = Clock::now() + std::chrono::seconds(30);
            while (next < senders / 4 && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(sender.sendAll(signedWire(key_, "reader", "large", large)));
        }
        // A bound for a server that drops the message, well beyond its time limit.
        for (const auto until = Clock::now() + std::chrono::seconds(60); !arrived && Clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reading.request_stop();
        reading.join();
        EXPECT_TRUE(arrived) << "its sender got "
                             << sender.receiveBody(Clock::now() + std::chrono::seconds(1)).value_or("nothing");
        EXPECT_EQ(ping(sender, "large", std::chrono::seconds(30)), "PONG");  // no error came before it
        // The server is done with the fresh clients once it has closed their connections (those
        // that waited for room, at their time limit at the latest). The launch queue's tries to
        // reach the application take descriptors for a moment, each time: a look that finds no
        // more open than at the start tells.
        size_t open = openDescriptors(pid_);
        for (const auto until = Clock::now() + std::chrono::seconds(90); open > descriptors && Clock::now() < until;
             open = openDescriptors(pid_))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_LE(open, descriptors);
        // Beyond the bounds: each connection's worker and what it keeps, and the rough peak of
        // the system's page counts (see above); 16 MiB covers them.
        const size_t peak = statusBytes(pid_, "VmHWM");
        EXPECT_LT(peak, baseline + ((128u + 16u + 16u) << 20))
            << "peak " << (peak >> 10) << " KiB, at start " << (baseline >> 10) << " KiB";
    }
}

// Known clients that send more than the server may hold, to a client that takes nothing and to
// an application that is launched but never connects: the server holds no more than
// QUEUEDMEMORY (here 16 MiB) for them, answers a PING meanwhile, and answers each message it
// does not keep; the launch queue keeps its share of the bound (half of it) at most.
TEST_F(ProgramLimitsTest, WaitingMessagesKeepTheServerWithinItsMemoryBound) {
    suite::test::writeFile(data_ / "wirrow.ini", "QUEUEDMEMORY=16\r\nMESSAGETIMEOUT=1\r\n");
    suite::test::writeFile(data_ / "wirrow.xml", kMuteDirectory);
    handToProgramUser(home_);
    startServer();
    RawClient silent(port_, 4096), watcher(port_);
    ASSERT_EQ(ping(silent, "silent-1.0", std::chrono::seconds(30)), "PONG");
    ASSERT_EQ(ping(watcher, "watcher-1.0", std::chrono::seconds(30)), "PONG");
    const size_t baseline = statusBytes(pid_, "VmRSS");
    // 20 clients, each with a message of 1 MiB for each target, side by side: 40 MiB offered.
    constexpr int kSenders = 20;
    std::vector<std::unique_ptr<RawClient>> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.push_back(std::make_unique<RawClient>(port_));
        ASSERT_EQ(ping(*senders.back(), "sender-" + std::to_string(i), std::chrono::seconds(30)), "PONG");
    }
    const std::string body(1 << 20, 'w');
    {
        std::vector<std::jthread> sending;
        for (int i = 0; i < kSenders; ++i)
            sending.emplace_back([&, i] {
                const std::string name = "sender-" + std::to_string(i);
                for (const char* target : {"silent-1.0", "mute-1.0"})
                    if (!senders[i]->sendAll(signedWire(key_, target, name, body))) return;
            });
        // A client that sends nothing to them is answered while they send.
        EXPECT_EQ(ping(watcher, "watcher-1.0", std::chrono::seconds(30)), "PONG");
    }
    // The messages the server does not keep are answered: not taken in time, or come for the
    // client that takes nothing once it was closed. It keeps those the launch queue took, and
    // those the socket of the client that takes nothing took whole (a few MiB): together no
    // more than a third of the 40.
    int answered = 0;
    const auto count = [&answered](const std::string& name, const std::optional<std::string>& answer) {
        ASSERT_TRUE(answer == "ERROR: MESSAGE TIMED OUT" || answer == "ERROR: TARGET COULD NOT BE LAUNCHED")
            << name << ": " << answer.value_or("(nothing)");
        ++answered;
    };
    // A PONG comes once all the client's messages were read (the answers so far before it). What
    // waits then is answered at the latest when the time limit has passed since: a second PING
    // after that comes behind those answers.
    const auto collect = [&](int i) {
        const std::string name = "sender-" + std::to_string(i);
        for (auto answer = ping(*senders[i], name, std::chrono::seconds(30)); answer != "PONG";
             answer = senders[i]->receiveBody(std::chrono::steady_clock::now() + std::chrono::seconds(30))) {
            count(name, answer);
            if (!answer) return;
        }
    };
    for (int i = 0; i < kSenders; ++i) collect(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int i = 0; i < kSenders; ++i) collect(i);
    EXPECT_GE(answered, 2 * kSenders * 2 / 3);
    EXPECT_LE(answered, 2 * kSenders);
    // Beyond the bound: the heads of the messages, what each connection keeps (under 100 KiB),
    // and the rough peak of the system's page counts (see above); 4 MiB covers them.
    const size_t peak = statusBytes(pid_, "VmHWM");
    EXPECT_LT(peak, baseline + (20u << 20))
        << "peak " << (peak >> 10) << " KiB, at start " << (baseline >> 10) << " KiB";
}

}  // namespace

// The program started where it cannot work: it ends at once with one line on the standard error
// stream that names the cause, and a non-zero status (never an abort). As root it runs as the
// unprivileged user, for whom a folder of root's is closed; otherwise folders without write
// permission do that.
class StartFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "wirrow-start-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::chmod(root_.c_str(), 0755);
        program_ = root_ / "wirrow";
        std::filesystem::copy_file(WIRROW_PROGRAM, program_);
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_, ec))
            ::chmod(entry.path().c_str(), 0755);
        std::filesystem::remove_all(root_, ec);
    }

    // A folder the program's user can write, and one it cannot.
    std::filesystem::path writable(const std::string& name) {
        const auto p = root_ / name;
        std::filesystem::create_directories(p);
        handToProgramUser(p);
        return p;
    }
    std::filesystem::path closed(const std::string& name) {
        const auto p = root_ / name;
        std::filesystem::create_directories(p);
        ::chmod(p.c_str(), ::getuid() == 0 ? 0755 : 0555);
        return p;
    }

    struct Outcome {
        int status = -1;
        std::string errors;
    };
    // Runs the program with only these environment variables (as the user id `as` when given),
    // its standard error read through a pipe; `whileRunning`, when given, is called with its
    // process first. A program that does not end within 30 s is killed (and the test fails).
    // `before`, when given, are words of a command that runs the program's own words after them.
    Outcome run(const std::vector<std::string>& environment, std::optional<uid_t> as = std::nullopt,
                const std::function<void(pid_t)>& whileRunning = nullptr, const std::vector<std::string>& before = {}) {
        std::vector<std::string> words = before;
        const std::vector<std::string> program = programCommand(environment, program_.string(), as);
        words.insert(words.end(), program.begin(), program.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);

        Outcome outcome;
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return outcome;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        if (spawned != 0) {
            ::close(pipeEnds[0]);
            return outcome;
        }
        if (whileRunning) whileRunning(pid);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{pipeEnds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << "the program did not end";
                ::kill(pid, SIGKILL);
                break;
            }
            char buffer[512];
            const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            outcome.errors.append(buffer, static_cast<size_t>(n));
        }
        ::close(pipeEnds[0]);
        outcome.status = platform::process::waitForExit(pid);
        return outcome;
    }

    std::filesystem::path root_, program_;
};

TEST_F(StartFailureTest, UnwritableHomeOrRuntimeFolderEndsWithOneLineAndAFailureStatus) {
    const auto home = writable("home");
    const auto closedHome = closed("closed-home");
    const auto closedRun = closed("closed-run");
    struct Case {
        const char* what;
        std::vector<std::string> environment;
        std::string named;  // the folder the line names
    };
    const Case cases[] = {
        {"home", {"HOME=" + closedHome.string(), "XDG_RUNTIME_DIR=" + (home / "run").string()},
         (closedHome / ".config").string()},
        {"configuration folder",
         {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (closedHome / "config").string(),
          "XDG_RUNTIME_DIR=" + (home / "run").string()},
         (closedHome / "config").string()},
        {"runtime folder", {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + closedRun.string()},
         (closedRun / "talvo-mailslots").string()},
        {"runtime folder's parent", {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (closedRun / "run").string()},
         (closedRun / "run").string()},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run(c.environment);
        EXPECT_EQ(outcome.status, 1) << c.what << ": " << outcome.errors;
        ASSERT_FALSE(outcome.errors.empty()) << c.what;
        EXPECT_EQ(outcome.errors.find('\n'), outcome.errors.size() - 1) << c.what << ": " << outcome.errors;
        EXPECT_EQ(outcome.errors.rfind("wirrow: ", 0), 0u) << c.what << ": " << outcome.errors;
        EXPECT_NE(outcome.errors.find(c.named + ": Permission denied"), std::string::npos)
            << c.what << ": " << outcome.errors;
    }
    // Nothing was left in the closed folders.
    EXPECT_TRUE(std::filesystem::is_empty(closedHome));
    EXPECT_TRUE(std::filesystem::is_empty(closedRun));
}

TEST_F(StartFailureTest, UnwritableSettingsFileEndsWithOneLineAndAFailureStatus) {
    const auto home = writable("home");
    const auto data = home / ".config" / "Talvo" / "Wirrow";
    std::filesystem::create_directories(data);
    suite::test::writeFile(data / "wirrow.ini", "PORT=3705\r\n");
    handToProgramUser(home);
    ::chmod((data / "wirrow.ini").c_str(), 0400);
    if (::getuid() == 0) {
        ASSERT_EQ(::chown((data / "wirrow.ini").c_str(), 0, 0), 0);
    }
    const Outcome outcome = run({"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "run").string()});
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_EQ(outcome.errors, "wirrow: cannot read and write the settings file " + (data / "wirrow.ini").string() +
                                  ": Permission denied\n");
}

// A settings file that is no regular file (a FIFO, which would keep the start waiting for a
// writer) or that is larger than 1 MiB ends the start at once with one line and a failure
// status.
TEST_F(StartFailureTest, SettingsFileThatIsNoRegularFileOrTooLargeEndsWithOneLine) {
    const auto home = writable("home");
    const auto data = home / ".config" / "Talvo" / "Wirrow";
    const auto ini = data / "wirrow.ini";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string line;
    } const cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); },
         "wirrow: the settings file " + ini.string() + " is not a regular file\n"},
        {"more than 1 MiB",
         [&] {
             suite::test::writeFile(ini, "PORT=3705\r\n");
             std::filesystem::resize_file(ini, (1u << 20) + 1);
         },
         "wirrow: the settings file " + ini.string() + " is larger than 1 MiB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(home / ".config");
        std::filesystem::create_directories(data);
        c.make();
        handToProgramUser(home);
        const Outcome outcome = run({"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "run").string()});
        EXPECT_EQ(outcome.status, 1) << outcome.errors;
        EXPECT_EQ(outcome.errors, c.line);
    }
}

// A start that rewrites an existing settings file (its saved port is not the one the server
// gets) is cut off (SIGKILL) at each call of write, fsync, rename and unlink in turn: the file
// is left whole, the old one or the new one, with every setting the user had (the vector that
// "3.0" clients hold, the time limit, the bound, the fallback key, the log), mode 0600, and the
// user's own file beside it stays. The next start then keeps them, says nothing and leaves no
// part-written save behind.
TEST_F(StartFailureTest, StartCutOffWhileItRewritesTheSettingsFileLeavesItWhole) {
    const auto home = writable("home");
    const auto data = home / ".config" / "Talvo" / "Wirrow";
    const auto ini = data / "wirrow.ini";
    const std::vector<std::string> kept = {"WIRROW=0123456789ABCDEF0123456789ABCDEF", "MESSAGETIMEOUT=7",
                                           "QUEUEDMEMORY=64", "FALLBACKKEY=00112233445566778899AABBCCDDEEFF",
                                           "LOG=enabled", "MD5=0A1B2C3D4E5F60718293A4B5C6D7E8F9"};
    const auto setUp = [&] {
        std::filesystem::remove_all(home / ".config");
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(home / "run");
        std::string text = "; settings\r\nUSERID=1111222233334444\r\nPORT=1\r\n";
        for (const std::string& line : kept) text += line + "\r\n";
        suite::test::writeFile(ini, text);
        ::chmod(ini.c_str(), 0600);
        suite::test::writeFile(data / "wirrow.ini.notes", "mine\n");
        handToProgramUser(home);
    };
    const auto expectWhole = [&](const std::string& when) {
        const std::string text = suite::test::readFile(ini);
        for (const std::string& line : kept)
            EXPECT_NE(text.find("\r\n" + line + "\r\n"), std::string::npos) << when << ": " << line << " lost in\n" << text;
        struct stat st {};
        EXPECT_EQ(::stat(ini.c_str(), &st), 0) << when;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << when;
        EXPECT_EQ(suite::test::readFile(data / "wirrow.ini.notes"), "mine\n") << when;
    };
    // Runs the program until it listens (then ends it) or is cut off; true when it was cut off.
    const auto start = [&](const std::string& cutAt, std::string& errors) {
        std::vector<std::string> environment = {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "run").string()};
        if (!cutAt.empty()) {
            environment.push_back("LD_PRELOAD=" WIRROW_CUT_AT_CALL);
            environment.push_back("WIRROW_TEST_CUT_AT=" + cutAt);
        }
        const Outcome outcome = run(environment, std::nullopt, [](pid_t pid) {
            if (listeningPort(pid) != 0) ::kill(pid, SIGTERM);
        });
        errors = outcome.errors;
        return outcome.status == 128 + SIGKILL;
    };
    for (const char* call : {"write", "fsync", "rename", "unlink"}) {
        int cuts = 0;
        for (int n = 1; n <= 50; ++n) {
            const std::string at = std::string(call) + ":" + std::to_string(n);
            SCOPED_TRACE("cut at " + at);
            setUp();
            std::string errors;
            if (!start(at, errors)) break;
            ++cuts;
            expectWhole("after the cut");
            EXPECT_FALSE(start("", errors)) << "the next start was cut off";
            EXPECT_EQ(errors, "");
            expectWhole("after the next start");
            for (const auto& entry : std::filesystem::directory_iterator(data))
                EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
        }
        // The start's two saves write, bring to the disk and rename.
        if (std::string(call) != "unlink") {
            EXPECT_GE(cuts, 2) << call;
        }
    }
}

// A user's first start with its home on a file system that is full: the server cannot write its
// settings file (nor anything else there), so it ends at once with one line that says why and a
// failure status, and leaves no empty settings file that a later start would take for one.
TEST_F(StartFailureTest, FirstStartWithItsHomeOnAFullDiskEndsWithOneLine) {
    const auto home = writable("home");
    // The home becomes a small file system of its own, filled, in a mount namespace of the
    // program's own: as root, then as the program's user; otherwise in a user namespace, whose
    // root mounts it and runs the program as the running user in a further one.
    const std::string mount = "mount -t tmpfs -o size=1m,mode=0700 tmpfs \"$0\"";
    const std::string fill = "{ dd if=/dev/zero of=\"$0/filler\" bs=64k 2>/dev/null; true; }";
    const std::string program = "\"$@\"; status=$?; [ ! -e \"$0/.config/Talvo/Wirrow/wirrow.ini\" ] || "
                                "echo 'a settings file is left' >&2; exit $status";
    const std::string owner = std::to_string(kUnprivilegedUser) + ":" + std::to_string(kUnprivilegedUser);
    const std::vector<std::string> before =
        ::getuid() == 0
            ? std::vector<std::string>{"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                       mount + " && chown " + owner + " \"$0\" && " + fill + " && " + program,
                                       home.string()}
            : std::vector<std::string>{"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                                       mount + " && " + fill + " && set -- /usr/bin/unshare --map-user=" +
                                           std::to_string(::getuid()) + " --map-group=" + std::to_string(::getgid()) +
                                           " \"$@\" && " + program,
                                       home.string()};
    const Outcome outcome =
        run({"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + writable("run").string()}, std::nullopt, nullptr, before);
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_EQ(outcome.errors, "wirrow: cannot write the settings file " +
                                  (home / ".config" / "Talvo" / "Wirrow" / "wirrow.ini").string() +
                                  ": No space left on device\n");
}

// A user id without an account (containers run programs under arbitrary ids) is no root: with
// HOME naming a folder of its own the server runs there and answers; without, it refuses with
// one line that says why, and a failure status.
TEST_F(StartFailureTest, UserIdWithoutAnAccountRunsInItsHomeOrRefusesWithOneLine) {
    const uid_t id = idWithoutAccount();
    const auto home = root_ / "home";
    std::filesystem::create_directories(home);
    handToProgramUser(home, id);
    const std::string runtime = "XDG_RUNTIME_DIR=" + (home / "run").string();

    const Outcome refused = run({runtime}, id);
    EXPECT_EQ(refused.status, 1) << refused.errors;
    EXPECT_EQ(refused.errors, "wirrow: user id " + std::to_string(id) +
                                  " has no account and neither HOME nor XDG_CONFIG_HOME names a folder for its settings\n");

    std::optional<std::string> answer;
    const Outcome ran = run({"HOME=" + home.string(), runtime}, id, [&](pid_t pid) {
        const unsigned short port = listeningPort(pid);
        if (port != 0) {
            SettingsMap map;
            readSettingsFile(home / ".config" / "Talvo" / "Wirrow" / "wirrow.ini", map, nullptr);
            RawClient client(port);
            if (client.sendAll(signedWire(map["MD5"], ServerHandler::kServerSpecifier, "alpha-1.0", "PING")))
                answer = client.receiveBody(std::chrono::steady_clock::now() + std::chrono::seconds(30));
        }
        ::kill(pid, SIGTERM);
    });
    EXPECT_EQ(answer, "PONG");
    EXPECT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(ran.errors, "");
}

#ifdef WIRROW_RUN_SCRIPT
// scripts/run-wirrow.sh, the README's way to start the server, from a build folder of the test's
// own. Root's starts run in a mount namespace of their own, with folders of the test's own in
// place of /var/tmp (open to every user, sticky) and /var/lib (root's), so that nothing of the
// machine's is touched and the plants of another user (a user id without an account) lie in the
// test's folder.
class RunScriptTest : public StartFailureTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartFailureTest::SetUp());
        // Open to the user the server runs as, whatever the tests' umask.
        std::filesystem::create_directories(root_ / "build" / "wirrow");
        ::chmod((root_ / "build").c_str(), 0755);
        ::chmod((root_ / "build" / "wirrow").c_str(), 0755);
        std::filesystem::copy_file(program_, root_ / "build" / "wirrow" / "wirrow");
        varTmp_ = root_ / "var-tmp";
        varLib_ = root_ / "var-lib";
        std::filesystem::create_directories(varTmp_);
        std::filesystem::create_directories(varLib_);
        ::chmod(varTmp_.c_str(), 01777);
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            platform::process::waitForExit(pid_);
        }
        StartFailureTest::TearDown();
    }
    // Runs the words as a child whose standard error goes to a file (errors()).
    void start(const std::vector<std::string>& words) {
        const int errors = ::open((root_ / "errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(errors, 0);
        platform::process::SpawnOptions options;
        options.standardError = errors;
        const auto pid = platform::process::spawn(words.front(), {words.begin() + 1, words.end()}, options);
        ::close(errors);
        ASSERT_TRUE(pid);
        pid_ = *pid;
    }
    // The script started as root in its mount namespace.
    void startAsRoot() {
        start({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
               "mount --bind \"$1\" /var/tmp && mount --bind \"$2\" /var/lib && exec \"$3\" \"$4\"", "sh",
               varTmp_.string(), varLib_.string(), WIRROW_RUN_SCRIPT, (root_ / "build").string()});
    }
    std::string errors() const { return suite::test::readFile(root_ / "errors"); }
    // Runs a command as the other user; its exit status.
    int asOther(const std::vector<std::string>& words) {
        const std::string id = std::to_string(other_);
        std::vector<std::string> arguments = {"--reuid=" + id, "--regid=" + id, "--clear-groups"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        const auto pid = platform::process::spawn("/usr/bin/setpriv", arguments);
        return pid ? platform::process::waitForExit(*pid) : -1;
    }
    // Every name below `folder` (not followed where it is a link) with its kind, owner and mode.
    static std::string described(const std::filesystem::path& folder) {
        std::vector<std::string> lines;
        const auto line = [&](const std::filesystem::path& path) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) return;
            std::string text = path.string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
            if (S_ISLNK(st.st_mode)) text += " -> " + std::filesystem::read_symlink(path).string();
            lines.push_back(text);
        };
        line(folder);
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) line(entry.path());
        std::sort(lines.begin(), lines.end());
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return text;
    }
    // The answer to a PING of the server, once it listens, with the key of the settings in its
    // home.
    std::optional<std::string> ping() {
        const unsigned short port = listeningPort(pid_);
        if (port == 0) return std::nullopt;
        SettingsMap map;
        const std::filesystem::path home = environmentValue("HOME");
        readSettingsFile(seen(home) / ".config" / "Talvo" / "Wirrow" / "wirrow.ini", map, nullptr);
        RawClient client(port);
        if (!client.sendAll(signedWire(map["MD5"], ServerHandler::kServerSpecifier, "alpha-1.0", "PING")))
            return std::nullopt;
        return client.receiveBody(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    }
    // A path of the running server's, as this process reaches it.
    std::filesystem::path seen(const std::filesystem::path& path) const {
        return std::filesystem::path("/proc/" + std::to_string(pid_) + "/root") / path.relative_path();
    }
    // The value of `name` in the running server's environment.
    std::string environmentValue(const std::string& name) const {
        const std::string all = suite::test::readProcessFile(pid_, "environ").value_or(std::string());
        for (size_t at = 0; at < all.size();) {
            const size_t end = std::min(all.find('\0', at), all.size());
            if (all.compare(at, name.size() + 1, name + "=") == 0)
                return all.substr(at + name.size() + 1, end - at - name.size() - 1);
            at = end + 1;
        }
        return {};
    }
    // The user id the running server runs as.
    uid_t serverUser() const {
        std::istringstream status(suite::test::readProcessFile(pid_, "status").value_or(std::string()));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Uid:", 0) == 0) return static_cast<uid_t>(std::stoul(line.substr(4)));
        return static_cast<uid_t>(-1);
    }
    // Ends the running server; its exit status.
    int stop() {
        ::kill(pid_, SIGTERM);
        const int status = waitAtMost30s(pid_);
        pid_ = -1;
        return status;
    }

    std::filesystem::path varTmp_, varLib_;
    uid_t other_ = idWithoutAccount();
    pid_t pid_ = -1;
};

// Root's start beside another user who made /var/tmp/wirrow-nobody first: as a link to a folder
// of that user's, and as a folder of that user's open to all, with settings of its own inside;
// and with /var/lib open to every user and that user's link at the home's name there. The start
// runs the server as nobody in a home of its own (nobody's, mode 0700, every folder above it
// root's and closed to others' writes), or ends with one line naming the folder that others may
// change; nothing of the other user's changes owner, mode or content. Root's start is what is
// tried: run by another user, the test fails saying so (CI runs it as root).
TEST_F(RunScriptTest, AsRootTheServersHomeIsAFolderNoOtherUserCouldNameFirst) {
    ASSERT_EQ(::getuid(), 0u) << "root's start of the script needs the test to run as root, with a mount "
                                 "namespace of its own";
    const std::filesystem::path victim = root_ / "victim";
    const std::string settings = (varTmp_ / "wirrow-nobody" / ".config" / "Talvo" / "Wirrow").string();
    const struct {
        const char* what;
        mode_t varLib;
        std::vector<std::vector<std::string>> plants;  // commands of the other user's
        std::string said;                               // empty: the server runs
    } cases[] = {
        {"a link to a folder of another user's in /var/tmp", 0755,
         {{"/bin/ln", "-s", victim.string(), (varTmp_ / "wirrow-nobody").string()}}, ""},
        {"a folder of another user's in /var/tmp", 0755,
         {{"/bin/mkdir", "-m", "0777", (varTmp_ / "wirrow-nobody").string()},
          {"/bin/mkdir", "-p", settings},
          {"/bin/sh", "-c", "echo PORT=1 > \"$1\"", "sh", settings + "/wirrow.ini"}},
         ""},
        {"/var/lib open to every user, a link of another user's in it", 01777,
         {{"/bin/ln", "-s", victim.string(), (varTmp_ / "wirrow-nobody").string()},
          {"/bin/ln", "-s", victim.string(), (varLib_ / "wirrow-nobody").string()}},
         "run-wirrow: the server's home /var/lib/wirrow-nobody is not made: /var/lib (directory of user 0, mode "
         "1777) is not a folder of root's closed to others' writes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::filesystem::path& folder : {varTmp_, varLib_})
            for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
        ::chmod(varLib_.c_str(), c.varLib);
        std::filesystem::remove_all(victim);
        std::filesystem::create_directories(victim);
        ASSERT_EQ(::chown(victim.c_str(), other_, other_), 0);
        ASSERT_EQ(asOther({"/bin/sh", "-c", "echo mine > \"$1\"", "sh", (victim / "mine").string()}), 0);
        for (const auto& plant : c.plants) ASSERT_EQ(asOther(plant), 0) << plant.front();
        const std::string others = described(varTmp_) + described(victim);
        ASSERT_NO_FATAL_FAILURE(startAsRoot());
        if (c.said.empty()) {
            EXPECT_EQ(ping(), "PONG") << errors();
            const std::filesystem::path home = environmentValue("HOME");
            EXPECT_EQ(serverUser(), 65534u);
            struct stat st {};
            EXPECT_EQ(::lstat(seen(home).c_str(), &st), 0) << home;
            EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 65534 && (st.st_mode & 07777) == 0700)
                << home << ": mode " << std::oct << st.st_mode << std::dec << ", user " << st.st_uid;
            for (std::filesystem::path above = home.parent_path(); !home.empty(); above = above.parent_path()) {
                EXPECT_TRUE(::lstat(seen(above).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
                            (st.st_mode & 022) == 0)
                    << above << ": mode " << std::oct << st.st_mode << std::dec << ", user " << st.st_uid;
                if (above == above.root_path()) break;
            }
            EXPECT_EQ(stop(), 0) << errors();
        } else {
            EXPECT_EQ(waitAtMost30s(pid_), 1);
            pid_ = -1;
            EXPECT_EQ(errors(), c.said);
        }
        EXPECT_EQ(described(varTmp_) + described(victim), others);
    }
}

// Any other user's start runs the server as that user, in the home its environment names, as
// the program's own start does. As root the test starts it as nobody.
TEST_F(RunScriptTest, AnotherUsersStartRunsTheServerAsThatUser) {
    const std::filesystem::path home = root_ / "home";
    std::filesystem::create_directories(home);
    handToProgramUser(home);
    std::vector<std::string> words =
        programCommand({"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "run").string(), "PATH=/usr/bin:/bin"},
                       WIRROW_RUN_SCRIPT);
    words.push_back((root_ / "build").string());
    ASSERT_NO_FATAL_FAILURE(start(words));
    EXPECT_EQ(ping(), "PONG") << errors();
    EXPECT_EQ(serverUser(), ::getuid() == 0 ? kUnprivilegedUser : ::getuid());
    EXPECT_EQ(environmentValue("HOME"), home.string());
    EXPECT_EQ(stop(), 0) << errors();
    EXPECT_EQ(errors(), "");
}
#endif
