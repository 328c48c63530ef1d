// Test stand-ins for the stage window and the interface content.
//
// ResetContentCalls/TakeContentCalls: a stage that keeps every posted call (unescaped, as the
// content reads it), installed as the process's executor without a thread; tests of the lower
// layers look at what they sent.
//
// ScriptedContent: a "main thread" of its own that takes the calls posted to the stage, answers
// the program's requests from a script (function name -> answer values after the request id)
// through PymFrontController::HandleContentCall, as the content does, and keeps every call.
#pragma once

#include "kitharbor/CommandExecutor.h"
#include "kitharbor/Control/PymRequest.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One call as it reached the content.
struct ContentCall {
    std::string name;
    std::vector<std::string> values;  // unescaped
    bool quiet = false;
};

// Installs the recording stage (once), empties it and starts request ids at "-1" again.
void ResetContentCalls();
// Every call recorded so far, oldest first; empties the record.
std::vector<ContentCall> TakeContentCalls();

// The values of `request` unescaped, as the content reads them.
ContentCall ReadContentCall(const PymRequest& request);

class ScriptedContent : public StageWindowTarget {
public:
    // Answers a call of `function` (after the id): nullptr-free vector of texts.
    using Answer = std::vector<std::string>;
    ScriptedContent();
    ~ScriptedContent() override;

    // The content answers every call of `function` with [id, answer...] under the call's id.
    void AnswerWith(const std::string& function, Answer answer);
    // The content calls the program (on its thread, after the calls posted so far).
    void Invoke(const std::string& name, const std::vector<std::string>& values);

    bool PostCallContent(PymRequest* request) override;
    // Runs `work` on the content's thread after what was posted so far (a test holds the main
    // thread with it).
    void RunOnMain(std::function<void()> work);

    // Blocks until a call of `function` has arrived (at most `count`-th); returns it.
    ContentCall WaitFor(const std::string& function, size_t count = 1);
    // Blocks until everything posted so far has been handled.
    void Drain();
    std::vector<ContentCall> Calls();
    // The thread on which the content runs (the "main thread").
    std::thread::id ThreadId() const { return m_thread.get_id(); }

private:
    void run();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_work;
    std::map<std::string, Answer> m_answers;
    std::vector<ContentCall> m_calls;
    size_t m_done = 0, m_posted = 0;
    bool m_stop = false;
    std::thread m_thread;
};
