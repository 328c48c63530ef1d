// The command executor thread with the front controller's start-up, driven by a scripted
// content on a main thread of its own.
#include "kitharbor/Control/CommandTable.h"
#include "kitharbor/Control/FrameworkCommands.h"
#include "kitharbor/Control/MurmelMgr.h"
#include "kitharbor/Control/tests/FrontEndFixture.h"
#include "kitharbor/zrfc/DorvOS.h"

#include <algorithm>
#include <future>
#include <mutex>

namespace {

using frontend_test::FrontEnd;
using frontend_test::StderrCapture;
namespace fs = std::filesystem;

// Compares whole elements: a log line that only includes the text among other words does not
// count.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Runs the real executor thread, so the test, the executor and the content's main thread work at
// the same time. Tests therefore have to wait for a call, a future or a recorded event before they
// check a result.
class Executor : public FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        // The default resource library has to be there before a start: without any resource
        // library the start-up fails and no command runs.
        shipResources("libkhbres.so");
    }
    // Queues `command` as the front controller does after parseArguments.
    void post(CFyrCommand* command, const std::string& id, const std::vector<std::string>& values) {
        talvo::ValueArray array;
        for (const std::string& value : values)
            array.AppendText(value);
        // The id and the values go on the command before it is queued, since the executor may take
        // it as soon as PostCommand has it.
        command->SetRequestId(id);
        command->SetArguments(array);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(executor->PostCommand(command));
    }
    // A command of the test that outlives the executor's thread: the executor still ends the
    // call on the command after its execute returned, when the test may already be done.
    template <class Command, class... Args>
    Command& keep(Args&&... args) {
        // The command lives on the heap, so the reference handed back stays valid when the vector
        // grows and moves its pointers.
        auto command = std::make_unique<Command>(std::forward<Args>(args)...);
        Command& kept = *command;
        commands.push_back(std::move(command));
        return kept;
    }
    // Owns the commands until the fixture object itself is destroyed, which gtest does after
    // TearDown. The executor gets plain pointers.
    std::vector<std::unique_ptr<CFyrCommand>> commands;
};

TEST_F(Executor, StartUpAsksForTheLocalesAndTellsTheContentItIsReady) {
    startProgram("en_US,de_DE");
    // fyrNotifyReady closes the start-up, so once it is seen the earlier calls are recorded and
    // can be checked by position.
    const ContentCall ready = content.WaitFor("fyrNotifyReady");
    EXPECT_EQ(CDorvOS::SupportedLocales(), (std::vector<std::string>{"en_US", "de_DE"}));
    const std::vector<ContentCall> calls = content.Calls();
    // Ends the test here if calls are missing, since the lines below index into the list.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].name, "fyrGetLocaleList");
    EXPECT_EQ(calls[0].values, (std::vector<std::string>{"-1"}));
    EXPECT_EQ(calls[1].name, "fyrSetLocale");
    ASSERT_EQ(calls[1].values.size(), 2u);
    // Value 0 is the request id and value 1 the locale. With no command line to ask for another
    // one, the interface language is sent.
    EXPECT_EQ(calls[1].values[1], CDorvOS::GetUILanguage());
    EXPECT_EQ(ready.values.size(), 1u);
    EXPECT_FALSE(g_suppressUI.load()) << "no command line: no silent question";
    EXPECT_TRUE(callsOf("fyrParseSuppress").empty());
    EXPECT_TRUE(callsOf("fyrParseLocale").empty());
    EXPECT_EQ(parts->manager.GetUI(), nullptr);
    EXPECT_FALSE(parts->manager.IsUISuppressed());
    EXPECT_EQ(parts->usageLocale, calls[1].values[1]);
    EXPECT_TRUE(contains(logLines("DEBUG"), "Pym Controller initialized succeed"));
}

