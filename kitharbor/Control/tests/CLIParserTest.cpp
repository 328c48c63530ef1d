// The command-line parsers, the command-line hand-over command, the error texts of a silent run
// and the exit code.
#include "kitharbor/Control/CommandTable.h"
#include "kitharbor/Control/FrameworkCommands.h"
#include "kitharbor/Control/tests/FrontEndFixture.h"
#include "kitharbor/tests/AllocationFailure.h"

#include <unistd.h>


namespace {

using frontend_test::FrontEnd;
using frontend_test::StderrCapture;
namespace fs = std::filesystem;

class CommandLine : public FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        char buffer[4096];
        ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
        m_saved = buffer;
        fs::create_directories(zrfc_test::folder() / "caller dir");
        ASSERT_EQ(::chdir((zrfc_test::folder() / "caller dir").c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(::chdir(m_saved.c_str()), 0);
        FrontEnd::TearDown();
    }
    std::u16string callerFolder() const {
        const std::string text = (zrfc_test::folder() / "caller dir").string();
        return std::u16string(text.begin(), text.end());
    }
    std::vector<ContentCall> handedOver() {
        std::vector<ContentCall> found;
        for (const ContentCall& call : TakeContentCalls())
            if (call.name == "fyrHandleCommandLine")
                found.push_back(call);
        return found;
    }

private:
    std::string m_saved;
};

TEST_F(CommandLine, TheStartupLineCarriesTheCallersFolder) {
    CStartupCLIParser::GetInstance()->Set(u"-x", false);
    std::u16string line;
    CStartupCLIParser::GetInstance()->GetCommandLine(line);
    EXPECT_EQ(line, u"-x -CurrDir=\"" + callerFolder() + u"\"");

    CStartupCLIParser::GetInstance()->Run();
    CStartupCLIParser::GetInstance()->Run();  // kept: a second run sends it again
    const std::vector<ContentCall> sent = handedOver();
    ASSERT_EQ(sent.size(), 2u);
    const std::string narrow(line.begin(), line.end());
    EXPECT_EQ(sent[0].values, (std::vector<std::string>{"-1", narrow, "1", "0"}));
    EXPECT_EQ(sent[1].values, (std::vector<std::string>{"-2", narrow, "1", "0"}));
}

// Memory that runs out while the start-up line is made (every allocation of it failing in turn)
// throws std::bad_alloc and leaves the line held before; it is never a line without its command.
// (Before, a failure in reading the current folder's name was taken for a name that is not UTF-8:
// the line stayed empty, and the start waited for ever for a command that never came.)
TEST_F(CommandLine, AStartupLineShortOfMemoryIsMadeWholeOrThrows) {
    CStartupCLIParser* parser = CStartupCLIParser::GetInstance();
    parser->Set(u"-before", false);
    std::u16string before, line;
    parser->GetCommandLine(before);
    EachAllocationFailingInTurn([] {}, [&] { parser->Set(u"-x", false); },
                                [&](bool threw) {
                                    parser->GetCommandLine(line);
                                    EXPECT_EQ(line, threw ? before : u"-x -CurrDir=\"" + callerFolder() + u"\"");
                                    parser->Set(u"-before", false);
                                });
}

// Lines handed over before the content is ready wait in order; each is sent once, when the line
// before it has ended.
TEST_F(CommandLine, RuntimeLinesWaitInOrderAndEachIsSentOnce) {
    CRuntimeCLIParser::GetInstance()->Set(u"-install \"a.ktz\" -CurrDir=\"/w\"", false);
    CRuntimeCLIParser::GetInstance()->Set(u"-remove \"b\" -CurrDir=\"/w\"", false);
    EXPECT_FALSE(RequestIdManager::GetInstance()->IsReady());

    // The content can take command lines: no start-up line, the interface enabled, ready, and
    // the first line that waited sent with third value "0".
    CommandTable::GetInstance()->Find("fyrCommandLineRequestReady")->execute();
    EXPECT_TRUE(RequestIdManager::GetInstance()->IsReady());
    const std::vector<ContentCall> sent = TakeContentCalls();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "fyrEnableUI");
    EXPECT_EQ(sent[0].values, (std::vector<std::string>{"-1"}));
    EXPECT_EQ(sent[1].name, "fyrHandleCommandLine");
    EXPECT_EQ(sent[1].values, (std::vector<std::string>{"-2", "-install \"a.ktz\" -CurrDir=\"/w\"", "0", "0"}));

