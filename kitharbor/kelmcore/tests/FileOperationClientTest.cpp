#include "kitharbor/kelmcore/FileOperationClient.h"

#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/kelmcore/StartupData.h"
#include "kitharbor/kelmcore/tests/PipeServerFixture.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "platform/process/Process.h"
#include "platform/shell/ShellFolders.h"

#include <signal.h>

namespace {

using namespace kelmcore;
namespace fs = std::filesystem;

// The client against the real daemon program, started by an injected launcher.
class FileOperationClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        kelmcore_test::UseTestRuntimeFolder();
        root_ = suite::test::testFolder();
        ::setenv("TALVO_SHELL_ROOT", root_.c_str(), 1);  // the daemon's drive root
        platform::shell::setRoot(root_);
        fs::create_directories(root_ / "c");
        ApplicationFolder() = u"C:\\app";
        CFileOperationClient::SetTestPause(0.5);
        savedHook_ = CFileOperationClient::SetUsageEventHook([this](int e) { events_.push_back(e); });
        CFileOperationClient::SetLauncher([this](const std::u16string& program, const char* verb, int32_t& error) {
            programs_.push_back(program);
            verbs_.push_back(verb);
            if (launchError_ != 0) {
                error = launchError_;
                return false;
            }
            std::optional<pid_t> pid = platform::process::spawn(KELMCORE_FILEMULE, {});
            if (pid)
                pids_.push_back(*pid);
            error = pid ? 0 : 2;
            return pid.has_value();
        });
        CDorvOperationState* state = CDorvOperationState::GetInstance();
        state->SetElevated(false);
        state->SetOperation(u"install", true, false);
    }
    void TearDown() override {
        CFileOperationClient::DeleteInstance();
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            platform::process::waitForExit(pid);
        }
        CDorvOperationState::DestroyInstance();
        CFileOperationClient::SetLauncher(nullptr);
        CFileOperationClient::SetUsageEventHook(std::move(savedHook_));
    }

    static ncomm::NCRequest* Request(const char* call, std::initializer_list<std::pair<const char*, IKCType*>> params) {
        ncomm::NCRequest* request = ncomm::NCRequest::Create(data::Literal(call));
        for (auto& [key, value] : params)
            request->Params()->Set(data::Literal(key), value);
        return request;
    }
    static IKCType* Text(const char16_t* text) { return data::StringOf(text); }

    fs::path root_;
    int32_t launchError_ = 0;
    std::vector<std::u16string> programs_;
    std::vector<std::string> verbs_;
    std::vector<pid_t> pids_;
    std::vector<int> events_;
    std::function<void(int)> savedHook_;  // the hook in place before, given back
    base::PoolScope pool_;
};

TEST_F(FileOperationClientTest, RealDaemonCarriesOutRequests) {
    CFileOperationClient* client = CFileOperationClient::GetInstance();
    EXPECT_TRUE(client->Call(Request("CreateDirectory", {{"srcPath", Text(u"C:\\made\\deep")}, {"recurse", data::BoolOf(true)}})));
    EXPECT_TRUE(fs::is_directory(root_ / "c/made/deep"));
    EXPECT_TRUE(client->IsRunning());
    EXPECT_EQ(client->GetStatus(), CFileOperationClient::kAnswered);
    ASSERT_EQ(programs_.size(), 1u);
    EXPECT_EQ(programs_[0], u"C:\\app\\filemule.exe");
    EXPECT_EQ(events_, std::vector<int>{72});

    suite::test::writeFile(root_ / "c/made/a.txt", "payload");
    EXPECT_TRUE(client->Call(Request("CopyFile", {{"srcPath", Text(u"C:\\made\\a.txt")}, {"destPath", Text(u"C:\\made\\deep\\b.txt")}})));
    EXPECT_EQ(suite::test::readFile(root_ / "c/made/deep/b.txt"), "payload");
    EXPECT_TRUE(client->Call(Request("DeleteDirectory", {{"srcPath", Text(u"C:\\made")}, {"forceDelete", data::BoolOf(true)}})));
    EXPECT_FALSE(fs::exists(root_ / "c/made"));
    EXPECT_FALSE(client->Call(Request("FileExists", {{"srcPath", Text(u"C:\\made\\a.txt")}})));
    // An unknown call is an error answer: false, with the connection kept.
    EXPECT_FALSE(client->Call(Request("Frobnicate", {})));
    EXPECT_EQ(client->GetStatus(), CFileOperationClient::kAnswered);
    EXPECT_EQ(programs_.size(), 1u);
}