// The first value of the answer is a status. With "1" the fr_FR behind it is not taken over, and
// the start-up still goes on to fyrNotifyReady.
TEST_F(Executor, ARefusedLocaleListLeavesTheListAsItWas) {
    content.AnswerWith("fyrGetLocaleList", {"1", "fr_FR"});
    answered = true;
    startProgram();
    content.WaitFor("fyrNotifyReady");
    EXPECT_TRUE(CDorvOS::SupportedLocales().empty());
}

// A silent start: the content answers the silent question with "0" and asks for German, which it
// supports; the German resources are there.
TEST_F(Executor, ASilentStartWithARequestedLocale) {
    shipResources("libkhbres-de_DE.so");
    CStartupCLIParser::GetInstance()->Set(u"-install x.ktz -locale=de_DE", false);
    std::u16string line;
    // The parser adds the caller's folder to the line, so the expected value is read back from it
    // instead of repeating the text given to Set.
    CStartupCLIParser::GetInstance()->GetCommandLine(line);
    content.AnswerWith("fyrParseSuppress", {"0"});
    content.AnswerWith("fyrParseLocale", {"0", "de_DE"});
    startProgram("en_US,de_DE");
    content.WaitFor("fyrNotifyReady");
    EXPECT_TRUE(g_suppressUI.load());
    EXPECT_TRUE(parts->manager.IsUISuppressed()) << "the core shows a silent run nothing";
    // Usage logging opens no session in a silent run.
    MurmelMgr::GetInstance().Initialize();
    EXPECT_FALSE(MurmelMgr::GetInstance().IsInitialized());
    EXPECT_TRUE(contains(logLines("DEBUG"), "Initialize: in suppress mode, just return!"));
    // GetInstance hands out one shared object, so the flag is put back before anything else uses
    // it.
    MurmelMgr::GetInstance().SetSuppressUI(false);
    EXPECT_EQ(g_commandLineLocale, "de_DE");
    EXPECT_EQ(CStartupCLIParser::GetInstance()->GetLocale(), u"de_DE");
    const auto suppress = callsOf("fyrParseSuppress");
    ASSERT_EQ(suppress.size(), 1u);
    const std::string narrow(line.begin(), line.end());
    // Id -1 shows that the silent question is the first request of the start-up, ahead of the
    // locale list (-2) and the locale question (-3).
    EXPECT_EQ(suppress[0], (std::vector<std::string>{"-1", narrow, "1", "0"}));
    ASSERT_EQ(callsOf("fyrParseLocale").size(), 1u);
    EXPECT_EQ(callsOf("fyrParseLocale")[0][0], "-3") << "the locale list took -2";
    ASSERT_EQ(callsOf("fyrSetLocale").size(), 1u);
    EXPECT_EQ(callsOf("fyrSetLocale")[0][1], "de_DE");
    EXPECT_TRUE(logLines("FATAL").empty());
}

// Each case starts the program anew with a start-up line and scripted answers. None of them yields
// a usable locale, yet the start-up has to finish each time.
TEST_F(Executor, AnUnsupportedOrBrokenAnswerKeepsTheInterfaceLanguage) {
    struct Case {
        std::vector<std::string> suppress, locale;
        const char* error;
    };
    // An empty list makes the content reply with the request id alone. The third case has one
    // value too many: status and locale are expected, and "x" makes three.
    const Case cases[] = {
        {{"1"}, {"0", "fr_FR"}, nullptr},                          // fr_FR is not supported
        {{}, {}, "Fyr send error response for suppress arguments"},  // answers without a status
        {{"0"}, {"0", "de_DE", "x"}, "Fyr's Locale arguments size not correct"},
    };
    for (const Case& c : cases) {
        // The running program is stopped before the state it uses is cleared and new answers are
        // set.
        stopProgram();
        forgetFrontEnd();
        markLog();
        CStartupCLIParser::GetInstance()->Set(u"-x", false);
        content.AnswerWith("fyrParseSuppress", c.suppress);
        content.AnswerWith("fyrParseLocale", c.locale);
        startProgram("en_US,de_DE");
        content.WaitFor("fyrNotifyReady", callsOf("fyrNotifyReady").size() + 1);
        // Only a status "0" makes the run silent. The empty check comes first because the second
        // case has no element 0 to read.
        EXPECT_EQ(g_suppressUI.load(), !c.suppress.empty() && c.suppress[0] == "0");
        EXPECT_EQ(parts->manager.IsUISuppressed(), g_suppressUI.load());
        EXPECT_EQ(g_commandLineLocale, "");
        EXPECT_EQ(callsOf("fyrSetLocale").back()[1], CDorvOS::GetUILanguage());
        if (c.error) {
            EXPECT_TRUE(contains(logLines("ERROR"), c.error)) << c.error;
        }
    }
}