    CRuntimeCLIParser::GetInstance()->Run();
    EXPECT_TRUE(handedOver().empty()) << "the first line is in progress";
    EXPECT_TRUE(CRuntimeCLIParser::GetInstance()->FinishLine());
    const std::vector<ContentCall> next = handedOver();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].values[1], "-remove \"b\" -CurrDir=\"/w\"");
    EXPECT_FALSE(CRuntimeCLIParser::GetInstance()->FinishLine());
    CRuntimeCLIParser::GetInstance()->Run();
    EXPECT_TRUE(handedOver().empty()) << "each line is sent once";
}

// A line handed over while the program's own line is carried out waits until that one ends.
TEST_F(CommandLine, ARuntimeLineWaitsBehindTheStartupLine) {
    CStartupCLIParser::GetInstance()->Set(u"-install", false);
    CommandTable::GetInstance()->Find("fyrCommandLineRequestReady")->execute();
    EXPECT_EQ(handedOver().size(), 1u);
    CRuntimeCLIParser::GetInstance()->Set(u"-remove -CurrDir=\"/w\"", false);
    CRuntimeCLIParser::GetInstance()->Run();
    EXPECT_TRUE(handedOver().empty());
    EXPECT_TRUE(CRuntimeCLIParser::GetInstance()->FinishLine());
    const std::vector<ContentCall> sent = handedOver();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].values[1], "-remove -CurrDir=\"/w\"");
    EXPECT_EQ(sent[0].values[2], "0");
}

TEST_F(CommandLine, WithoutACommandLineNothingIsHandedOver) {
    CommandTable::GetInstance()->Find("fyrCommandLineRequestReady")->execute();
    const std::vector<ContentCall> sent = TakeContentCalls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "fyrEnableUI");
    EXPECT_FALSE(g_suppressUI.load());
    EXPECT_EQ(g_exitCode.load(), 0);
}

TEST_F(CommandLine, TheStartupLineGoesFirstThenTheInterfaceIsEnabled) {
    CStartupCLIParser::GetInstance()->Set(u"-silent", false);
    CommandTable::GetInstance()->Find("fyrCommandLineRequestReady")->execute();
    const std::vector<ContentCall> sent = TakeContentCalls();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "fyrHandleCommandLine");
    EXPECT_EQ(sent[0].values[2], "1");
    EXPECT_EQ(sent[1].name, "fyrEnableUI");
}

// The content's error texts: the apostrophe entity becomes an apostrophe, and the answer is
// [id, "0"] either way. The closing report of a failed action (third value "1") goes to the
// standard error stream only in a silent run; any other report is the content's refusal of the
// command line, written silent or not, and the run then keeps the content's code.
TEST_F(CommandLine, ErrorTextsOfTheContent) {
    PymFrontController::SetStartupParts(parts.get());
    CFyrCommand* command = CommandTable::GetInstance()->Find("externalUpdateFyrErrorMessageToCLI");
    ASSERT_NE(command, nullptr);
    for (const bool closing : {true, false})
        for (const bool silent : {true, false}) {
            SCOPED_TRACE(std::string(silent ? "silent" : "normal") + (closing ? ", closing report" : ", refusal"));
            BeginCliLine();
            g_suppressUI = silent;
            g_exitCode = 0;
            parts->manager.SetResponseText(u"");
            command->SetRequestId("17");
            talvo::ValueArray values;
            values.AppendText("17");
            values.AppendText("It&apos;s not &apos;valid&apos;: caf\xC3\xA9");
            if (closing)
                values.AppendText("1");
            command->SetArguments(values);
            ASSERT_TRUE(command->parseArguments());
            StderrCapture capture(zrfc_test::folder() / "stderr.txt");
            command->execute();
            const std::string written = capture.Text();
            EXPECT_EQ(written, silent || !closing ? "It's not 'valid': caf\xC3\xA9\n" : "");
            EXPECT_EQ(parts->manager.GetResponseText(), u"It's not 'valid': caf\u00E9");
            const std::vector<ContentCall> sent = TakeContentCalls();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].name, "fyrCallBack");
            EXPECT_EQ(sent[0].values, (std::vector<std::string>{"17", "0"}));
            EXPECT_EQ(SettleExitCode(9), silent || !closing ? 9 : 0);
        }
    BeginCliLine();
    g_suppressUI = false;
    g_exitCode = 0;
}