TEST_F(FileOperationClientTest, InProcessSuccessAndMissingSourcesNeverStartTheDaemon) {
    EXPECT_TRUE(FileOps::CreateDirectory(u"C:\\here", false));
    EXPECT_TRUE(fs::is_directory(root_ / "c/here"));
    EXPECT_FALSE(FileOps::MoveFile(u"C:\\missing.txt", u"C:\\here\\x.txt"));
    EXPECT_FALSE(FileOps::RenameFile(u"C:\\missing.txt", u"C:\\here\\x.txt"));
    EXPECT_FALSE(FileOps::CopyFile(u"C:\\missing.txt", u"C:\\here\\x.txt", 0, 0));
    EXPECT_FALSE(FileOps::FileExists(u"C:\\missing.txt"));
    EXPECT_TRUE(programs_.empty());
}

TEST_F(FileOperationClientTest, FailedInProcessOperationGoesToTheDaemon) {
    // A folder whose parent is missing cannot be made without recursion, in-process or by the
    // daemon: the daemon is started, asked, and answers false.
    EXPECT_FALSE(FileOps::CreateDirectory(u"C:\\no\\parent", false));
    EXPECT_EQ(programs_.size(), 1u);
    EXPECT_EQ(CFileOperationClient::GetInstance()->GetStatus(), CFileOperationClient::kAnswered);
    EXPECT_TRUE(CDorvOperationState::GetInstance()->IsPrompted());
    EXPECT_TRUE(CDorvOperationState::GetInstance()->CanProceed());
}

// What the process refused because a link stands on the way is not handed to the daemon, which
// would follow the link with its own rights: nothing is made or removed where the link leads.
TEST_F(FileOperationClientTest, APathRefusedForALinkIsNotHandedToTheDaemon) {
    fs::create_directories(root_ / "c" / "elsewhere");
    suite::test::writeFile(root_ / "c" / "elsewhere" / "kept.txt", "kept");
    fs::create_directory_symlink(root_ / "c" / "elsewhere", root_ / "c" / "link");
    EXPECT_FALSE(FileOps::CreateDirectory(u"C:\\link\\made", false));
    EXPECT_FALSE(FileOps::DeleteFile(u"C:\\link\\kept.txt", true));
    EXPECT_FALSE(FileOps::CopyFile(u"C:\\link\\kept.txt", u"C:\\copy.txt", 0, 0));
    // A link on the target's way, the source plain: the existence check of the source between
    // the refusal and the daemon does not wipe the refusal.
    suite::test::writeFile(root_ / "c" / "plain.txt", "plain");
    EXPECT_FALSE(FileOps::CopyFile(u"C:\\plain.txt", u"C:\\link\\copied.txt", 0, 2));
    EXPECT_FALSE(FileOps::MoveFile(u"C:\\plain.txt", u"C:\\link\\moved.txt"));
    EXPECT_FALSE(fs::exists(root_ / "c" / "elsewhere" / "copied.txt"));
    EXPECT_FALSE(fs::exists(root_ / "c" / "elsewhere" / "moved.txt"));
    EXPECT_EQ(suite::test::readFile(root_ / "c" / "plain.txt"), "plain");
    EXPECT_TRUE(programs_.empty()) << "the daemon was started";
    EXPECT_FALSE(fs::exists(root_ / "c" / "elsewhere" / "made"));
    EXPECT_EQ(suite::test::readFile(root_ / "c" / "elsewhere" / "kept.txt"), "kept");
    EXPECT_FALSE(fs::exists(root_ / "c" / "copy.txt"));
}

