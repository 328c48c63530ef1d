// The operation state: names, the per-operation flags, and the install question asked through a
// scripted user interface before requests to the real file-operation daemon.
#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/kelmcore/tests/PipeServerFixture.h"
#include "platform/process/Process.h"

#include <signal.h>

namespace {

namespace fs = std::filesystem;
using extension_test::U8;

TEST(OperationState, NamesAndFlags) {
    struct Case {
        const char16_t* name;
        int32_t code;
    } cases[] = {{u"install", 0}, {u"INSTALL", 0}, {u"Enable", 1}, {u"disable", 2}, {u"remove", 3},
                 {u"migration", 4}, {u"copyback", 5}, {u"preinstall", 6}, {u"integrate", 7}, {u"update", 8}, {u"", 8}};
    for (const Case& c : cases)
        EXPECT_EQ(CDorvOperationState::OperationFromName(c.name), c.code) << U8(c.name);
    CDorvOperationState* state = CDorvOperationState::GetInstance();
    state->SetElevated(false);
    state->SetPromptResult(4);
    state->SetOperation(u"remove", true, true);
    EXPECT_EQ(state->GetOperation(), 3);
    EXPECT_TRUE(state->IsQuiet());
    EXPECT_FALSE(state->IsCancelled());
    EXPECT_FALSE(state->ConfirmOperation());  // quiet
    state->SetOperation(u"remove", false, false);
    EXPECT_EQ(state->GetOperation(), 8);
    EXPECT_FALSE(state->ConfirmOperation());  // no operation
    state->SetOperation(u"enable", true, false);
    EXPECT_TRUE(state->ConfirmOperation());
    state->SetPromptResult(1);
    EXPECT_FALSE(state->IsProceed());
    EXPECT_FALSE(state->ConfirmOperation());  // declined for the rest of the operation
    state->SetPromptResult(4);
    EXPECT_TRUE(state->IsCancelled());
    state->SetElevated(true);
    EXPECT_FALSE(state->ConfirmOperation());
    EXPECT_TRUE(state->IsProceed());
    CDorvOperationState::DestroyInstance();
}

// Answers every question with `answer` and counts them.
class ScriptedUI final : public CDorvKitharborUI {
public:
    int ShowMessage(const std::u16string& text, int type, bool report) override {
        questions.push_back(text);
        EXPECT_EQ(type, 512);
        EXPECT_TRUE(report);
        return answer;
    }
    bool ShowLicenseAgreement(const std::u16string&, const std::u16string&, const std::u16string&,
                              const std::u16string&, const std::u16string&) override { return true; }
    bool PromptFolder(const std::u16string&, const std::u16string&, int, std::u16string&) override { return false; }
    bool ShowRestartNotice(bool, const std::u16string&, const std::u16string&) override { return true; }
    void BeginWait() override {}
    void EndWait() override {}
    bool CreateKti(const std::u16string&, std::u16string&, std::u16string&) override { return false; }
    void ShowProgress(const std::u16string&, const std::u16string&, int) override {}
    void SetProgressCount(int) override {}
    void SetProgressPosition(int) override {}
    void HideProgress() override {}
    bool JudgeProductSupport(const std::u16string&, const std::u16string&, const std::u16string&,
                             const std::u16string&, bool, bool, int) override { return true; }
    bool validation(const CDorvStringVector&, CDorvStringVector&) override { return true; }
    bool ReportConflictExtensions(const CDorvStringVector&, const CDorvStringVector&, const std::u16string&,
                                  bool) override { return true; }
    void ShowRequiredProducts(const CDorvStringVector&) override {}
    bool ShowDisabledNeededExtensions(const std::u16string&, const std::u16string&,
                                      const CDorvStringVector&) override { return true; }

    int answer = 6;
    std::vector<std::u16string> questions;
};

TEST(KitharborUI, DefaultBodiesAnswerYesAndDoNothing) {
    ScriptedUI ui;
    CDorvKitharborUI& base = ui;
    EXPECT_EQ(base.ShowFailedPrimaryProduct(u"P"), 6);
    base.SetProgressStep(1, -1);
}

class InstallQuestion : public extension_test::ExtensionMachine {
protected:
    void SetUp() override {
        ExtensionMachine::SetUp();
        kelmcore_test::UseTestRuntimeFolder();
        ::setenv("TALVO_SHELL_ROOT", suite::test::testFolder().c_str(), 1);
        CFileOperationClient::SetTestPause(0.5);
        // The hook in place (the usage log's, once it exists) is given back at the end.
        savedHook = CFileOperationClient::SetUsageEventHook([this](int e) { events.push_back(e); });
        CFileOperationClient::SetLauncher([this](const std::u16string&, const char*, int32_t& error) {
            std::optional<pid_t> pid = platform::process::spawn(KELMCORE_FILEMULE, {});
            if (pid)
                pids.push_back(*pid);
            error = pid ? 0 : 2;
            return pid.has_value();
        });
        state = CDorvOperationState::GetInstance();
        state->SetElevated(false);
        state->SetUI(&ui);
        // The daemon runs already (started by an earlier operation).
        state->SetOperation(u"enable", true, false);
        ASSERT_TRUE(CFileOperationClient::GetInstance()->StartServer());
        events.clear();
    }
    void TearDown() override {
        CFileOperationClient::DeleteInstance();
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            platform::process::waitForExit(pid);
        }
        CDorvOperationState::DestroyInstance();
        CFileOperationClient::SetLauncher(nullptr);
        CFileOperationClient::SetUsageEventHook(std::move(savedHook));
        ::unsetenv("TALVO_SHELL_ROOT");
        ExtensionMachine::TearDown();
    }
    // A folder whose parent is missing: only the daemon could be asked to make it.
    static bool Escalate() { return FileOps::CreateDirectory(u"C:\\no\\parent", false); }

    ScriptedUI ui;
    CDorvOperationState* state = nullptr;
    std::vector<int> events;
    std::function<void(int)> savedHook;
    std::vector<pid_t> pids;
};

TEST_F(InstallQuestion, AskedOncePerInstall) {
    state->SetOperation(u"install", true, false);
    EXPECT_TRUE(state->ShouldPrompt());
    Escalate();
    Escalate();
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(U8(ui.questions[0]), "Installing this extension needs administrator rights. Do you want to continue?");
    EXPECT_EQ(events, (std::vector<int>{70}));
    EXPECT_TRUE(state->IsProceed());  // the daemon answered
    // A new install asks again; other operations never ask.
    state->SetOperation(u"install", true, false);
    Escalate();
    EXPECT_EQ(ui.questions.size(), 2u);
    state->SetOperation(u"remove", true, false);
    Escalate();
    EXPECT_EQ(ui.questions.size(), 2u);
}

TEST_F(InstallQuestion, ARefusalHoldsForTheRestOfTheOperation) {
    ui.answer = 7;
    state->SetOperation(u"install", true, false);
    EXPECT_FALSE(Escalate());
    EXPECT_FALSE(Escalate());
    EXPECT_FALSE(FileOps::DeleteFile(u"C:\\no\\such\\file", true) && false);
    EXPECT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(events, (std::vector<int>{70, 71}));
    EXPECT_TRUE(state->IsDeclined());
    EXPECT_FALSE(state->IsProceed());
}

TEST_F(InstallQuestion, AnElevatedProcessIsNeverAsked) {
    state->SetElevated(true);
    state->SetOperation(u"install", true, false);
    EXPECT_FALSE(Escalate());
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_TRUE(state->IsProceed());
}

}  // namespace
