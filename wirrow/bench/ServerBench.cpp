// Throughput and tail latency of the message server over loopback TCP.
//
// Each of several clients sends signed messages addressed to itself through the server and
// waits for each to come back (a forward through the router, digest checked and written anew).
// The floor is a plain loopback echo server (one thread per connection) doing the same with
// the same bytes. Counters: messages per second over all clients through the server and through
// the floor, the median of their ratio per iteration `vs_echo`, and the 50th, 99th and 99.9th percentile of the server's
// round trip in microseconds.
//
// BM_RouteWithHeldClients routes the same way while many other clients, each known to the
// server by a PING, stay connected and silent, as the applications of a busy desktop do; its
// `held_vs_none` is the median ratio of the routing rate with them to the rate without them
// (1 means idle connections cost the routed messages nothing).
//
// BM_SlowReaderLooks keeps 50 known clients that read 1 KiB a second of a message larger than
// their sockets' buffers, while the server looks every moment whether each still reads: it asks
// what their sockets hold unread through netlink (first argument 0) or, as where netlink is
// refused, from the socket tables /proc/net/tcp and tcp6 (1), beside as many other known,
// silent clients as the second argument says (each of which lists two sockets in the tables).
// MESSAGETIMEOUT is 5 s (a look every quarter of a second), and each run lasts two of them.
// `core_percent` is the processor time the process spends meanwhile, in percent of one core;
// `table_reads_per_s` how often a table was read.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/mailslot/Mailslot.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"
#include "wirrow/Acceptor.h"
#include "wirrow/LoopbackPeer.h"
#include "wirrow/StandAlone.h"

using namespace talvo::wirrow;
using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMessagesPerClient = 2000;

// One server for the whole run, in a folder of its own.
struct ServerUnderTest {
    ServerUnderTest() {
        platform::registry::setRoot(folder / "registry");
        platform::shell::setRoot(folder / "machine");
        platform::shell::setKnownFolder(platform::shell::KnownFolder::RoamingAppData, folder / "roaming");
        platform::mailslot::setRuntimeFolder(folder / "run");
        acceptor = std::make_unique<Acceptor<StandAlone>>(
            "bench",
            [this](const std::string& s, const std::string&) {
                if (s == "ACCEPTOR started, port") started.set_value();
            },
            nullptr);
        thread = std::thread([this] { acceptor->main(); });
        started.get_future().wait();
        Settings& settings = acceptor->standAlone().settings();
        settings.refresh();
        port = static_cast<unsigned short>(std::stoi(settings.port));
    }
    ~ServerUnderTest() {
        acceptor->stop();
        thread.join();
        acceptor.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    static std::filesystem::path makeFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wirrow-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
        return pattern;
    }
    std::filesystem::path folder = makeFolder();
    std::promise<void> started;
    std::unique_ptr<Acceptor<StandAlone>> acceptor;
    std::thread thread;
    unsigned short port = 0;
};

ServerUnderTest& server() {
    static ServerUnderTest instance;
    return instance;
}

// The floor: echoes every byte back on the same connection.
struct EchoServer {
    EchoServer() : listener(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        port = listener.local_endpoint().port();
        thread = std::thread([this] {
            for (;;) {
                tcp::socket s(io);
                boost::system::error_code ec;
                listener.accept(s, ec);
                if (ec) return;
                std::thread([s = std::move(s)]() mutable {
                    char buffer[4096];
                    boost::system::error_code e;
                    for (;;) {
                        const size_t n = s.read_some(boost::asio::buffer(buffer), e);
                        if (e) return;
                        boost::asio::write(s, boost::asio::buffer(buffer, n), e);
                        if (e) return;
                    }
                }).detach();
            }
        });
        thread.detach();
    }
    boost::asio::io_context io;
    tcp::acceptor listener;
    unsigned short port = 0;
    std::thread thread;
};

EchoServer& echoServer() {
    static EchoServer instance;
    return instance;
}

// One message written by a client to itself, as the server forwards it.
std::string wireFor(const std::string& name) {
    Settings& settings = server().acceptor->standAlone().settings();
    Message m;
    m.version = "2.05";
    m.target = name;
    m.sender = name;
    m.body = std::string(200, 'x');
    std::string wire;
    m.write(settings, wire);
    return wire;
}