TEST_F(FileOperationClientTest, CancelledOrFailedLaunchSetsTheStatus) {
    struct Case {
        int32_t error;
        int32_t status;
        std::vector<int> events;
    } cases[] = {{1223, CFileOperationClient::kUserCancelled, {72, 73}},
                 {2, CFileOperationClient::kCannotStart, {72}}};
    for (const Case& c : cases) {
        launchError_ = c.error;
        events_.clear();
        CDorvOperationState::GetInstance()->SetOperation(u"install", true, false);
        EXPECT_FALSE(FileOps::CreateDirectory(u"C:\\no\\parent", false));
        EXPECT_EQ(CFileOperationClient::GetInstance()->GetStatus(), c.status);
        EXPECT_EQ(events_, c.events);
    }
    // After the user declined, the rest of the operation does without the daemon.
    launchError_ = 1223;
    CDorvOperationState::GetInstance()->SetOperation(u"install", true, false);
    FileOps::CreateDirectory(u"C:\\no\\parent", false);
    size_t launches = programs_.size();
    EXPECT_FALSE(FileOps::CreateDirectory(u"C:\\no\\parent", false));
    EXPECT_EQ(programs_.size(), launches);
}

TEST_F(FileOperationClientTest, DaemonEndedFromOutsideIsRestartedOnce) {
    CFileOperationClient* client = CFileOperationClient::GetInstance();
    ASSERT_TRUE(client->Call(Request("TestConnection", {})));
    ASSERT_EQ(pids_.size(), 1u);
    ::kill(pids_[0], SIGKILL);
    platform::process::waitForExit(pids_[0]);
    pids_.clear();
    EXPECT_TRUE(client->Call(Request("EnsureDirectoryExists", {{"srcPath", Text(u"C:\\again")}})));
    EXPECT_TRUE(fs::is_directory(root_ / "c/again"));
    EXPECT_EQ(programs_.size(), 2u);
}

TEST_F(FileOperationClientTest, ShutDownAsksTheDaemonToQuit) {
    ASSERT_TRUE(CFileOperationClient::GetInstance()->Call(Request("TestConnection", {})));
    ASSERT_EQ(pids_.size(), 1u);
    CFileOperationClient::DeleteInstance();
    EXPECT_EQ(platform::process::waitForExit(pids_[0]), 0);  // the daemon ended by itself
    pids_.clear();
}

TEST(FileOpsFolderOfPath, Rules) {
    EXPECT_EQ(FileOps::GetFolderOfPath(u"C:\\a\\b.txt"), u"C:\\a\\");
    EXPECT_EQ(FileOps::GetFolderOfPath(u"C:b.txt"), u"C:");
    EXPECT_EQ(FileOps::GetFolderOfPath(u"b.txt"), u"b.txt");
}

TEST(StartupData, RegisterGlobalTokensPrefixesAndReplaces) {
    GlobalTokens().clear();
    CDorvStringMap first;
    first.SetAt(u"installfolder", u"C:\\x");
    first.SetAt(u"locale", u"en_US");
    RegisterGlobalTokens(first);
    RegisterGlobalTokens(CDorvStringMap());
    CDorvStringMap second;
    second.SetAt(u"locale", u"de_DE");
    RegisterGlobalTokens(second);
    EXPECT_EQ(GlobalTokens().size(), 2u);
    EXPECT_EQ(GlobalTokens()[u"$installfolder"], u"C:\\x");
    EXPECT_EQ(GlobalTokens()[u"$locale"], u"de_DE");
}

}  // namespace
