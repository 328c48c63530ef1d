// The UI controller against a scripted interface content: the test's thread plays the executor
// thread and asks; the content answers on its own thread through the front controller, which
// hands the answer to the request-id manager under the running command's id.
#include "kitharbor/Control/PymControllerUI.h"

#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/Control/tests/FrontEndFixture.h"

#include <algorithm>

namespace {

using frontend_test::FrontEnd;
using Texts = std::vector<std::string>;

class Running : public CFyrCommand {
public:
    const char* GetName() const override { return "externalRunning"; }
    bool parseArguments() override { return AlwaysTrue(); }
    void execute() override {}
};

CDorvStringVector list(std::initializer_list<const char16_t*> texts) {
    CDorvStringVector v;
    for (const char16_t* t : texts)
        v.Add(CDorvString(t));
    return v;
}

class PymControllerUITest : public FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        CPymControllerUI::ResetLastPercentage();
        stage = std::make_unique<CCommandExec_Impl>(&content);
        CCommandExec_Impl::SetInstance(stage.get());
        ui = std::make_unique<CPymControllerUI>(&parts->manager);
        command.SetRequestId("17");
    }
    void TearDown() override {
        content.Drain();
        CCommandExec_Impl::SetInstance(nullptr);
        ui.reset();
        stage.reset();
        FrontEnd::TearDown();
    }
    // The content answers the next questions with [id, answer...].
    void answer(const Texts& values) { content.AnswerWith("fyrCallBack", values); }
    // The calls of "fyrCallBack" that reached the content since the last look.
    std::vector<Texts> sent() {
        content.Drain();
        std::vector<Texts> all = callsOf("fyrCallBack");
        std::vector<Texts> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }
    bool logged(const std::string& level, const std::string& text) {
        const std::vector<std::string> lines = logLines(level);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    std::unique_ptr<CCommandExec_Impl> stage;
    std::unique_ptr<CPymControllerUI> ui;
    Running command;
    size_t seen = 0;
};

TEST_F(PymControllerUITest, WithoutACurrentCommandNothingIsSentAndTheDefaultsAnswer) {
    struct Case {
        int type;
        int button;
    };
    for (const Case c : {Case{0, 1}, Case{4, 6}, Case{6, 10}, Case{8, 10}, Case{0x101, 1}, Case{5, 1}})
        EXPECT_EQ(ui->ShowMessage(u"Question", c.type, false), c.button) << c.type;
    EXPECT_TRUE(ui->ShowRestartNotice(true, u"Restart", u"Host"));
    EXPECT_FALSE(ui->ShowLicenseAgreement(u"m", u"l", u"h", u"s", u"d"));
    std::u16string folder = u"unchanged";
    EXPECT_FALSE(ui->PromptFolder(u"Where?", u"C:\\x", 0, folder));
    EXPECT_EQ(folder, u"unchanged");
    ui->SetProgressCount(10);
    ui->SetProgressPosition(5);
    ui->SetProgressStep(6, 2);
    ui->HideProgress();
    EXPECT_TRUE(sent().empty());
}

TEST_F(PymControllerUITest, MessagesGoOutUnderTheCommandsIdWithAngleBracketsReplaced) {
    ui->SetCurrentCommand(&command);
    struct Case {
        Texts answer;
        int button;
    };
    for (const Case& c : {Case{{"6"}, 6}, Case{{"7"}, 7}, Case{{}, 3}, Case{{"6", "extra"}, 3}}) {
        answer(c.answer);
        EXPECT_EQ(ui->ShowMessage(u"Replace <b>old</b>?", 4, false), c.button);
        EXPECT_EQ(sent(), (std::vector<Texts>{{"17", "8", "4", "Replace 'b'old'/b'?"}}));
    }
    EXPECT_TRUE(parts->manager.GetResponseText().empty());  // report false records nothing
    // A text with a lone low surrogate is still asked, with U+FFFD in its place.
    answer({"6"});
    EXPECT_EQ(ui->ShowMessage(std::u16string(u"a") + char16_t(0xDC00) + u"b", 4, false), 6);
    EXPECT_EQ(sent(), (std::vector<Texts>{{"17", "8", "4", "a\xEF\xBF\xBD" "b"}}));
}