// What one run of clients gave: messages, seconds and every round trip in microseconds.
struct Run {
    size_t messages = 0;
    double seconds = 0;
    std::vector<double> latencies;
};

// Runs `clients` clients at once, each making kMessagesPerClient round trips on a socket it
// connected; `connect` gives a client's context, `roundTrip` makes one trip.
template <class Connect, class RoundTrip>
Run runClients(int clients, Connect connect, RoundTrip roundTrip) {
    std::vector<std::vector<double>> perClient(clients);
    std::vector<std::thread> threads;
    const auto begin = Clock::now();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            boost::asio::io_context io;
            tcp::socket socket(io);
            auto context = connect(socket, i);
            perClient[i].reserve(kMessagesPerClient);
            for (int n = 0; n < kMessagesPerClient; ++n) {
                const auto t0 = Clock::now();
                if (!roundTrip(socket, context)) return;
                perClient[i].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
        });
    }
    for (auto& t : threads) t.join();
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    for (auto& v : perClient) {
        run.messages += v.size();
        run.latencies.insert(run.latencies.end(), v.begin(), v.end());
    }
    return run;
}

// Reads one whole message (up to its NUL) into `pending`; false when the connection ended.
bool readMessage(tcp::socket& socket, std::string& pending) {
    char buffer[4096];
    for (;;) {
        const size_t nul = pending.find('\0');
        if (nul != std::string::npos) {
            pending.erase(0, nul + 1);
            return true;
        }
        boost::system::error_code ec;
        const size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
        if (ec) return false;
        pending.append(buffer, n);
    }
}

struct ServerClient {
    std::string wire;
    std::string pending;
};

// Connects a client and makes it known to the server by a PING under `name`.
void connectKnown(tcp::socket& socket, const std::string& name, std::string& pending) {
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server().port});
    Message ping;
    ping.version = "2.05";
    ping.target = ServerHandler::kServerSpecifier;
    ping.sender = name;
    ping.body = "PING";
    std::string wire;
    ping.write(server().acceptor->standAlone().settings(), wire);
    boost::asio::write(socket, boost::asio::buffer(wire));
    readMessage(socket, pending);
}

Run serverRun(int clients) {
    return runClients(
        clients,
        [](tcp::socket& socket, int i) {
            auto c = std::make_shared<ServerClient>();
            const std::string name = "bench-" + std::to_string(i) + "-" + std::to_string(reinterpret_cast<uintptr_t>(&socket));
            // The first message names the connection, so later ones addressed to the client
            // come back on it.
            connectKnown(socket, name, c->pending);
            c->wire = wireFor(name);
            return c;
        },
        [](tcp::socket& socket, std::shared_ptr<ServerClient>& c) {
            boost::system::error_code ec;
            boost::asio::write(socket, boost::asio::buffer(c->wire), ec);
            return !ec && readMessage(socket, c->pending);
        });
}

Run echoRun(int clients) {
    const unsigned short port = echoServer().port;
    const std::string wire = wireFor("bench-echo");
    return runClients(
        clients,
        [port](tcp::socket& socket, int) {
            socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
            return std::string();
        },
        [&wire](tcp::socket& socket, std::string& pending) {
            boost::system::error_code ec;
            boost::asio::write(socket, boost::asio::buffer(wire), ec);
            return !ec && readMessage(socket, pending);
        });
}