// The content's closing report of a failed action (third value "1") is written only when nothing
// was written for the command line before it: a failure gives one line, with its cause when the
// installer gave one. A new command line starts afresh.
TEST_F(CommandLine, TheClosingReportIsLeftOutAfterTheInstallersCause) {
    PymFrontController::SetStartupParts(parts.get());
    g_suppressUI = true;
    CFyrCommand* command = CommandTable::GetInstance()->Find("externalUpdateFyrErrorMessageToCLI");
    ASSERT_NE(command, nullptr);
    auto report = [&](const char* text, bool closing) {
        talvo::ValueArray values;
        values.AppendText("5");
        values.AppendText(text);
        if (closing)
            values.AppendText("1");
        command->SetRequestId("5");
        command->SetArguments(values);
        EXPECT_TRUE(command->parseArguments());
        StderrCapture capture(zrfc_test::folder() / "stderr.txt");
        command->execute();
        TakeContentCalls();
        return capture.Text();
    };
    RequestIdManager::GetInstance()->SetReady();
    CStartupCLIParser::GetInstance()->Set(u"-install", false);
    CStartupCLIParser::GetInstance()->Run();
    EXPECT_EQ(report("Failed.", true), "Failed.\n") << "no cause written: the closing report is the line";
    CStartupCLIParser::GetInstance()->Run();
    EXPECT_EQ(report("The cause.", false), "The cause.\n");
    EXPECT_EQ(report("Failed.", true), "") << "the cause was written";
    EXPECT_EQ(report("Another report.", false), "Another report.\n") << "other reports are always written";
    CRuntimeCLIParser::GetInstance()->Set(u"-remove", false);
    EXPECT_TRUE(CRuntimeCLIParser::GetInstance()->FinishLine());
    EXPECT_EQ(report("Failed.", true), "Failed.\n") << "a new line starts afresh";
    g_suppressUI = false;
}

// A call without its text reads fewer values than the command needs: no reply. A text that is no
// valid UTF-8 is logged; the command answers and writes nothing.
TEST_F(CommandLine, ErrorCallsWithoutAUsableText) {
    g_suppressUI = true;
    CFyrCommand* command = CommandTable::GetInstance()->Find("externalUpdateFyrErrorMessageToCLI");
    talvo::ValueArray values;
    values.AppendText("3");
    command->SetRequestId("3");
    command->SetArguments(values);
    markLog();
    EXPECT_FALSE(command->parseArguments());
    EXPECT_EQ(logLines("ERROR").size(), 1u);

    values.AppendText("bad \x80 text");
    command->SetArguments(values);
    markLog();
    EXPECT_TRUE(command->parseArguments());
    EXPECT_EQ(logLines("ERROR").size(), 1u);
    StderrCapture capture(zrfc_test::folder() / "stderr.txt");
    command->execute();
    EXPECT_EQ(capture.Text(), "");
    const std::vector<ContentCall> sent = TakeContentCalls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].values, (std::vector<std::string>{"3", "0"}));
}

// Only a silent run keeps a code, and a run whose command line the content refused.
TEST(ExitCode, OnlyASilentRunKeepsACode) {
    struct Case {
        bool silent;
        bool refused;
        int32_t before;
        int32_t given;
        int32_t result;
    };
    const Case cases[] = {
        {false, false, 0, 5, 0}, {false, false, 3, 5, 0}, {true, false, 0, 5, 5}, {true, false, 3, 5, 3},
        {true, false, 0, 0, 0},  {false, true, 0, 9, 9},  {true, true, 0, 9, 9},
    };
    for (const Case& c : cases) {
        BeginCliLine();
        if (c.refused)
            RefuseCliLine();
        g_suppressUI = c.silent;
        g_exitCode = c.before;
        EXPECT_EQ(SettleExitCode(c.given), c.result);
        EXPECT_EQ(g_exitCode.load(), c.result);
    }
    BeginCliLine();
    g_suppressUI = false;
    g_exitCode = 0;
}

}  // namespace
