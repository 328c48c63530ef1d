// The front controller: escaping, incoming calls, outgoing calls, request ids and answers.
#include "kitharbor/Control/CommandTable.h"
#include "kitharbor/Control/tests/FrontEndFixture.h"
#include "kitharbor/zrfc/SafeFolders.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <new>
#include <thread>

namespace {

using frontend_test::FrontEnd;

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// ---- escaping ----

struct Escape {
    std::string plain;
    std::string escaped;
};

TEST(Escaping, EncodeAndDecodeAreInverse) {
    const Escape cases[] = {
        {"", ""},
        {"plain text 123", "plain text 123"},
        {"<x>", "#Ex#F"},
        {"#&'\"<>", "#A#B#C#D#E#F"},
        {"a&b", "a#Bb"},
        {"caf\xC3\xA9#", "caf\xC3\xA9#A"},  // bytes of 0x80 and above pass as they are
        {"ABCDEF", "ABCDEF"},                // the letters themselves need no escape
    };
    PymFrontController* controller = PymFrontController::GetInstance();
    for (const Escape& c : cases) {
        EXPECT_EQ(controller->Encode(c.plain), c.escaped) << c.plain;
        EXPECT_EQ(controller->Decode(c.escaped), c.plain) << c.escaped;
    }
}

TEST(Escaping, DecodingOfLooseMarks) {
    const Escape cases[] = {
        {"#", "##"},              // two marks give one
        {"x", "#x"},              // a mark before another character gives that character
        {"abc", "abc#"},          // a mark at the end disappears
        {"\xC3\xA9#", "\xC3#\xA9" "A"},  // a byte of 0x80 or above leaves a pending mark pending
        {"&&", "#B#B"},
    };
    for (const Escape& c : cases)
        EXPECT_EQ(PymFrontController::GetInstance()->Decode(c.escaped), c.plain) << c.escaped;
    char target[8];
    PymFrontController::GetInstance()->DecodeText("#E#F", target);
    EXPECT_STREQ(target, "<>");
    PymFrontController::GetInstance()->EncodeText("<>", target);
    EXPECT_STREQ(target, "#E#F");
}

// ---- outgoing calls ----

// A stage that keeps the records as they were posted (escaped).
class RawStage : public StageWindowTarget {
public:
    bool PostCallContent(PymRequest* request) override {
        records.emplace_back(request);
        return true;
    }
    std::vector<std::unique_ptr<PymRequest>> records;
};

class FrontController : public FrontEnd {};

// 127 bytes that each double fill the 256-byte buffer on the stack exactly; 128 need the heap.
// Either way the value reaches the content whole.
TEST_F(FrontController, OutgoingValuesAroundTheLocalBuffer) {
    RawStage stage;
    CCommandExec_Impl executor(&stage);
    CCommandExec_Impl::SetInstance(&executor);
    for (const size_t length : {size_t(127), size_t(128), size_t(300)}) {
        talvo::ValueArray values;
        values.AppendText(std::string(length, '<'));
        values.AppendValue("int_t:version_1:talvo", "7");  // no text: left out
        values.AppendText("tail");
        PymFrontController::GetInstance()->CallContent("fyrTest", values);
        ASSERT_FALSE(stage.records.empty());
        const PymRequest& sent = *stage.records.back();
        EXPECT_EQ(sent.name, "fyrTest");
        ASSERT_EQ(sent.arguments.Count(), 2u);
        std::string expected;
        for (size_t i = 0; i < length; ++i)
            expected += "#E";
        EXPECT_EQ(sent.arguments.Text(0), expected) << length;
        EXPECT_EQ(sent.arguments.Text(1), "tail");
        EXPECT_FALSE(sent.quiet);
    }
    CCommandExec_Impl::SetInstance(nullptr);
    EXPECT_TRUE(contains(logLines("DEBUG"), "Not Correct type:int_t:version_1:talvo"));
}

TEST_F(FrontController, QuietCallsLeaveNoLogLine) {
    talvo::ValueArray values;
    values.AppendText("-1");
    values.AppendText("secret-path");
    markLog();
    PymFrontController::GetInstance()->CallContentQuietly("fyrPassDBPath", values);
    const std::vector<ContentCall> sent = TakeContentCalls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].quiet);
    EXPECT_EQ(sent[0].values, (std::vector<std::string>{"-1", "secret-path"}));
    EXPECT_EQ(logText().find("secret-path"), std::string::npos);
}

