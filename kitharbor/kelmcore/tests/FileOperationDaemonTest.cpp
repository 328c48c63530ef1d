// The file-operation client against a scripted daemon on the daemon's pipe: a daemon that keeps
// failing its test, and answers of the wrong kind.
#include "kitharbor/kelmcore/FileOperationClient.h"

#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/kelmcore/tests/PipeServerFixture.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "platform/shell/ShellFolders.h"

#include <memory>

namespace {

using namespace kelmcore;
using kelmcore_test::Response;
using kelmcore_test::ScriptedServer;

class FileOperationScriptedDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        kelmcore_test::UseTestRuntimeFolder();
        platform::shell::setRoot(suite::test::testFolder());
        ApplicationFolder() = u"C:\\app";
        CFileOperationClient::SetTestPause(0.01);
        savedHook_ = CFileOperationClient::SetUsageEventHook([this](int e) { events_.push_back(e); });
        // "Launching" starts the scripted daemon once; later launches find it running.
        CFileOperationClient::SetLauncher([this](const std::u16string&, const char*, int32_t& error) {
            ++launches_;
            error = 0;
            if (!server_)
                server_ = std::make_unique<ScriptedServer>(
                    CFileOperationClient::kPipeName, [this](io::Serializer* s, const std::string& call) {
                        {
                            std::lock_guard<std::mutex> guard(callsLock_);
                            calls_.push_back(call);
                        }
                        data::MutableMap* map = data::MutableMapOf();
                        if (call == "TestConnection")
                            map->Set(data::Literal("results"), data::BoolOf(testAnswer_));
                        else
                            map->Set(data::Literal("results"), data::Literal("yes"));
                        s->Serialize(Response(0, map));
                    });
            return true;
        });
    }
    void TearDown() override {
        CFileOperationClient::DeleteInstance();
        server_.reset();
        CFileOperationClient::SetLauncher(nullptr);
        CFileOperationClient::SetUsageEventHook(std::move(savedHook_));
        CDorvOperationState::DestroyInstance();
    }

    bool testAnswer_ = true;
    int launches_ = 0;
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(callsLock_);
        return calls_;
    }

    std::mutex callsLock_;
    std::vector<std::string> calls_;  // the calls the daemon received, in order
    std::vector<int> events_;
    std::function<void(int)> savedHook_;  // the hook in place before, given back
    std::unique_ptr<ScriptedServer> server_;
    base::PoolScope pool_;
};

TEST_F(FileOperationScriptedDaemon, DaemonFailingItsTestIsLaunchedThreeTimesThenGivenUp) {
    testAnswer_ = false;
    CFileOperationClient* client = CFileOperationClient::GetInstance();
    EXPECT_FALSE(client->StartServer());
    EXPECT_EQ(launches_, 3);
    EXPECT_EQ(client->GetStatus(), CFileOperationClient::kGaveUp);
    EXPECT_FALSE(client->IsRunning());
    EXPECT_EQ(events_, std::vector<int>{72});  // once per start
    // Each launch is preceded by a request to quit (the first finds no daemon), and the fourth
    // quit ends the start.
    std::vector<std::string> expected = {"TestConnection", "QuitServer", "TestConnection",
                                         "QuitServer", "TestConnection", "QuitServer"};
    EXPECT_EQ(Calls(), expected);
}

TEST_F(FileOperationScriptedDaemon, ResultOfTheWrongKindIsABadCastAndAFailedOperation) {
    CFileOperationClient* client = CFileOperationClient::GetInstance();
    ncomm::NCRequest* request = ncomm::NCRequest::Create(data::Literal("CanUpdateFile"));
    EXPECT_THROW(client->Call(request), base::KCBadCast);
    EXPECT_TRUE(client->IsRunning());
    EXPECT_EQ(client->GetStatus(), CFileOperationClient::kAnswered);
    // Through FileOps the caller sees false. A file in a missing folder cannot be opened for
    // writing in-process, so the daemon is asked.
    CDorvOperationState::GetInstance()->SetElevated(false);
    CDorvOperationState::GetInstance()->SetOperation(u"install", true, false);
    EXPECT_FALSE(FileOps::CanUpdateFile(u"C:\\missing\\folder\\file.txt"));
    EXPECT_EQ(Calls().back(), "CanUpdateFile");
}

}  // namespace
