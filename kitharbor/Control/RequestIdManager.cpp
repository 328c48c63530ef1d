#include "kitharbor/Control/RequestIdManager.h"

#include "kitharbor/Control/FyrCommand.h"
#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/SafeFolders.h"

#include <cstdio>
#include <new>

RequestIdManager::RequestIdManager() {
    m_lock.Create();
    m_readyLock.Create();
    m_answered.Init();
}

RequestIdManager* RequestIdManager::GetInstance() {
    static RequestIdManager* instance = new RequestIdManager();  // lives until the process ends
    return instance;
}

void RequestIdManager::NewRequestId(std::string& out) {
    m_lock.Wait();
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "-%d", m_nextId);
    ++m_nextId;
    m_lock.Release();
    out = buffer;
}

void RequestIdManager::CallAndWait(CFyrCommand* command, const talvo::ValueArray& values) {
    CallNamedAndWait(command, command->GetName(), values);
}

void RequestIdManager::CallBackAndWait(CFyrCommand* command, const talvo::ValueArray& values) {
    CallNamedAndWait(command, command->GetCallBackName(), values);
}

void RequestIdManager::CallNamedAndWait(CFyrCommand* command, const char* function,
                                        const talvo::ValueArray& values, bool quiet) {
    m_lock.Wait();
    bool answered = false;
    try {
        // Posted while the lock is held: the main thread cannot deliver the answer before the
        // waiter is registered.
        if (quiet)
            PymFrontController::GetInstance()->CallContentQuietly(function, values);
        else
            PymFrontController::GetInstance()->CallContent(function, values);
        const std::string id = command->GetRequestId();
        if (m_pending.count(id) != 0) {
            DORV_LOG_ERROR("Duplicate request Id existing, id is " + id);
            m_lock.Release();
            return;
        }
        answered = registerAndWait(command, id);
    } catch (...) {
        m_lock.Release();  // a request that could not be posted: the command fails as it was
        throw;
    }
    endWait(answered);
}

void RequestIdManager::WaitForAnswer(CFyrCommand* command) {
    m_lock.Wait();
    bool answered = true;
    try {
        const std::string id = command->GetRequestId();
        if (m_pending.count(id) == 0)
            answered = registerAndWait(command, id);
    } catch (...) {
        m_lock.Release();
        throw;
    }
    endWait(answered);
}

bool RequestIdManager::registerAndWait(CFyrCommand* command, const std::string& id) {
    try {
        m_pending[id] = command;
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_lostForMemory = false;
    // Waits run on the command executor thread only, one at a time, so the one signal of a
    // delivery is this waiter's; the loop only guards against a wake-up without a delivery.
    while (m_pending.count(id) != 0 && m_pending[id] == command) {
        if (m_answered.Wait(m_lock, -1) != 0) {
            m_lock.Wait();  // an error leaves the lock released; take it back for the caller
            break;
        }
    }
    const bool lost = m_lostForMemory;
    m_lostForMemory = false;
    return !lost;
}

void RequestIdManager::endWait(bool answered) {
    m_lock.Release();
    if (!answered) {
        kitharbor::safe::NoteAllocationFailure();
        throw std::bad_alloc();
    }
}

void RequestIdManager::FailForMemory() {
    m_lock.Wait();
    if (!m_pending.empty()) {
        m_pending.clear();
        m_lostForMemory = true;
        m_answered.Signal();
    }
    m_lock.Release();
}

void RequestIdManager::Deliver(const std::string& id, const talvo::ValueArray& answer) {
    m_lock.Wait();
    try {
        const auto waiting = m_pending.find(id);
        if (waiting != m_pending.end()) {
            waiting->second->SetAnswer(answer);
            m_pending.erase(waiting);
            m_answered.Signal();
        } else {
            DORV_LOG_DEBUG("Can not find requestId " + id);
        }
    } catch (...) {
        // An answer that cannot be kept (memory ran out) leaves the lock free for the caller's
        // FailForMemory, which wakes the waiter.
        m_lock.Release();
        throw;
    }
    m_lock.Release();
}

bool RequestIdManager::IsReady() {
    m_readyLock.Wait();
    const bool ready = m_ready;
    m_readyLock.Release();
    return ready;
}

void RequestIdManager::SetReady() {
    m_readyLock.Wait();
    m_ready = true;
    m_readyLock.Release();
}

bool RequestIdManager::IsPending(const std::string& id) {
    m_lock.Wait();
    const bool pending = m_pending.count(id) != 0;
    m_lock.Release();
    return pending;
}

void RequestIdManager::ResetProcessState() {
    RequestIdManager* manager = GetInstance();
    manager->m_lock.Wait();
    manager->m_nextId = 1;
    manager->m_pending.clear();
    manager->m_lock.Release();
    manager->m_readyLock.Wait();
    manager->m_ready = false;
    manager->m_readyLock.Release();
}
