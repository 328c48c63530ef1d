// The command executor thread and the two messages that carry work between it and the main
// thread.
//
// The interface content calls into the program on the main thread, where the player runs; every
// command's `execute` runs on one second thread, the executor, one at a time in the order queued,
// while the main thread keeps the player alive. WM_RUN_COMMAND carries a command (with its call's
// request id and values) to the executor; WM_CALL_CONTENT carries a request record to the stage
// window, whose procedure calls the content on the main thread and deletes the record.
//
// The executor exists from the content's "fyrCallBackReady" on and is never stopped: the
// process-wide instance made by StartProcessExecutor is never destroyed. Only one is ever made;
// a second "fyrCallBackReady" is logged and ignored.
#pragma once

#include "kitharbor/Control/PymRequest.h"
#include "kitharbor/zrfc/ValueArray.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CFyrCommand;

inline constexpr uint32_t WM_RUN_COMMAND = 0x0400 + 122;   // 1146, to the executor thread
inline constexpr uint32_t WM_CALL_CONTENT = 0x0400 + 125;  // 1149, to the stage window

// The stage window as the executor reaches it: the window layer posts WM_CALL_CONTENT to it.
class StageWindowTarget {
public:
    virtual ~StageWindowTarget() = default;
    // Posts the record; true when posted, and the stage window then owns it (its procedure
    // calls the content on the main thread and deletes the record). On false the caller still
    // owns it.
    virtual bool PostCallContent(PymRequest* request) = 0;
};

class CommandExecutor {
public:
    virtual ~CommandExecutor() = default;
    virtual bool Start() = 0;
    // Queues the command with the request id and values it holds now; they are put back on the
    // command right before its execute, so a later call of the same name cannot change them.
    virtual bool PostCommand(CFyrCommand* command) = 0;
    // Posts the record to the stage window (any thread); the record is deleted when the post
    // fails.
    virtual bool PostContentCall(PymRequest* request) = 0;
};

// One command queued for the executor thread.
struct QueuedCommand {
    CFyrCommand* command = nullptr;
    std::string requestId;
    talvo::ValueArray arguments;
};

// The executor thread: start-up notice, then one queued command after the other.
class CCommandExecutor {
public:
    CCommandExecutor();
    // Ends the thread after the command it runs (only a test deletes an executor).
    ~CCommandExecutor();
    CCommandExecutor(const CCommandExecutor&) = delete;
    CCommandExecutor& operator=(const CCommandExecutor&) = delete;

    void CreateThread();
    // Queues a WM_RUN_COMMAND; false once the thread has ended.
    bool PostThreadMessage(QueuedCommand message);

    // Runs the front controller's start-up; on success tells the content ("fyrNotifyReady").
    bool InitInstance();
    int ExitInstance() { return 0; }
    // Makes the command current for the UI controller and runs it with its call's values.
    void OnRunCommand(QueuedCommand& message);
    // Whether the thread is starting up or carrying out a command (neither waiting for one nor
    // ended).
    bool Busy();

private:
    void run();

    std::mutex m_lock;
    std::condition_variable m_posted;
    std::deque<QueuedCommand> m_queue;
    bool m_ended = false;
    bool m_stop = false;
    bool m_busy = true;
    std::thread m_thread;
};

class CCommandExec_Impl : public CommandExecutor {
public:
    explicit CCommandExec_Impl(StageWindowTarget* stage) : m_stage(stage) {}
    ~CCommandExec_Impl() override;

    bool Start() override;
    bool PostCommand(CFyrCommand* command) override;
    bool PostContentCall(PymRequest* request) override;

    // The process's executor; null until the content reported that it is ready.
    static CCommandExec_Impl* GetInstance();
    // Replaces the process's executor (tests: a stage stand-in without a started thread).
    static void SetInstance(CCommandExec_Impl* executor);
    // What the content's "fyrCallBackReady" does: the first time, makes the process's executor
    // for `stage` and starts its thread; every later time logs and does nothing (false).
    static bool StartProcessExecutor(StageWindowTarget* stage);
    // Ends and forgets the executor that StartProcessExecutor made, as in a new process (test
    // programs; its thread must be idle).
    static void ResetProcessState();
    // Whether the process's executor is starting up or carrying out a command.
    static bool CommandUnderWay();

private:
    StageWindowTarget* m_stage;
    std::unique_ptr<CCommandExecutor> m_thread;
};