TEST_F(FrontController, CallsBeforeTheContentIsReadyAreDropped) {
    CCommandExec_Impl::SetInstance(nullptr);
    talvo::ValueArray values;
    values.AppendText("-1");
    PymFrontController::GetInstance()->CallContent("fyrNeedSync", values);  // must not crash
    ResetContentCalls();
    EXPECT_TRUE(TakeContentCalls().empty());
}

// ---- request ids ----

TEST_F(FrontController, RequestIdsCountDownFromMinusOne) {
    std::string id;
    RequestIdManager::GetInstance()->NewRequestId(id);
    EXPECT_EQ(id, "-1");
    RequestIdManager::GetInstance()->NewRequestId(id);
    RequestIdManager::GetInstance()->NewRequestId(id);
    EXPECT_EQ(id, "-3");
}

// ---- incoming calls ----

PymRequest incoming(const std::string& name, const std::vector<std::string>& escapedValues) {
    PymRequest request;
    request.name = name;
    for (const std::string& value : escapedValues)
        request.arguments.AppendText(value);
    return request;
}

TEST_F(FrontController, IncomingValuesReachTheCommandUnescaped) {
    PymRequest request = incoming("externalUpdateFyrErrorMessageToCLI", {"12", "a#Bb", std::string(300, '#')});
    PymFrontController::GetInstance()->HandleContentCall(request);
    CFyrCommand* command = CommandTable::GetInstance()->Find("externalUpdateFyrErrorMessageToCLI");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->GetRequestId(), "12");
    ASSERT_EQ(command->ArgumentCount(), 3u);
    EXPECT_EQ(command->ArgumentText(0), "12");
    EXPECT_EQ(command->ArgumentText(1), "a&b");
    EXPECT_EQ(command->ArgumentText(2), std::string(150, '#')) << "300 bytes decoded through the heap buffer";
}

TEST_F(FrontController, ACallWithoutTextValuesIsDropped) {
    PymRequest request;
    request.name = "externalUpdateFyrErrorMessageToCLI";
    request.arguments.AppendValue("bool_t:version_1:talvo", "1");
    request.arguments.AppendValue("int_t:version_1:talvo", "3");
    markLog();
    PymFrontController::GetInstance()->HandleContentCall(request);
    const std::vector<std::string> debug = logLines("DEBUG");
    EXPECT_TRUE(contains(debug, "Not Correct type:bool_t:version_1:talvo"));
    EXPECT_TRUE(contains(debug, "Not Correct type:int_t:version_1:talvo"));
    EXPECT_TRUE(contains(logLines("ERROR"), "The size of arguments from Fyr is zero, it is invalid"));
}

TEST_F(FrontController, CommandNamesMatchExactly) {
    EXPECT_NE(CommandTable::GetInstance()->Find("fyrCommandLineRequestReady"), nullptr);
    EXPECT_EQ(CommandTable::GetInstance()->Find("FyrCommandLineRequestReady"), nullptr);
    EXPECT_EQ(CommandTable::GetInstance()->Find("fyrCommandLineRequestReady "), nullptr);
    // A name that differs only in case is an answer, and nobody waits for it.
    PymRequest request = incoming("FyrCommandLineRequestReady", {"-9", "0"});
    markLog();
    PymFrontController::GetInstance()->HandleContentCall(request);
    const std::vector<std::string> debug = logLines("DEBUG");
    EXPECT_TRUE(contains(debug, "RequestId is-9. It is a request used to unlock OK/Cancel"));
    EXPECT_TRUE(contains(debug, "Can not find requestId -9"));
}

