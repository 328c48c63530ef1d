/*
 * Sends requests through the client service to a scripted server on a local pipe and checks what
 * comes back to the caller: results, progress calls, exceptions and the number of connections
 * opened or kept. Answer plays the daemon on the server's worker threads and replies with (kind,
 * map) lists, where kind 2 is progress, 0 a result and 1 an error. The pipe folder is set up
 * before each test, because server and client both find the pipe through it. Tests that expect an
 * answer start the server before the first Execute, since a missing pipe is an error and is not
 * waited for.
 */
#include "kitharbor/kelmcore/tests/PipeServerFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace {

using namespace kelmcore;
using namespace kelmcore::data;
using kelmcore_test::Response;
using kelmcore_test::ScriptedServer;

const std::u16string kPipe = u"\\\\.\\pipe\\kelmcore.test";

class KelmcoreRequests : public ::testing::Test {
protected:
    void SetUp() override { kelmcore_test::UseTestRuntimeFolder(); }
    // The trusted users are set for the whole process, and some tests replace them. Without this
    // reset a later test in the same process could be refused its own server.
    void TearDown() override { io::SetTrustedPipeUsers({::getuid(), 0}); }

    // With maxRequests 0 a connection stays open for further requests; with 1 it is closed after a
    // single one.
    static ncomm::NCService* Service(int32_t maxRequests = 0) {
        return ncomm::NCService::Create(ncomm::PipeFactory::Create(StringOf(kPipe)), 4, maxRequests);
    }
    static ncomm::NCRequest* Request(const char* call) { return ncomm::NCRequest::Create(Literal(call)); }

    // The daemon's side of the calls the tests make.
    static void Answer(io::Serializer* s, const std::string& call) {
        // "Fail" sends this map still empty, which is why its test expects an empty message and
        // the reason kUnknown.
        MutableMap* map = MutableMapOf();
        if (call == "Progress") {
            // Both values are exact in binary, so the test may compare the doubles with ==.
            for (double p : {0.25, 0.75}) {
                MutableMap* progress = MutableMapOf();
                progress->Set(Literal("taskname"), Literal("copy"));
                progress->Set(Literal("progress"), DoubleOf(p));
                // No flush is needed here: the server flushes once after the script returns.
                s->Serialize(Response(2, progress));
            }
            map->Set(Literal("results"), BoolOf(true));
            s->Serialize(Response(0, map));
        } else if (call == "Fail") {
            s->Serialize(Response(1, map));
        } else if (call == "NullMap") {
            s->Serialize(Response(0, NullValue()));
        } else if (call == "Hang") {
            // no answer
        } else {
            map->Set(Literal("results"), BoolOf(true));
            s->Serialize(Response(0, map));
        }
    }
    base::PoolScope pool_;
};

struct Recorder : ncomm::INCListener {
    std::vector<std::pair<std::string, double>> seen;
    // The name is copied into a std::string, so the record doesn't depend on how long the task
    // object lives. A null task is recorded as an empty name.
    void OnProgress(ncomm::INCRequest*, IKCString* task, double progress) override {
        seen.emplace_back(task ? task->Utf8() : "", progress);
    }
};

TEST_F(KelmcoreRequests, ProgressAnswersReachTheListenerBeforeTheResult) {
    ScriptedServer server(kPipe, Answer);
    Recorder recorder;
    ncomm::NCResult* result = Service()->Execute(Request("Progress"), &recorder);
    // The recorder needs no lock, since the progress calls are complete when Execute returns. The
    // size is asserted first because the next lines index into the vector.
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[0], std::make_pair(std::string("copy"), 0.25));
    EXPECT_EQ(recorder.seen[1], std::make_pair(std::string("copy"), 0.75));
    EXPECT_TRUE(result->Results()->Get(Literal("results"))->IsEqual(BoolOf(true)));
    EXPECT_TRUE(result->Call()->IsEqual(Literal("Progress")));
}

