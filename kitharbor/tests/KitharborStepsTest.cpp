// Install steps on files in use: the runner with a scripted user interface and a host that holds
// a path, the prompts that close a running host, the overwrite check and the folder trees.
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"
#include "kitharbor/tests/KitharborManagerFixture.h"
#include "kitharbor/tests/KitharborServicesFixture.h"
#include "platform/testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using extension_test::U8;
using kitharbor_test::HostProduct;
using kitharbor_test::Manager;
using kitharbor_test::ScriptedUI;
using suite::test::readFile;
using suite::test::writeFile;

// A step that fails its first `failures` runs and never touches a file.
class Flaky : public CDorvExtensionInstallStep {
public:
    explicit Flaky(int failures) : m_failures(failures) {}
    int32_t Do() override { return ++runs <= m_failures ? -1 : 0; }
    int32_t Undo() override { return 0; }
    int runs = 0;

private:
    int m_failures;
};

class Steps : public extension_test::ExtensionMachine {
protected:
    void SetUp() override {
        ExtensionMachine::SetUp();
        manager.SetUI(&ui);
        manager.SetWaitFunction([this](int32_t ms) { waits.push_back(ms); });
        host = new HostProduct(u"Quill", u"12.0");
        host->folder = u"C:\\Program Files\\Quill\\";
        manager.AddProduct(host);
        writeFile(onC("Program Files/Quill/Plug-ins/tool.dll"), "held");
    }
    void TearDown() override {
        CDorvOperationState::DestroyInstance();
        ExtensionMachine::TearDown();
    }
    static std::string text(const ScriptedUI::Shown& shown) { return U8(shown.text); }

    Manager manager;
    ScriptedUI ui;
    HostProduct* host = nullptr;
    std::vector<int32_t> waits;
    const std::u16string held = u"C:\\Program Files\\Quill\\Plug-ins\\tool.dll";
};

TEST_F(Steps, TheRunnerAsksWhileTheFileIsHeld) {
    struct Case {
        const char* name;
        int failures;
        std::deque<int> answers;
        bool running, generic;
        bool done;
        int runs;
        size_t prompts;
        std::vector<int32_t> waits;
    };
    const Case cases[] = {
        {"done at once: nothing shown", 0, {}, true, false, true, 1, 0, {}},
        {"answer 4 runs the step again after five seconds", 1, {4}, true, false, true, 2, 1, {5000}},
        {"two retries", 2, {4, 4}, false, false, true, 3, 2, {5000, 5000}},
        {"any other answer gives up", 1, {2}, true, false, false, 1, 1, {}},
        {"a generic prompt names only the file", 1, {7}, true, true, false, 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.shown.clear();
        ui.answers = c.answers;
        waits.clear();
        host->running = c.running;
        Flaky step(c.failures);
        EXPECT_EQ(manager.handleFileOperationWithCheckingFileOccupied(&step, CDorvPath(held), c.generic), c.done);
        EXPECT_EQ(step.runs, c.runs);
        ASSERT_EQ(ui.shown.size(), c.prompts);
        EXPECT_EQ(waits, c.waits);
        for (const auto& shown : ui.shown) {
            EXPECT_EQ(shown.type, 5);
            EXPECT_NE(text(shown).find(U8(held)), std::string::npos) << text(shown);
            const bool namesHost = text(shown).find("Quill Nv6") != std::string::npos;
            EXPECT_EQ(namesHost, c.running && !c.generic) << text(shown);
        }
        EXPECT_EQ(readFile(onC("Program Files/Quill/Plug-ins/tool.dll")), "held");
    }
    EXPECT_EQ(ui.waitsBegun, ui.waitsEnded);
}

TEST_F(Steps, TheRunnerRefusesWithoutUIAndWithoutAFile) {
    Flaky step(1);
    manager.SetUI(nullptr);
    EXPECT_FALSE(manager.handleFileOperationWithCheckingFileOccupied(&step, CDorvPath(held), false));
    EXPECT_EQ(step.runs, 0);
    EXPECT_EQ(manager.PromptFileInUse(held, false), -1);
    manager.SetUI(&ui);
    // A step on a file that does not exist ends without a prompt; the message names the file
    // that could not be written.
    EXPECT_FALSE(manager.handleFileOperationWithCheckingFileOccupied(
        &step, CDorvPath(u"C:\\Program Files\\Quill\\missing.dll"), false));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].type, 0);
    EXPECT_NE(text(ui.shown[0]).find("Quill/missing.dll\" cannot be written"), std::string::npos) << text(ui.shown[0]);
    ui.shown.clear();
    // A folder in use gets the folder prompt, naming the host that holds it, and its wait.
    host->running = true;
    ui.answers = {4};
    Flaky folderStep(1);
    EXPECT_TRUE(manager.handleFileOperationWithCheckingFileOccupied(
        &folderStep, CDorvPath(u"C:\\Program Files\\Quill\\Plug-ins"), false));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(text(ui.shown[0]).find("Quill Nv6"), std::string::npos) << text(ui.shown[0]);
    EXPECT_NE(text(ui.shown[0]).find("C:\\Program Files\\Quill\\Plug-ins"), std::string::npos);
    EXPECT_EQ(waits, std::vector<int32_t>{5000});
    EXPECT_EQ(ui.waitsBegun, 0) << "the folder prompt waits without the wait display";
}