TEST_F(PymControllerUITest, AReportedResultTextIsRecordedAndInASilentRunWrittenToStandardError) {
    g_suppressUI = true;
    {
        // No command yet: the text is still recorded and written; the answer is OK.
        frontend_test::StderrCapture err(suite::test::testFolder() / "stderr1.txt");
        EXPECT_EQ(ui->ShowMessage(u"Installed H\u00f6st <1>", 0, true), 1);
        EXPECT_EQ(err.Text(), "Installed H\xC3\xB6st <1>\n");
    }
    EXPECT_EQ(parts->manager.GetResponseText(), u"Installed H\u00f6st <1>");
    EXPECT_TRUE(sent().empty());

    // With a command the question goes out as well.
    ui->SetCurrentCommand(&command);
    answer({"1"});
    frontend_test::StderrCapture err(suite::test::testFolder() / "stderr2.txt");
    EXPECT_EQ(ui->ShowMessage(u"Done", 0, true), 1);
    EXPECT_EQ(err.Text(), "Done\n");
    EXPECT_EQ(parts->manager.GetResponseText(), u"Done");
    EXPECT_EQ(sent(), (std::vector<Texts>{{"17", "8", "0", "Done"}}));
}

TEST_F(PymControllerUITest, ANormalRunWritesNothingToStandardError) {
    frontend_test::StderrCapture err(suite::test::testFolder() / "stderr.txt");
    EXPECT_EQ(ui->ShowMessage(u"Installed", 0, true), 1);
    EXPECT_EQ(err.Text(), "");
    EXPECT_EQ(parts->manager.GetResponseText(), u"Installed");
}

TEST_F(PymControllerUITest, ProgressPercentagesAreSentOnlyWhenTheyChange) {
    ui->SetCurrentCommand(&command);
    ui->ShowProgress(u"Installing", u"files", 0);
    ui->SetProgressCount(20);
    ui->SetProgressPosition(1);
    ui->SetProgressPosition(1);
    ui->SetProgressPosition(2);
    ui->SetProgressStep(3, 0);
    ui->SetProgressStep(4, 7);
    EXPECT_EQ(sent(), (std::vector<Texts>{
                          {"17", "9", "5"}, {"17", "9", "10"}, {"17", "9", "15", "1"}, {"17", "9", "20", "7"}}));
    ui->HideProgress();
    ui->SetProgressStep(4, -1);  // the same percentage as before the hiding: sent again
    EXPECT_EQ(sent(), (std::vector<Texts>{{"17", "9", "100"}, {"17", "9", "20"}}));
    ui->ShowProgress(u"Again", u"", 0);
    ui->SetProgressPosition(4);
    EXPECT_EQ(sent(), (std::vector<Texts>{{"17", "9", "20"}}));
}

TEST_F(PymControllerUITest, ProgressWithoutAStepCountSendsNothing) {
    ui->SetCurrentCommand(&command);
    ui->SetProgressPosition(3);
    ui->SetProgressCount(0);
    ui->SetProgressStep(3, 1);
    EXPECT_TRUE(sent().empty());
}