TEST_F(KelmcoreRequests, ErrorAnswerKeepsTheConnection) {
    ScriptedServer server(kPipe, Answer);
    ncomm::NCService* service = Service();
    try {
        service->Execute(Request("Fail"));
        FAIL();
    } catch (const ncomm::NCException& e) {
        EXPECT_EQ(e.Reason(), "kUnknown");
        EXPECT_EQ(e.Message(), "");
    }
    service->Execute(Request("Ok"));
    // Two requests but one accepted connection: an error answer is a complete answer, so the
    // stream is still in step and can be used again.
    EXPECT_EQ(server.Accepted(), 1);
    EXPECT_EQ(service->OpenConnections(), 1);
}

TEST_F(KelmcoreRequests, MalformedAnswerIsABadResponse) {
    ScriptedServer server(kPipe, Answer);
    try {
        Service()->Execute(Request("NullMap"));
        FAIL();
    } catch (const base::KCException& e) {
        // rfind with start 0 can match only at position 0, which makes this a prefix test. The
        // rest of the message, from the list's address on, differs from run to run.
        EXPECT_EQ(e.Message().rfind("Bad response (Cannot cast <kelmcore::data::Nil> to <kelmcore::data::IKCMap>): "
                                   "<kelmcore::data::MutableList ", 0), 0u)
            << e.Message();
    }
}