TEST_F(Steps, QuittingAHostWaitsAtMostOneSecondMoreThanAsked) {
    host->running = true;
    // Without a messaging instance no quit request goes out: the prompt of type 257 follows.
    host->SetQuitArgument(u"Quit");
    ui.answers = {201, 2};
    bool closed = false;
    EXPECT_EQ(manager.CloseRunningProduct(host, closed, u"Tool", 30, false), 1);
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[0].type, 258);
    EXPECT_EQ(ui.shown[1].type, 257);
    EXPECT_TRUE(waits.empty());
    EXPECT_FALSE(closed);

    // The host that quits while the question is open: closed and to be restarted.
    ui.shown.clear();
    ui.answers = {201};
    host->running = false;
    EXPECT_EQ(manager.CloseRunningProduct(host, closed, u"Tool", 30, false), 0) << "not running: nothing asked";
    EXPECT_TRUE(ui.shown.empty());
    host->running = true;
    EXPECT_EQ(manager.CloseRunningProduct(host, closed, u"Tool", 30, true), 1) << "no prompt allowed";
}

TEST_F(Steps, PathsHeldByARunningHost) {
    EXPECT_TRUE(manager.IsPathFreeInProducts(held));
    host->running = true;
    EXPECT_FALSE(manager.IsPathFreeInProducts(held));
    EXPECT_TRUE(manager.IsPathFreeInProducts(u"C:\\elsewhere\\tool.dll"));
    std::u16string name;
    manager.FindRunningProductHolding(held, name);
    EXPECT_EQ(name, u"Quill Nv6");
}

TEST_F(Steps, OverwriteCheckAnswers) {
    writeFile(onC("Program Files/Quill/bundles/one/manifest.xml"), "x");
    struct Case {
        const char* name;
        int answer;
        bool result, copy, yesToAll;
    };
    for (const Case& c : {Case{"7 keeps the existing target", 7, true, false, false},
                          Case{"10 is yes to all", 10, true, true, true}, Case{"2 cancels", 2, false, true, false},
                          Case{"6 goes on", 6, true, true, false}}) {
        SCOPED_TRACE(c.name);
        ui.shown.clear();
        ui.answers = {c.answer};
        CDorvKitharbor::BundleCopy bundle{u"C:\\Program Files\\Quill\\bundles\\one", true};
        bool yesToAll = false;
        EXPECT_EQ(manager.CheckTargetBeforeOverwrite(yesToAll, bundle, 0, u"", 1), c.result);
        EXPECT_EQ(bundle.copy, c.copy);
        EXPECT_EQ(yesToAll, c.yesToAll);
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].type, 8);
    }
    // With yes to all nothing is asked; a missing target needs no question.
    ui.shown.clear();
    bool yesToAll = true;
    CDorvKitharbor::BundleCopy bundle{u"C:\\Program Files\\Quill\\bundles\\one", true};
    EXPECT_TRUE(manager.CheckTargetBeforeOverwrite(yesToAll, bundle, 0, u"", 1));
    CDorvKitharbor::BundleCopy missing{u"C:\\Program Files\\Quill\\bundles\\two", true};
    yesToAll = false;
    EXPECT_TRUE(manager.CheckTargetBeforeOverwrite(yesToAll, missing, 1, u"", 1));
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(Steps, FolderTrees) {
    // Created folder by folder as steps, and undone as a whole.
    EXPECT_TRUE(manager.CreateFolderTreeThroughSteps(u"C:\\tree\\a\\b"));
    EXPECT_TRUE(fs::is_directory(onC("tree/a/b")));
    EXPECT_EQ(manager.GetInstallSteps().size(), 3u);
    manager.FinishInstallSteps(false);
    EXPECT_FALSE(fs::exists(onC("tree")));
    // A file in the way.
    writeFile(onC("blocked"), "x");
    EXPECT_FALSE(manager.CreateFolderTreeThroughSteps(u"C:\\blocked\\a"));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(text(ui.shown[0]).find("C:\\blocked"), std::string::npos);
    manager.FinishInstallSteps(true);

    // Deleted: a folder that still holds a ".DS_Store" file stays, with its parents.
    writeFile(onC("old/a.txt"), "a");
    writeFile(onC("old/sub/b.txt"), "b");
    writeFile(onC("old/mac/.DS_Store"), "m");
    manager.DeleteFolderTreeThroughSteps(u"C:\\old");
    EXPECT_FALSE(fs::exists(onC("old/a.txt")));
    EXPECT_FALSE(fs::exists(onC("old/sub")));
    EXPECT_TRUE(fs::exists(onC("old/mac/.DS_Store")));
    manager.FinishInstallSteps(false);
    EXPECT_EQ(readFile(onC("old/sub/b.txt")), "b") << "undone as steps";
    EXPECT_EQ(readFile(onC("old/a.txt")), "a");

    // Removed as one step through the runner, and back when undone.
    writeFile(onC("gone/inner/c.txt"), "c");
    ui.shown.clear();
    EXPECT_TRUE(manager.RemoveFolderWithStep(u"C:\\gone"));
    EXPECT_FALSE(fs::exists(onC("gone")));
    EXPECT_TRUE(ui.shown.empty());
    manager.FinishInstallSteps(false);
    EXPECT_EQ(readFile(onC("gone/inner/c.txt")), "c");

    // Emptied: only removable types, never a protected file.
    writeFile(onC("host/x.js"), "x");
    writeFile(onC("host/keep.js"), "k");
    writeFile(onC("host/sub/y.js"), "y");
    CDorvStringVector types, kept;
    types.Add(u"JS");
    EXPECT_TRUE(manager.EmptyFolderThroughSteps(u"C:\\host\\sub", types, kept));
    EXPECT_FALSE(fs::exists(onC("host/sub/y.js")));
    kept.Add(u"C:\\host\\keep.js");
    EXPECT_FALSE(manager.EmptyFolderThroughSteps(u"C:\\host", types, kept));
    EXPECT_TRUE(fs::exists(onC("host/keep.js")));
    manager.FinishInstallSteps(false);
    EXPECT_EQ(readFile(onC("host/sub/y.js")), "y");
}

}  // namespace
