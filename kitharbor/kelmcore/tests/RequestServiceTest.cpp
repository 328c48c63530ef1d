// The request service beyond single requests: the stream start and hello on their own, the
// service through its interface, a listener that aborts, many callers sharing few connections,
// and a forced shutdown while a request waits for its answer.
#include "kitharbor/kelmcore/Environment.h"
#include "kitharbor/kelmcore/tests/PipeServerFixture.h"

#include <unistd.h>

namespace {

using namespace kelmcore;
using namespace kelmcore::data;
using kelmcore_test::Response;
using kelmcore_test::ScriptedServer;
using Bytes = std::vector<uint8_t>;

const std::u16string kPipe = u"\\\\.\\pipe\\kelmcore.service.test";

// The server calls the script on its worker threads while the test waits on its own, so the count
// of hanging requests is shared under lock_. Each test's server is a local variable and is joined
// before the fixture, whose members the script uses, goes away.
class KelmcoreService : public ::testing::Test {
protected:
    void SetUp() override { kelmcore_test::UseTestRuntimeFolder(); }

    static ncomm::NCService* Service(int32_t maxConnections) {
        return ncomm::NCService::Create(ncomm::PipeFactory::Create(StringOf(kPipe)), maxConnections, 0);
    }
    static ncomm::NCRequest* Request(const char* call) { return ncomm::NCRequest::Create(Literal(call)); }

    // Two progress answers before the result for "Progress", no answer at all for "Hang"
    // (after telling the test it arrived), a true result for everything else.
    ScriptedServer::Script Script() {
        return [this](io::Serializer* s, const std::string& call) {
            if (call == "Hang") {
                std::lock_guard<std::mutex> guard(lock_);
                hangs_ += 1;
                changed_.notify_all();
                // Nothing is written, yet the connection stays open: the server's worker goes on
                // to wait for the next message.
                return;
            }
            if (call == "Progress") {
                for (double p : {0.5, 1.0}) {
                    MutableMap* progress = MutableMapOf();
                    progress->Set(Literal("taskname"), Literal("copy"));
                    progress->Set(Literal("progress"), DoubleOf(p));
                    s->Serialize(Response(2, progress));
                }
            }
            MutableMap* map = MutableMapOf();
            map->Set(Literal("results"), BoolOf(true));
            s->Serialize(Response(0, map));
        };
    }
    bool WaitForHang() {
        std::unique_lock<std::mutex> lock(lock_);
        // The count is tested before waiting, so a request that arrived earlier is not missed.
        // After ten seconds without one the result is false.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return hangs_ > 0; });
    }

    std::mutex lock_;
    std::condition_variable changed_;
    int hangs_ = 0;
    base::PoolScope pool_;
};

// The bytes the daemon sends at the start of a connection: its stream start and a hello map
// {"server": "x"} (key and value as string values).
Bytes DaemonStart(bool helloIsMap) {
    // The last two bytes are the protocol number, high byte first: 0x01 0x2C is 256 + 44 = 300.
    Bytes bytes = {'K', 'C', 'N', 'C', 0, 0, 0x01, 0x2C};
    // With false, a valid value that is no map takes the hello's place; the handshake error
    // describes it as 5.
    if (helloIsMap)
        bytes.insert(bytes.end(), {0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 6, 's', 'e', 'r', 'v', 'e', 'r', 0, 0,
                                   0, 0, 0, 4, 0, 0, 0, 1, 'x', 0, 0, 0});
    else
        bytes.insert(bytes.end(), {0, 0, 0, 1, 0, 0, 0, 5});
    return bytes;
}

TEST_F(KelmcoreService, StreamStartAndHelloAreWrittenAndChecked) {
    // The channel serves the given bytes to reads and collects what is written. The daemon's whole
    // side is ready beforehand, so the exchange runs on one thread without a server.
    auto* channel = AutoReleaseT(new io::MemoryChannel(DaemonStart(true)));
    io::Serializer* s = ncomm::NCService::StartStream(AutoReleaseT(new io::BufferedReader(channel, 8192)),
                                                      AutoReleaseT(new io::BufferedWriter(channel, 8192)));
    // StartStream has to come first: it consumes the eight plain bytes, and only what follows them
    // can be read as serialized values.
    IKCMap* daemonHello = ncomm::NCService::ExchangeHello(s);
    EXPECT_TRUE(daemonHello->Get(Literal("server"))->IsEqual(Literal("x")));

    const Bytes& out = channel->Output();
    // More than eight bytes must be there for the slices below to be valid and for a hello to
    // follow the stream start.
    ASSERT_GT(out.size(), 8u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{'K', 'C', 'N', 'C', 0, 0, 0x01, 0x2C}));
    // Read the client's hello back from what it wrote.
    auto* written = AutoReleaseT(new io::MemoryChannel(Bytes(out.begin() + 8, out.end())));
    // Create takes a reader and a writer, though only reading is needed here.
    IKCType* hello = io::Serializer::Create(AutoReleaseT(new io::BufferedReader(written, 64)),
                                            AutoReleaseT(new io::BufferedWriter(written, 64)))
                         ->Deserialize();
    auto* map = dynamic_cast<IKCMap*>(hello);
    ASSERT_NE(map, nullptr);
    // The exact count makes sure that nothing beyond the four entries checked below is sent to the
    // daemon.
    EXPECT_EQ(map->Count(), 4);
    int32_t pid = int32_t(::getpid());
    EXPECT_TRUE(map->Get(Literal("version"))->IsEqual(IntOf(300)));
    EXPECT_TRUE(map->Get(Literal("protocol"))->IsEqual(IntOf(300)));
    EXPECT_TRUE(map->Get(Literal("pid"))->IsEqual(IntOf(pid)));
    auto* id = dynamic_cast<IKCString*>(map->Get(Literal("client-id")));
    ASSERT_NE(id, nullptr);
    // The id joins file name and process id: a program file "tool" running as process 4711 gives
    // "tool-4711". The next check makes sure that no folder gets into it.
    EXPECT_EQ(id->Utf8(), system::ProgramFileName() + "-" + std::to_string(pid));
    EXPECT_EQ(id->Utf8().find('/'), std::string::npos);
}