TEST_F(Executor, TheDefaultResourcesServeAMissingLocale) {
    startProgram();
    content.WaitFor("fyrNotifyReady");
    // Only the default library was shipped, so the one for the interface language is missing. That
    // is logged as FATAL but does not end the start-up.
    EXPECT_EQ(logLines("FATAL"),
              (std::vector<std::string>{"Khb can not find the locale resource dll, load the default dll."}));
    // A text that can be loaded shows that the default library is really in use, not just named in
    // the log.
    EXPECT_FALSE(LoadResourceText(4206).empty());
}

// Without any resource library the start-up fails: the content never hears "fyrNotifyReady" and
// commands queued afterwards never run.
TEST_F(Executor, AFailedStartUpRunsNoCommand) {
    // Takes away the library that SetUp shipped, which leaves no resources at all.
    fs::remove(onC("app/libkhbres.so"));
    class Marker : public CFyrCommand {
    public:
        const char* GetName() const override { return "externalMarker"; }
        bool parseArguments() override { return true; }
        void execute() override { ran = true; }
        // Atomic because execute would set it on the executor's thread while the test reads it on
        // its own.
        std::atomic<bool> ran{false};
    } marker;
    startProgram();
    // Posting succeeds only while the thread may still run commands; it ends after the failure.
    for (;;) {
        marker.SetRequestId("1");
        if (!executor->PostCommand(&marker))
            break;
        std::this_thread::yield();
    }
    // Lets the main thread finish its queued work, so an fyrNotifyReady that was posted late would
    // be recorded before the check for it.
    content.Drain();
    EXPECT_FALSE(marker.ran.load());
    EXPECT_TRUE(callsOf("fyrNotifyReady").empty());
    const std::vector<std::string> fatal = logLines("FATAL");
    EXPECT_TRUE(contains(fatal, "Khb can not find the default resource dll, exit..."));
    EXPECT_TRUE(contains(fatal, "Pym Controller initialized failed"));
}

// A command of the tests that records when it runs; the first kind asks the user and waits.
class Recorder {
public:
    // Called from the executor's thread while the test polls take(), hence the lock in both.
    void add(const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(what);
    }
    // Returns a copy and keeps the events, so a test can poll until the total reaches the number
    // it expects.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    std::mutex lock;
    std::vector<std::string> events;
};

// Blocks the executor inside execute until the content has answered, which is what lets a test see
// whether a later command slips past it.
class Asking : public CFyrCommand {
public:
    explicit Asking(Recorder& r) : recorder(r) {}
    const char* GetName() const override { return "externalAsking"; }
    bool parseArguments() override { return true; }
    void execute() override {
        recorder.add("ask " + GetRequestId());
        talvo::ValueArray prompt;
        // The first value becomes the request id, under which the content replies: for "a1" the
        // prompt is a1, 8, 4, Continue?.
        for (const char* value : {"", "8", "4", "Continue?"})
            prompt.AppendText(*value ? std::string(value) : GetRequestId());
        // Returns only after the reply has come in through the main thread. GetButtonAnswer has
        // nothing to read before that.
        RequestIdManager::GetInstance()->CallBackAndWait(this, prompt);
        recorder.add("answer " + std::to_string(GetButtonAnswer()));
    }
    Recorder& recorder;
};