// Each iteration runs the clients through the server and then, for the floor, through the echo
// server, so both see the machine in much the same state. Counters: the server's messages per
// second, the floor's, the median ratio of the two `vs_echo` (1 would be a server as fast as a
// plain echo), and the server's round-trip percentiles.
void BM_ServerRoundTrip(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    Run routed, echoed;
    std::vector<double> ratios;
    for (auto _ : state) {
        Run r = serverRun(clients);
        Run e = echoRun(clients);
        state.SetIterationTime(r.seconds);
        routed.messages += r.messages;
        routed.seconds += r.seconds;
        routed.latencies.insert(routed.latencies.end(), r.latencies.begin(), r.latencies.end());
        echoed.messages += e.messages;
        echoed.seconds += e.seconds;
        if (r.seconds > 0 && e.messages > 0) ratios.push_back((r.messages / r.seconds) / (e.messages / e.seconds));
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(routed.latencies.begin(), routed.latencies.end());
    auto percentile = [&](double p) {
        const auto& l = routed.latencies;
        return l.empty() ? 0.0 : l[std::min(l.size() - 1, size_t(p * l.size()))];
    };
    const double serverRate = routed.seconds > 0 ? routed.messages / routed.seconds : 0;
    const double echoRate = echoed.seconds > 0 ? echoed.messages / echoed.seconds : 0;
    state.counters["msg_per_s"] = serverRate;
    state.counters["echo_msg_per_s"] = echoRate;
    // The median of the iterations' ratios: a burst of other work on the machine during one run
    // moves it less than it moves the totals.
    state.counters["vs_echo"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["p999_us"] = percentile(0.999);
}

// The threads of this process (the server's included).
size_t threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
    return 0;
}

// `count` clients that connect, make themselves known and then stay silent.
class HeldClients {
public:
    explicit HeldClients(int count) : threadsBefore_(threadCount()) {
        sockets_.reserve(count);
        for (int i = 0; i < count; ++i) {
            sockets_.emplace_back(io_);
            std::string pending;
            connectKnown(sockets_.back(), "held-" + std::to_string(i), pending);
        }
    }
    // Closes them and waits until the server has let their connections go and their threads
    // have ended, so the next run does not share the machine with that work.
    ~HeldClients() {
        sockets_.clear();
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline && (socketConnections() > 0 || threadCount() > threadsBefore_))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    static size_t socketConnections() {
        size_t n = 0;
        server().acceptor->standAlone().withServer([&n](Server& s) { n = s.handler().connections.sockets.size(); });
        return n;
    }

private:
    size_t threadsBefore_;
    boost::asio::io_context io_;
    std::vector<tcp::socket> sockets_;
};

// Routing at range(0) clients with no other client connected, and with range(1) known, silent
// clients held, in each iteration. Counters: both rates, the median of their ratio
// `held_vs_none`, and the 99th percentile of the round trip in each case.
void BM_RouteWithHeldClients(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const int held = static_cast<int>(state.range(1));
    Run none, with;
    std::vector<double> ratios;
    auto add = [](Run& total, Run& r) {
        total.messages += r.messages;
        total.seconds += r.seconds;
        total.latencies.insert(total.latencies.end(), r.latencies.begin(), r.latencies.end());
    };
    bool heldFirst = false;
    for (auto _ : state) {
        // A run of its own first, and the two cases in turns: the machine's state drifts
        // within an iteration, and neither case may always come first.
        serverRun(clients);
        Run a, b;
        auto runHeld = [&] {
            HeldClients others(held);
            b = serverRun(clients);
        };
        if (heldFirst) runHeld();
        a = serverRun(clients);
        if (!heldFirst) runHeld();
        heldFirst = !heldFirst;
        state.SetIterationTime(a.seconds + b.seconds);
        add(none, a);
        add(with, b);
        if (a.seconds > 0 && b.seconds > 0 && a.messages > 0) ratios.push_back((b.messages / b.seconds) / (a.messages / a.seconds));
    }
    std::sort(ratios.begin(), ratios.end());
    auto p99 = [](std::vector<double>& l) {
        std::sort(l.begin(), l.end());
        return l.empty() ? 0.0 : l[std::min(l.size() - 1, size_t(0.99 * l.size()))];
    };
    state.counters["msg_per_s_none"] = none.seconds > 0 ? none.messages / none.seconds : 0;
    state.counters["msg_per_s_held"] = with.seconds > 0 ? with.messages / with.seconds : 0;
    state.counters["held_vs_none"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["p99_us_none"] = p99(none.latencies);
    state.counters["p99_us_held"] = p99(with.latencies);
}

// Processor time of this process so far, user and system, in seconds.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_SlowReaderLooks(benchmark::State& state) {
    using Means = LoopbackPeers::Means;
    constexpr int kReaders = 50;
    constexpr size_t kMessageBytes = 1u << 20;
    const auto peers = std::make_shared<LoopbackPeers>(state.range(0) == 0 ? Means::SocketDiag : Means::ProcTable);
    std::shared_ptr<LoopbackPeers> before;
    server().acceptor->standAlone().withServer([&](Server& s) {
        before = s.handler().peers;
        s.handler().peers = peers;
    });
    Settings& settings = server().acceptor->standAlone().settings();
    const auto setTimeout = [&settings](const char* seconds) {
        {
            std::lock_guard<std::mutex> guard(settings.lock);
            settings.messageTimeout = seconds;
        }
        settings.save();
    };
    setTimeout("5");
    const HeldClients others(static_cast<int>(state.range(1)));
    std::vector<double> percents;
    double readings = 0, seconds = 0;
    for (auto _ : state) {
        const size_t threadsBefore = threadCount();
        boost::asio::io_context io;
        std::vector<tcp::socket> readers;
        readers.reserve(kReaders);
        for (int i = 0; i < kReaders; ++i) {
            readers.emplace_back(io);
            readers.back().open(tcp::v4());
            const int buffer = 64 << 10;
            setsockopt(readers.back().native_handle(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            std::string pending;
            connectKnown(readers.back(), "slow-" + std::to_string(i), pending);
        }
        // The server's sockets to them get small send buffers, so a message of 1 MiB mostly
        // waits in its queue, as one of 8 MiB would beside the system's own buffers: the looks
        // are the same, the memory is less.
        server().acceptor->standAlone().withServer([&](Server& s) {
            for (int i = 0; i < kReaders; ++i)
                if (auto c = s.handler().connections.findSocketConnection("open:slow-" + std::to_string(i))) {
                    const int buffer = 64 << 10;
                    setsockopt(c->transport.native_handle(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
                }
        });
        tcp::socket sender(io);
        std::string pending;
        connectKnown(sender, "slow-sender", pending);
        for (int i = 0; i < kReaders; ++i) {
            Message m;
            m.version = "2.05";
            m.target = "slow-" + std::to_string(i);
            m.sender = "slow-sender";
            m.body = std::string(kMessageBytes, 'x');
            std::string wire;
            m.write(settings, wire);
            boost::asio::write(sender, boost::asio::buffer(wire));
        }
        // Each reader takes 256 bytes every 250 ms; the server's work is measured once the
        // messages are in its queues.
        const auto readRound = [&] {
            char chunk[256];
            for (auto& r : readers) {
                [[maybe_unused]] const ssize_t n = ::recv(r.native_handle(), chunk, sizeof chunk, MSG_DONTWAIT);
            }
        };
        for (int i = 0; i < 4; ++i) {
            readRound();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        const double cpu0 = processorSeconds();
        const uint64_t readings0 = peers->tableReadings();
        const auto t0 = Clock::now();
        for (int i = 0; i < 40; ++i) {
            readRound();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(wall);
        percents.push_back(100 * (processorSeconds() - cpu0) / wall);
        readings += double(peers->tableReadings() - readings0);
        seconds += wall;
        readers.clear();
        sender.close();
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline &&
               (HeldClients::socketConnections() > size_t(state.range(1)) || threadCount() > threadsBefore))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server().acceptor->standAlone().withServer([&](Server& s) { s.handler().peers = before; });
    setTimeout("30");
    std::sort(percents.begin(), percents.end());
    state.counters["core_percent"] = percents.empty() ? 0 : percents[percents.size() / 2];
    state.counters["table_reads_per_s"] = seconds > 0 ? readings / seconds : 0;
}

}  // namespace

BENCHMARK(BM_SlowReaderLooks)->Args({0, 0})->Args({1, 0})->Args({0, 2000})->Args({1, 2000})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ServerRoundTrip)->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_RouteWithHeldClients)->Args({10, 2000})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// The held clients and the server's connections to them take two descriptors each, all in
// this one process: the soft limit goes up to the hard one first.
int main(int argc, char** argv) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
