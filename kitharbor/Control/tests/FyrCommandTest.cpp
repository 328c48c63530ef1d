// The command base: its replies and the readers of the content's answers.
#include "kitharbor/Control/tests/FrontEndFixture.h"

#include <algorithm>
#include <future>
#include <thread>

namespace {

using frontend_test::FrontEnd;

class Plain : public CFyrCommand {
public:
    const char* GetName() const override { return "externalTest"; }
    bool parseArguments() override { return AlwaysTrue(); }
    void execute() override {}
};

talvo::ValueArray values(const std::vector<std::string>& texts) {
    talvo::ValueArray array;
    for (const std::string& text : texts)
        array.AppendText(text);
    return array;
}

class FyrCommand : public FrontEnd {
protected:
    bool loggedError(const std::string& text) {
        const std::vector<std::string> lines = logLines("ERROR");
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
};

TEST_F(FyrCommand, ButtonAnswers) {
    struct Case {
        std::vector<std::string> answer;
        int button;
        bool error;
    };
    const Case cases[] = {
        {{"-1", "2"}, 2, false},     {{"-1", "6"}, 6, false},       {{"-1", "abc"}, 0, false},
        {{"-1", "12ab"}, 12, false}, {{"-1", "2", "x"}, 3, true},   {{"-1"}, 3, true},
    };
    for (const Case& c : cases) {
        Plain command;
        command.SetArguments(values(c.answer));
        markLog();
        EXPECT_EQ(command.GetButtonAnswer(), c.button) << c.answer.size();
        EXPECT_EQ(loggedError("Receive error arguments on responding OK/Cacel button"), c.error);
    }
}

TEST_F(FyrCommand, ConfirmationAnswers) {
    struct Case {
        std::vector<std::string> answer;
        bool confirmed;
        bool error;
    };
    const Case cases[] = {
        {{"-1", "0"}, true, false},
        {{"-1", "1"}, false, false},
        {{"-1", "00"}, false, false},
        {{"-1", "0", "x"}, false, true},
        {{"-1"}, false, true},
    };
    for (const Case& c : cases) {
        Plain command;
        command.SetArguments(values(c.answer));
        markLog();
        EXPECT_EQ(command.GetConfirmationAnswer(), c.confirmed);
        EXPECT_EQ(loggedError("Receive error arguments on responding Confirmation button"), c.error);
    }
}

TEST_F(FyrCommand, FolderAnswers) {
    struct Case {
        std::vector<std::string> answer;
        bool chosen;
        std::u16string folder;
        bool error;
    };
    const Case cases[] = {
        {{"-1", "0", "C:\\caf\xC3\xA9"}, true, u"C:\\caf\u00E9", false},
        {{"-1", "0"}, false, u"", true},           // accepted but no folder: malformed
        {{"-1", "1"}, false, u"", false},          // the user cancelled
        {{"-1", "1", "C:\\x"}, false, u"", false},
        {{"-1"}, false, u"", true},
        {{"-1", "0", "a", "b"}, false, u"", true},
    };
    for (const Case& c : cases) {
        Plain command;
        command.SetArguments(values(c.answer));
        markLog();
        std::u16string folder;
        EXPECT_EQ(command.GetFolderAnswer(folder), c.chosen) << c.answer.size();
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(loggedError("Receive error arguments on responding PromptFolder message"), c.error);
    }
    // A folder that is no valid UTF-8 is no choice either.
    Plain command;
    command.SetArguments(values({"-1", "0", "C:\\\x80"}));
    std::u16string folder;
    EXPECT_FALSE(command.GetFolderAnswer(folder));
}

TEST_F(FyrCommand, Replies) {
    Plain command;
    command.SetRequestId("41");
    command.SendResult(true);
    command.SendResult(false);
    command.ReplyResult(false);
    command.SendPrompt("Replace <x>?", 4);
    const std::vector<ContentCall> sent = TakeContentCalls();
    ASSERT_EQ(sent.size(), 4u);
    for (const ContentCall& call : sent)
        EXPECT_EQ(call.name, "fyrCallBack");
    EXPECT_EQ(sent[0].values, (std::vector<std::string>{"41", "0"}));
    EXPECT_EQ(sent[1].values, (std::vector<std::string>{"41", "1"}));
    EXPECT_EQ(sent[2].values, (std::vector<std::string>{"41", "2"}));
    EXPECT_EQ(sent[3].values, (std::vector<std::string>{"41", "8", "4", "Replace <x>?"}));
}

}  // namespace

namespace {

// The table holds one object per call name: while the executor runs one call, the main thread
// sets and checks the next call of the same name. The running call keeps its own id and values;
// an answer of the content for the running call reaches it.
TEST_F(FyrCommand, TheRunningCallKeepsItsValuesWhileTheNextIsParsed) {
    Plain command;
    std::promise<void> began, parsed, read, answered;
    std::string idSeen, valueSeen, answerSeen;
    std::thread executor([&] {
        command.BeginExecution("1", values({"1", "first"}));
        began.set_value();
        parsed.get_future().wait();
        idSeen = command.GetRequestId();
        valueSeen = command.ArgumentText(1);
        read.set_value();
        answered.get_future().wait();
        answerSeen = command.ArgumentText(1);
        command.EndExecution();
    });
    began.get_future().wait();
    command.SetRequestId("2");
    command.SetArguments(values({"2", "second"}));
    EXPECT_EQ(command.ArgumentText(1), "second") << "the main thread sees the call it parses";
    parsed.set_value();
    read.get_future().wait();
    command.SetAnswer(values({"-5", "6"}));
    answered.set_value();
    executor.join();
    EXPECT_EQ(idSeen, "1");
    EXPECT_EQ(valueSeen, "first");
    EXPECT_EQ(answerSeen, "6");
    EXPECT_EQ(command.GetRequestId(), "2") << "the parsed call is untouched by the run";
    EXPECT_EQ(command.ArgumentText(1), "second");
}

}  // namespace