class Noting : public CFyrCommand {
public:
    explicit Noting(Recorder& r) : recorder(r) {}
    const char* GetName() const override { return "externalNoting"; }
    bool parseArguments() override { return true; }
    // Argument 0 is the request id, so the text is argument 1: {"n1", "second"} is recorded as
    // "note n1 second".
    void execute() override { recorder.add("note " + GetRequestId() + " " + ArgumentText(1)); }
    Recorder& recorder;
};

TEST_F(Executor, CommandsRunOneAfterTheOtherEvenWhenTheFirstWaits) {
    content.AnswerWith("fyrCallBack", {"6"});
    startProgram();
    Recorder recorder;
    // Both commands are posted without waiting for the start-up, so they may be queued before the
    // executor is ready for them.
    post(&keep<Asking>(recorder), "a1", {"a1"});
    post(&keep<Noting>(recorder), "n1", {"n1", "second"});
    content.WaitFor("fyrNotifyReady");
    // Polls the recorder because the last command sends the content nothing that WaitFor could
    // wait for.
    while (recorder.take().size() < 3)
        std::this_thread::yield();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"ask a1", "answer 6", "note n1 second"}));
}

// A message about a file: the prompt goes out under the command's id and the button comes back.
TEST_F(Executor, AMessageAboutAFileWaitsForTheButton) {
    content.AnswerWith("fyrCallBack", {"7"});
    startProgram();
    content.WaitFor("fyrNotifyReady");
    class Showing : public CFyrCommand {
    public:
        const char* GetName() const override { return "externalShowing"; }
        bool parseArguments() override { return true; }
        // The promise carries the button from the executor's thread to the test.
        void execute() override { result.set_value(ShowMessageAndWait(u"C:\\Temp\\caf\u00E9 <1>.ktz")); }
        std::promise<int> result;
    };
    Showing& showing = keep<Showing>();
    // Taken before the command is posted, so the test does not touch the promise while execute is
    // setting it.
    std::future<int> button = showing.result.get_future();
    post(&showing, "s9", {"s9"});
    EXPECT_EQ(button.get(), 7);
    const auto prompts = callsOf("fyrCallBack");
    ASSERT_EQ(prompts.size(), 1u);
    ASSERT_EQ(prompts[0].size(), 4u);
    EXPECT_EQ(prompts[0][0], "s9");
    EXPECT_EQ(prompts[0][1], "8");
    EXPECT_EQ(prompts[0][2], "0");
    EXPECT_NE(prompts[0][3].find("C:\\Temp\\caf\xC3\xA9 <1>.ktz"), std::string::npos) << prompts[0][3];
}

// Two calls of one command queued while the executor is busy: each runs with its own id and
// values, and each reply carries its own id.
TEST_F(Executor, TwoQueuedCallsOfOneCommandKeepTheirOwnValues) {
    g_suppressUI = true;
    startProgram();
    content.WaitFor("fyrNotifyReady");
    std::promise<void> release;
    // A shared future can be copied, so the command holds its own copy of the gate while the test
    // keeps the promise.
    std::shared_future<void> gate = release.get_future().share();
    class Blocking : public CFyrCommand {
    public:
        explicit Blocking(std::shared_future<void> g) : gate(std::move(g)) {}
        const char* GetName() const override { return "externalBlocking"; }
        bool parseArguments() override { return true; }
        void execute() override { gate.wait(); }
        std::shared_future<void> gate;
    };
    // Occupies the executor, so that 101 and 102 are both queued before either runs. Values kept
    // only on the one command object would then be overwritten by the second call.
    post(&keep<Blocking>(gate), "b", {"b"});
    content.Invoke("externalUpdateFyrErrorMessageToCLI", {"101", "first error"});
    content.Invoke("externalUpdateFyrErrorMessageToCLI", {"102", "second error"});
    content.Drain();  // both calls went through parseArguments and were queued
    StderrCapture capture(zrfc_test::folder() / "stderr.txt");
    // Opened only after the capture has begun, so both error texts fall into it.
    release.set_value();
    content.WaitFor("fyrCallBack", 2);
    const std::string written = capture.Text();
    EXPECT_EQ(written, "first error\nsecond error\n");
    const auto replies = callsOf("fyrCallBack");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], (std::vector<std::string>{"101", "0"}));
    EXPECT_EQ(replies[1], (std::vector<std::string>{"102", "0"}));
}