// A command of the tests that only waits for answers.
class Waiting : public CFyrCommand {
public:
    const char* GetName() const override { return "fyrAsk"; }
    bool parseArguments() override { return true; }
    void execute() override {}
};

TEST_F(FrontController, AnAnswerWakesTheCommandWaitingUnderItsId) {
    Waiting command;
    command.SetRequestId("-7");
    std::thread executorThread([&] { RequestIdManager::GetInstance()->WaitForAnswer(&command); });
    while (!RequestIdManager::GetInstance()->IsPending("-7"))
        std::this_thread::yield();
    PymRequest answer = incoming("externalCallBack", {"-7", "0", "C:#D\\x"});
    PymFrontController::GetInstance()->HandleContentCall(answer);
    executorThread.join();
    ASSERT_EQ(command.ArgumentCount(), 3u);
    EXPECT_EQ(command.ArgumentText(0), "-7");
    EXPECT_EQ(command.ArgumentText(1), "0");
    EXPECT_EQ(command.ArgumentText(2), "C:\"\\x");
    EXPECT_FALSE(RequestIdManager::GetInstance()->IsPending("-7"));
}

// An answer of the content that cannot be read for want of memory (a value of 64 MiB in a process
// left 32 MiB more to take, a child process of its own) ends the wait of the command that expects
// it: in std::bad_alloc, the memory noted as its cause, instead of never (the command then says
// that the installer ran out of memory).
TEST_F(FrontController, AnAnswerLostForWantOfMemoryEndsTheWaitWithThatCause) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Waiting command;
        command.SetRequestId("-8");
        int ended = 3;  // 0: bad_alloc, noted; 1: bad_alloc, not noted; 2: an answer; 3: nothing
        std::thread executorThread([&] {
            try {
                RequestIdManager::GetInstance()->WaitForAnswer(&command);
                ended = 2;
            } catch (const std::bad_alloc&) {
                ended = kitharbor::safe::AllocationFailed() ? 0 : 1;
            }
        });
        while (!RequestIdManager::GetInstance()->IsPending("-8"))
            std::this_thread::yield();
        PymRequest answer = incoming("externalCallBack", {"-8", std::string(64 << 20, 'x')});
        size_t size = 0;
        {
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmSize:", 0) == 0)
                    size = std::stoul(line.substr(7)) * 1024;
        }
        const rlimit limit{size + (32 << 20), size + (32 << 20)};
        ::setrlimit(RLIMIT_AS, &limit);
        PymFrontController::GetInstance()->HandleContentCall(answer);
        executorThread.join();
        ::_exit(ended);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the memory not noted, 2: an answer came, 3: the wait did not end";
}

TEST_F(FrontController, ADuplicateIdReturnsAtOnceWithTheArgumentsUnchanged) {
    Waiting first, second;
    first.SetRequestId("-5");
    second.SetRequestId("-5");
    talvo::ValueArray before;
    before.AppendText("earlier");
    second.SetArguments(before);
    talvo::ValueArray values;
    values.AppendText("-5");
    std::thread firstThread([&] { RequestIdManager::GetInstance()->CallAndWait(&first, values); });
    while (!RequestIdManager::GetInstance()->IsPending("-5"))
        std::this_thread::yield();
    markLog();
    RequestIdManager::GetInstance()->CallAndWait(&second, values);  // returns without waiting
    EXPECT_EQ(second.ArgumentText(0), "earlier");
    EXPECT_TRUE(contains(logLines("ERROR"), "Duplicate request Id existing, id is -5"));
    PymRequest answer = incoming("externalCallBack", {"-5", "6"});
    PymFrontController::GetInstance()->HandleContentCall(answer);
    firstThread.join();
    EXPECT_EQ(first.ArgumentText(1), "6");
    // Both calls went out (the call is posted before the duplicate is found).
    const std::vector<ContentCall> sent = TakeContentCalls();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "fyrAsk");
}

}  // namespace