TEST_F(KelmcoreRequests, TimeOutClosesTheConnectionAndTheNextRequestOpensANewOne) {
    ScriptedServer server(kPipe, Answer);
    ncomm::NCService* service = Service();
    ncomm::NCRequest* hang = Request("Hang");
    hang->SetTimeout(0.2);
    try {
        service->Execute(hang);
        FAIL();
    } catch (const io::KCTimeOut& e) {
        EXPECT_EQ(e.Message(), "Pipe operation timed out");
    }
    // Answers carry no mark of the request they belong to. On a connection kept after a time-out,
    // a late answer would be read as the reply to the next request.
    EXPECT_EQ(service->OpenConnections(), 0);
    service->Execute(Request("Ok"));
    EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(KelmcoreRequests, RequestLimitOneClosesEachConnectionWithNull) {
    ScriptedServer server(kPipe, Answer);
    ncomm::NCService* service = Service(1);
    service->Execute(Request("Ok"));
    service->Execute(Request("Ok"));
    EXPECT_EQ(server.Accepted(), 2);
    // The closing null is counted on the server's worker threads, so the test has to wait for it
    // instead of comparing at once.
    EXPECT_TRUE(server.WaitForClosings(2));
    EXPECT_EQ(service->OpenConnections(), 0);
}

TEST_F(KelmcoreRequests, WrongStreamStartIsRefused) {
    // The length 8 is given because the text holds zero bytes; without it the string would end
    // after the four letters. The last two bytes are the protocol, high byte first: 0x01 0x2d is
    // 256 + 45 = 301, one more than the 300 that is accepted.
    struct Case {
        std::string start;
        const char* message;
    } cases[] = {
        {std::string("KCNX\0\0\x01\x2c", 8), "Bad ncomm stream (missing 'KCNC' tag)"},
        {std::string("KCNC\0\0\x01\x2d", 8), "Connection handshake failed (protocol: 301)"},
    };
    for (const Case& c : cases) {
        // The server lives for one round only, so the next case can listen on the same pipe name
        // with another start.
        ScriptedServer server(kPipe, Answer, c.start);
        ncomm::NCService* service = Service();
        try {
            service->Execute(Request("Ok"));
            ADD_FAILURE() << c.message;
        } catch (const base::KCException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(service->OpenConnections(), 0);
    }
}

TEST_F(KelmcoreRequests, MissingPipeIsFileNotFound) {
    try {
        Service()->Execute(Request("Ok"));
        FAIL();
    } catch (const io::KCFileNotFound& e) {
        EXPECT_EQ(e.Message().rfind("CreateFile('\\\\.\\pipe\\kelmcore.test') failed <", 0), 0u) << e.Message();
    }
}

// A pipe folder that others may write, or that a user who is not trusted owns, is refused before
// the pipe is opened; made private and trusted again, the same server is taken.
TEST_F(KelmcoreRequests, AnOpenOrUntrustedPipeFolderIsRefused) {
    ScriptedServer server(kPipe, Answer);
    const std::filesystem::path folder = io::PipeFolder();
    const uid_t self = ::getuid();
    // Each case breaks one condition and keeps the others: 0770 adds only the group's write
    // permission, and the last one has a private mode but leaves the folder's owner out of the
    // trusted set.
    const struct {
        const char* what;
        mode_t mode;
        std::set<uid_t> trusted;
    } cases[] = {
        {"writable by others", 0777, {self, 0}},
        {"writable by its group", 0770, {self, 0}},
        {"owned by a user who is not trusted", 0700, {self + 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        io::SetTrustedPipeUsers(c.trusted);
        try {
            Service()->Execute(Request("Ok"));
            ADD_FAILURE() << "taken";
        } catch (const system::KCAccessDenied& e) {
            EXPECT_NE(e.Message().find("the pipe folder is writable by others or owned by an untrusted user"),
                      std::string::npos)
                << e.Message();
        }
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    // The user's own id is enough here, as the folder and the server both belong to the user
    // running the test.
    io::SetTrustedPipeUsers({self});
    ncomm::NCResult* result = Service()->Execute(Request("Ok"));
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->Results()->Get(Literal("results"))->IsEqual(BoolOf(true)));
}

// The folder belongs to a trusted user, but the server runs as root, who is not trusted. A
// second user, as owner of the folder or as the server, exists only for root: a process of any
// other user can neither hand a folder over nor start a server as someone else.
TEST_F(KelmcoreRequests, AServerOfAnUntrustedUserIsRefused) {
    ASSERT_EQ(::geteuid(), 0u) << "giving the pipe folder to another user needs root: run this test as root";
    ScriptedServer server(kPipe, Answer);
    const std::filesystem::path folder = io::PipeFolder();
    // Owner and mode of the folder now pass the check, so the refusal below can only come from the
    // server's own user, 0.
    ASSERT_EQ(::chown(folder.c_str(), 12345, 12345), 0);
    io::SetTrustedPipeUsers({12345});
    try {
        Service()->Execute(Request("Ok"));
        FAIL();
    } catch (const system::KCAccessDenied& e) {
        EXPECT_NE(e.Message().find("untrusted user 0"), std::string::npos) << e.Message();
    }
}

TEST_F(KelmcoreRequests, CreationChecksAndShutdown) {
    ncomm::PipeFactory* factory = ncomm::PipeFactory::Create(StringOf(kPipe));
    // Zero connections are refused, while zero for the request limit is valid and only a negative
    // limit is refused. These checks run before the server exists, so creating a service or
    // request needs no connection.
    EXPECT_THROW(ncomm::NCService::Create(factory, 0, 0), base::KCIllegalArgument);
    EXPECT_THROW(ncomm::NCService::Create(factory, 1, -1), base::KCIllegalArgument);
    EXPECT_THROW(ncomm::NCRequest::Create(nullptr), base::KCNullPtr);
    ScriptedServer server(kPipe, Answer);
    ncomm::NCService* service = Service();
    service->Execute(Request("Ok"));
    // The connection is idle at this point; an unforced shutdown still says goodbye on it with the
    // null value, which the server counts.
    service->Shutdown(false);
    EXPECT_TRUE(server.WaitForClosings(1));
    EXPECT_FALSE(service->IsOpen());
    try {
        service->Execute(Request("Ok"));
        FAIL();
    } catch (const base::KCIllegalState& e) {
        EXPECT_EQ(e.Message(), "NCService already disposed.");
    }
}

}  // namespace