TEST_F(PymControllerUITest, ValidationAnswers) {
    ui->SetCurrentCommand(&command);
    struct Case {
        const char* name;
        Texts answer;
        bool ok;
        size_t results;
        const char* error;
    };
    const char* bad = "CPymControllerUI::validation: Receive error arguments on responding validation message";
    const Case cases[] = {
        {"one signature", {"0", "sig", "1", "X.509", "Talvo"}, true, 4, nullptr},
        {"two signatures", {"0", "a", "1", "c", "p", "b", "0", "", ""}, true, 8, nullptr},
        {"two texts only", {"0", "a", "b"}, false, 0, bad},
        {"five texts", {"0", "a", "b", "c", "d", "e"}, false, 0, bad},
        {"refused", {"1", "a", "b", "c", "d"}, false, 0, "1"},
        {"no status", {}, false, 0, bad},
        {"status only", {"0"}, false, 0, bad},
    };
    for (const Case& c : cases) {
        answer(c.answer);
        markLog();
        CDorvStringVector results;
        EXPECT_EQ(ui->validation(list({u"C:\\pkg", u"1.0"}), results), c.ok) << c.name;
        EXPECT_EQ(results.size(), c.results) << c.name;
        if (c.error) {
            EXPECT_TRUE(logged("ERROR", c.error)) << c.name;
        }
        EXPECT_EQ(sent(), (std::vector<Texts>{{"17", "102", "C:\\pkg", "1.0"}})) << c.name;
    }
    answer({"0", "sig", "1", "X.509", "Talvo"});
    CDorvStringVector results = list({u"kept"});
    ASSERT_TRUE(ui->validation(list({u"x"}), results));
    EXPECT_EQ(results, list({u"kept", u"sig", u"1", u"X.509", u"Talvo"}));
}

TEST_F(PymControllerUITest, ConflictListsCarryAMarkerAfterEveryPair) {
    ui->SetCurrentCommand(&command);
    answer({"0"});
    EXPECT_TRUE(ui->ReportConflictExtensions(list({u"A", u"1.0", u"B", u"2.0"}), list({u"C", u"3.0"}), u"Mine", true));
    EXPECT_TRUE(ui->ReportConflictExtensions(list({u"A", u"1.0", u"B"}), list({}), u"Mine", false));
    EXPECT_EQ(sent(), (std::vector<Texts>{
                          {"17", "103", "Mine", "1", "A", "1.0", "1", "B", "2.0", "1", "C", "3.0", "0"},
                          {"17", "103", "Mine", "0", "A", "1.0", "1", "B"},
                      }));
}

TEST_F(PymControllerUITest, ShortAnswersGiveTheDefaults) {
    ui->SetCurrentCommand(&command);
    struct Case {
        Texts answer;
        bool supported;
        int primary;
    };
    for (const Case& c : {Case{{}, false, 3}, Case{{"0"}, true, 0}, Case{{"1"}, false, 1}, Case{{"6"}, false, 6}}) {
        answer(c.answer);
        EXPECT_EQ(ui->JudgeProductSupport(u"Host", u"Kti", u"1.0", u"2.0", true, false, 2), c.supported);
        EXPECT_EQ(ui->ShowFailedPrimaryProduct(u"Prim\u00e4r"), c.primary);
        ui->ShowRequiredProducts(list({u"P1", u"P2"}));
        EXPECT_EQ(sent(), (std::vector<Texts>{{"17", "5", "Host", "Kti", "1.0", "2.0", "1", "0", "2"},
                                              {"17", "3", "Prim\xC3\xA4r"},
                                              {"17", "4", "P1", "P2"}}));
    }
    answer({"0"});
    for (const auto& [mode, text] : {std::pair{1, "1"}, std::pair{0, "0"}, std::pair{5, "0"}}) {
        ui->JudgeProductSupport(u"H", u"K", u"", u"", false, true, mode);
        EXPECT_EQ(sent(), (std::vector<Texts>{{"17", "5", "H", "K", "", "", "0", "1", text}}));
    }
}

