/*
 * Plays the interface content for tests in two ways. The recording stage, put in place by
 * ResetContentCalls, stores calls on the posting thread and answers none, and TakeContentCalls
 * empties it. ScriptedContent has a main thread of its own: calls from the program, calls to it
 * and test work go into one queue, which run() works off in order. Scripted answers return to the
 * front controller from that thread. One mutex and one condition variable cover the queue, the
 * recorded calls and the counters that WaitFor and Drain watch.
 */
#include "kitharbor/Control/tests/ContentRecorder.h"

#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/RequestIdManager.h"

#include <memory>

namespace {

class RecordingStage : public StageWindowTarget {
public:
    bool PostCallContent(PymRequest* request) override {
        // The stage owns the request from here, and it is freed even if recording throws.
        std::unique_ptr<PymRequest> owned(request);
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(ReadContentCall(*owned));
        return true;
    }
    std::mutex lock;
    std::vector<ContentCall> calls;
};

RecordingStage& recordingStage() {
    // Never deleted, so it stays valid for whatever still posts while the process exits.
    static RecordingStage* stage = new RecordingStage();
    return *stage;
}

CCommandExec_Impl& recordingExecutor() {
    static CCommandExec_Impl* executor = new CCommandExec_Impl(&recordingStage());
    return *executor;
}

}  // namespace

// Decodes each value, so tests compare plain text and not the escaped form that travels.
ContentCall ReadContentCall(const PymRequest& request) {
    ContentCall call{request.name, {}, request.quiet};
    for (size_t i = 0; i < request.arguments.Count(); ++i)
        call.values.push_back(PymFrontController::GetInstance()->Decode(request.arguments.Text(i)));
    return call;
}

void ResetContentCalls() {
    CCommandExec_Impl::SetInstance(&recordingExecutor());
    {
        std::lock_guard<std::mutex> guard(recordingStage().lock);
        recordingStage().calls.clear();
    }
    RequestIdManager::ResetProcessState();
}

std::vector<ContentCall> TakeContentCalls() {
    std::lock_guard<std::mutex> guard(recordingStage().lock);
    // Swapping under the lock empties the record in the same step, so each call is handed out
    // once.
    std::vector<ContentCall> taken;
    taken.swap(recordingStage().calls);
    return taken;
}

// Started in the body, when all members are already constructed, because run() uses them at once.
ScriptedContent::ScriptedContent() { m_thread = std::thread([this] { run(); }); }

ScriptedContent::~ScriptedContent() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ScriptedContent::AnswerWith(const std::string& function, Answer answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Replaces an earlier answer and serves every later call of that function, not just the next
    // one.
    m_answers[function] = std::move(answer);
}

void ScriptedContent::Invoke(const std::string& name, const std::vector<std::string>& values) {
    // Shared, because std::function needs a callable that can be copied.
    auto request = std::make_shared<PymRequest>();
    request->name = name;
    for (const std::string& value : values)
        request->arguments.AppendText(PymFrontController::GetInstance()->Encode(value));
    std::lock_guard<std::mutex> guard(m_lock);
    m_work.push_back([request] { PymFrontController::GetInstance()->HandleContentCall(*request); });
    ++m_posted;  // only once queued: a push that ran out of memory posted nothing
    m_changed.notify_all();
}

bool ScriptedContent::PostCallContent(PymRequest* request) {
    std::shared_ptr<PymRequest> owned(request);
    std::lock_guard<std::mutex> guard(m_lock);
    // Runs later on the content's thread, when the lock taken by the poster has been released, so
    // it can lock again.
    m_work.push_back([this, owned] {
        const ContentCall call = ReadContentCall(*owned);
        Answer answer;
        bool answers = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_calls.push_back(call);
            const auto found = m_answers.find(call.name);
            // The first value is the id to answer under, so a call without values gets no answer.
            if (found != m_answers.end() && !call.values.empty()) {
                answer = found->second;
                answers = true;
            }
        }
        m_changed.notify_all();
        if (answers) {
            // The content answers under the request's id with a name that is no command.
            PymRequest reply;
            reply.name = "externalCallBack";
            reply.arguments.AppendText(call.values[0]);
            for (const std::string& value : answer)
                reply.arguments.AppendText(PymFrontController::GetInstance()->Encode(value));
            // Called without m_lock: handling the reply may post another call, and PostCallContent
            // would block on a mutex this thread already held.
            PymFrontController::GetInstance()->HandleContentCall(reply);
        }
    });
    ++m_posted;  // only once queued: a push that ran out of memory posted nothing
    m_changed.notify_all();
    return true;
}

void ScriptedContent::RunOnMain(std::function<void()> work) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_work.push_back(std::move(work));
    ++m_posted;  // only once queued: a push that ran out of memory posted nothing
    m_changed.notify_all();
}

void ScriptedContent::run() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_changed.wait(guard, [this] { return m_stop || !m_work.empty(); });
            // Stopping counts only once the queue is empty, so work left at destruction is still
            // carried out.
            if (m_work.empty())
                return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        work();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Counted after the work has ended. Anything the work posted has raised m_posted by
            // then, so Drain waits for follow-up work as well.
            ++m_done;
        }
        m_changed.notify_all();
    }
}

// Counts from the first recorded call, so one that came before the wait is found too. It returns
// the call numbered count, and waits without a time limit.
ContentCall ScriptedContent::WaitFor(const std::string& function, size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    ContentCall found;
    m_changed.wait(guard, [&] {
        size_t seen = 0;
        for (const ContentCall& call : m_calls)
            if (call.name == function && ++seen == count) {
                found = call;
                return true;
            }
        return false;
    });
    return found;
}

void ScriptedContent::Drain() {
    std::unique_lock<std::mutex> guard(m_lock);
    // Must not be called from queued work: that item is not yet counted as done, so the wait would
    // never end.
    m_changed.wait(guard, [this] { return m_done == m_posted; });
}

std::vector<ContentCall> ScriptedContent::Calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}
