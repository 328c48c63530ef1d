// Request ids of the native side and the waits for the interface content's answers.
//
// A command that needs an answer registers its request id and blocks the executor thread until
// the main thread delivers the content's answer (a call whose name is no command name, value 0
// the id); the answer then replaces the waiting command's argument list. There is no time-out;
// an answer lost because memory ran out ends the wait in std::bad_alloc.
// Every wait runs on the command executor thread, so at most one thread waits at a time: a
// delivery wakes the waiter with one signal of the condition.
#pragma once

#include "kitharbor/Control/KhbCondition.h"
#include "kitharbor/zrfc/ValueArray.h"

#include <cstdint>
#include <map>
#include <string>

class CFyrCommand;

class RequestIdManager {
public:
    static RequestIdManager* GetInstance();

    // The next id of the native side: "-1", "-2", ...
    void NewRequestId(std::string& out);
    // Calls the content function named by the command's GetName with `values` and blocks until
    // the answer under the command's request id is delivered (executor thread only).
    void CallAndWait(CFyrCommand* command, const talvo::ValueArray& values);
    // The same, calling the command's GetCallBackName.
    void CallBackAndWait(CFyrCommand* command, const talvo::ValueArray& values);
    // The same, calling the content function `function`; a quiet call keeps its values out of
    // every log.
    void CallNamedAndWait(CFyrCommand* command, const char* function, const talvo::ValueArray& values,
                          bool quiet = false);
    // Blocks until the answer under the command's request id is delivered, sending nothing. An
    // answer that arrives before this registers the command is dropped: callers that send the
    // request themselves use the calls above, which post it under the lock.
    void WaitForAnswer(CFyrCommand* command);
    // Hands the answer to the command that waits under `id` and wakes it (main thread); an
    // answer nobody waits for is logged and dropped. An answer that cannot be kept for want of
    // memory throws std::bad_alloc, the lock given back (FailForMemory then wakes the waiter).
    void Deliver(const std::string& id, const talvo::ValueArray& answer);
    // Wakes the command that waits for an answer, if one does, without one: memory ran out
    // while the content answered (main thread), and the answer is lost. The wait then ends in
    // std::bad_alloc on the executor thread (noted, so that the command names the cause)
    // instead of lasting for ever. Allocates nothing.
    void FailForMemory();

    bool IsReady();
    void SetReady();

    // Whether a command waits under `id` (tests).
    bool IsPending(const std::string& id);
    // Ids from "-1" again, not ready, nobody waiting: as in a new process (test programs, which
    // run many starts in one process).
    static void ResetProcessState();

private:
    RequestIdManager();
    // With `lock` held: registers the command and waits for its answer; false when there is
    // none for want of memory (the registration failed, or FailForMemory woke it).
    bool registerAndWait(CFyrCommand* command, const std::string& id);
    // Releases the lock, and throws std::bad_alloc when the wait ended without an answer.
    void endWait(bool answered);

    std::map<std::string, CFyrCommand*> m_pending;
    KhbSemaphore m_lock;
    KhbCondition m_answered;
    int32_t m_nextId = 1;
    bool m_lostForMemory = false;  // the waiter's answer was lost (FailForMemory)
    bool m_ready = false;
    KhbSemaphore m_readyLock;
};