TEST_F(KelmcoreService, HelloThatIsNoMapIsABadHandshake) {
    // The stream start is valid here too, so StartStream succeeds and the failure belongs to the
    // hello alone.
    auto* channel = AutoReleaseT(new io::MemoryChannel(DaemonStart(false)));
    io::Serializer* s = ncomm::NCService::StartStream(AutoReleaseT(new io::BufferedReader(channel, 64)),
                                                      AutoReleaseT(new io::BufferedWriter(channel, 64)));
    try {
        ncomm::NCService::ExchangeHello(s);
        FAIL();
    } catch (const base::KCException& e) {
        EXPECT_EQ(e.Message(), "Bad handshake: 5");
    }
    EXPECT_THROW(ncomm::NCService::StartStream(nullptr, nullptr), base::KCNullPtr);
}

TEST_F(KelmcoreService, ExecuteWithoutListenerReadsPastProgress) {
    ScriptedServer server(kPipe, Script());
    ncomm::INCService* service = Service(4);
    ncomm::INCRequest* request = Request("Progress");
    ncomm::INCResult* result = service->Execute(request);
    EXPECT_TRUE(result->Call()->IsEqual(Literal("Progress")));
    EXPECT_TRUE(result->Results()->Get(Literal("results"))->IsEqual(BoolOf(true)));
    // A null request is refused without harm to the service, which stays open.
    EXPECT_THROW(service->Execute(nullptr), base::KCNullPtr);
    EXPECT_TRUE(service->IsOpen());
}

TEST_F(KelmcoreService, ListenerAbortClosesTheConnection) {
    struct Aborter : ncomm::INCListener {
        int calls = 0;
        void OnProgress(ncomm::INCRequest*, IKCString*, double) override {
            ++calls;
            throw base::KCAbort();
        }
    } aborter;
    ScriptedServer server(kPipe, Script());
    ncomm::NCService* service = Service(4);
    // The listener's exception leaves Execute unchanged. The second progress answer and the result
    // are then still unread, and a request sent on the same connection would take them for its
    // own, so the connection has to be closed.
    EXPECT_THROW(service->Execute(Request("Progress"), &aborter), base::KCAbort);
    EXPECT_EQ(aborter.calls, 1);
    EXPECT_EQ(service->OpenConnections(), 0);
    service->Execute(Request("Ok"));
    EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(KelmcoreService, ManyCallersShareAtMostMaxConnections) {
    ScriptedServer server(kPipe, Script());
    ncomm::NCService* service = Service(2);
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                // Pools belong to threads, so the fixture's pool doesn't serve these callers. One
                // pool per round also frees each request and result before the next.
                base::PoolScope pool;
                ncomm::NCResult* result = service->Execute(Request(i % 2 ? "Progress" : "Ok"));
                if (result->Results()->Get(Literal("results"))->IsEqual(BoolOf(true)))
                    ++answered;
            }
        });
    for (auto& caller : callers)
        caller.join();
    // Six callers with five requests each make 30. In each caller the rounds 1 and 3 ask for
    // progress, so connections are also shared while several answers belong to one request.
    EXPECT_EQ(answered.load(), 30);
    EXPECT_LE(server.Accepted(), 2);
    EXPECT_LE(service->OpenConnections(), 2);
    service->Shutdown(false);
    EXPECT_EQ(service->OpenConnections(), 0);
    // All callers have been joined, so the connections are idle, and each accepted one must end
    // with the null value.
    EXPECT_TRUE(server.WaitForClosings(server.Accepted()));
}

TEST_F(KelmcoreService, ForcedShutdownEndsARequestWaitingForItsAnswer) {
    ScriptedServer server(kPipe, Script());
    ncomm::NCService* service = Service(4);
    std::atomic<bool> failed{false};
    std::thread caller([&] {
        base::PoolScope pool;
        try {
            service->Execute(Request("Hang"));
        } catch (const base::KCException&) {
            failed = true;
        }
    });
    // Without this wait the shutdown could come before the request was sent; the caller would then
    // fail because the service is closed, and the interrupted wait would go untested.
    ASSERT_TRUE(WaitForHang());
    // The server never answers "Hang" and the request sets no time-out of its own, so the caller
    // depends on the forced shutdown to get out of its wait.
    service->Shutdown(true);
    caller.join();
    EXPECT_TRUE(failed.load());
    EXPECT_EQ(service->OpenConnections(), 0);
    EXPECT_FALSE(service->IsOpen());
    try {
        service->Execute(Request("Ok"));
        FAIL();
    } catch (const base::KCIllegalState& e) {
        EXPECT_EQ(e.Message(), "NCService already disposed.");
    }
    service->Shutdown(false);  // a second shutdown finds nothing to wait for
}

}  // namespace