// A call with fewer values than its command reads gets no reply; the next call is answered.
TEST_F(Executor, AShortCallGetsNoReply) {
    startProgram();
    content.WaitFor("fyrNotifyReady");
    content.Invoke("externalUpdateFyrErrorMessageToCLI", {"201"});
    content.Invoke("externalUpdateFyrErrorMessageToCLI", {"202", "text"});
    // The main thread handles calls in order, so a reply to 202 means 201 was handled before it.
    // The Drain that follows lets any further reply be recorded too.
    content.WaitFor("fyrCallBack");
    content.Drain();
    EXPECT_EQ(callsOf("fyrCallBack"), (std::vector<std::vector<std::string>>{{"202", "0"}}));
}

// A call to the content posted on the executor reaches the content only when the main thread
// takes it; the executor goes on without waiting.
TEST_F(Executor, ContentCallsFromTheExecutorWaitForTheMainThread) {
    startProgram();
    content.WaitFor("fyrNotifyReady");
    std::promise<void> release;
    std::shared_future<void> mainHeld = release.get_future().share();
    // Holds the content's thread inside a work item. The content's lock is free meanwhile, so
    // calls can still be posted and callsOf can still read.
    content.RunOnMain([mainHeld] { mainHeld.wait(); });
    Recorder recorder;
    class Telling : public CFyrCommand {
    public:
        explicit Telling(Recorder& r) : recorder(r) {}
        const char* GetName() const override { return "externalTelling"; }
        bool parseArguments() override { return true; }
        void execute() override {
            talvo::ValueArray values;
            values.AppendText(GetRequestId());
            PymFrontController::GetInstance()->CallContent("fyrTold", values);
            // Recorded after CallContent has returned, which shows that the call did not wait for
            // the held main thread.
            recorder.add("posted");
        }
        Recorder& recorder;
    };
    post(&keep<Telling>(recorder), "t", {"t"});
    while (recorder.take().empty())
        std::this_thread::yield();
    EXPECT_TRUE(callsOf("fyrTold").empty()) << "the main thread is held: nothing reached the content yet";
    // Has to come before WaitFor, which would otherwise wait for a thread that is still held.
    release.set_value();
    EXPECT_EQ(content.WaitFor("fyrTold").values, (std::vector<std::string>{"t"}));
}

TEST_F(Executor, TheContentIsReadyOnlyOnce) {
    PymFrontController::SetStartupParts(parts.get());
    content.AnswerWith("fyrGetLocaleList", {"0", "en_US"});
    // Started directly instead of through startProgram, since the test needs the result of both
    // starts.
    ASSERT_TRUE(CCommandExec_Impl::StartProcessExecutor(&content));
    CCommandExec_Impl* first = CCommandExec_Impl::GetInstance();
    content.WaitFor("fyrNotifyReady");
    // Marks the log here so that only the second start's warning is counted.
    markLog();
    EXPECT_FALSE(CCommandExec_Impl::StartProcessExecutor(&content)) << "a second fyrCallBackReady";
    EXPECT_EQ(CCommandExec_Impl::GetInstance(), first);
    EXPECT_EQ(logLines("WARN").size(), 1u);
    content.Drain();
    EXPECT_EQ(callsOf("fyrGetLocaleList").size(), 1u) << "no second start-up ran";
    EXPECT_EQ(callsOf("fyrNotifyReady").size(), 1u);
    // The executor was given a pointer to this fixture's content, so the process-wide state is
    // reset while the content still exists.
    CCommandExec_Impl::ResetProcessState();
}

}  // namespace