TEST_F(PymControllerUITest, FolderLicenceRestartAndDisabledExtensionQuestions) {
    ui->SetCurrentCommand(&command);
    std::u16string folder;
    answer({"0", "C:\\Tom &amp; Jerry &lt;1&gt;"});
    ASSERT_TRUE(ui->PromptFolder(u"Choose", u"C:\\Default", 3, folder));
    EXPECT_EQ(folder, u"C:\\Tom & Jerry <1>");
    answer({"2"});
    EXPECT_FALSE(ui->PromptFolder(u"Choose", u"C:\\Default", 3, folder));
    EXPECT_EQ(folder, u"C:\\Tom & Jerry <1>");
    EXPECT_EQ(sent(), (std::vector<Texts>{{"17", "6", "Choose", "C:\\Default"}, {"17", "6", "Choose", "C:\\Default"}}));

    struct Case {
        Texts answer;
        bool accepted;
        bool confirmed;
    };
    for (const Case& c : {Case{{"0"}, true, false}, Case{{"1"}, false, true}, Case{{}, false, true}}) {
        answer(c.answer);
        EXPECT_EQ(ui->ShowLicenseAgreement(u"Accept?", u"Terms", u"http://x", u"src", u"desc"), c.accepted);
        EXPECT_EQ(ui->ShowRestartNotice(true, u"Restart now", u"Host"), c.confirmed);
        EXPECT_EQ(sent(), (std::vector<Texts>{{"17", "7", "Accept?", "Terms", "http://x", "src", "desc"},
                                              {"17", "11", "0", "Restart now", "1", "Host"}}));
    }
    answer({"0"});
    EXPECT_TRUE(ui->ShowDisabledNeededExtensions(u"Host", u"Mine", list({u"E1", u"E2"})));
    EXPECT_EQ(sent(), (std::vector<Texts>{{"17", "104", "Host", "Mine", "E1", "E2"}}));
}

TEST_F(PymControllerUITest, InstallationFileAnswers) {
    ui->SetCurrentCommand(&command);
    struct Case {
        Texts answer;
        bool ok;
    };
    for (const Case& c : {Case{{"0", "new.ktz", "C:\\new.kti"}, true}, Case{{"0", "new.ktz"}, false},
                          Case{{"1", "new.ktz", "C:\\new.kti"}, false},
                          Case{{"0", "new.ktz", "C:\\new.kti", "x"}, false}, Case{{"0", "\xff", "C:\\a"}, false}}) {
        answer(c.answer);
        markLog();
        std::u16string name = u"old.ktz", path = u"C:\\old.kti";
        EXPECT_EQ(ui->CreateKti(u"C:\\ext", name, path), c.ok);
        EXPECT_EQ(name, c.ok ? u"new.ktz" : u"old.ktz");
        EXPECT_EQ(path, c.ok ? u"C:\\new.kti" : u"C:\\old.kti");
        EXPECT_EQ(logged("ERROR", "Receive error arguments on responding create kti message"), !c.ok);
        EXPECT_EQ(sent(), (std::vector<Texts>{{"17", "101", "C:\\ext", "old.ktz", "C:\\old.kti"}}));
    }
}

TEST_F(PymControllerUITest, TheExecutorMakesEachCommandCurrent) {
    // The program's start-up hands the controller to the manager; the executor then sets the
    // command it runs.
    parts->manager.SetUI(ui.get());
    PymFrontController::SetStartupParts(parts.get());
    // The command reports progress while it runs: under its own call's id, not the one the
    // main thread set last.
    struct Reporting : Running {
        CPymControllerUI* ui = nullptr;
        void execute() override {
            ui->SetProgressCount(4);
            ui->SetProgressPosition(1);
        }
    } reporting;
    reporting.ui = ui.get();
    reporting.SetRequestId("17");
    QueuedCommand queued{&reporting, "42", {}};
    CCommandExecutor runner;
    runner.OnRunCommand(queued);
    EXPECT_EQ(ui->GetCurrentCommand(), &reporting);
    EXPECT_EQ(sent(), (std::vector<Texts>{{"42", "9", "25"}}));
}

TEST(XmlEntities, DecodedOnePassPerReference) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    for (const Case& c : {Case{u"A &amp; B", u"A & B"}, Case{u"&lt;&gt;&quot;&apos;", u"<>\"'"},
                          Case{u"&amp;lt;", u"<"}, Case{u"&unknown; &amp", u"&unknown; &amp"}, Case{u"", u""}})
        EXPECT_EQ(DecodeXmlEntities(c.in), c.out);
}

}  // namespace
