#include "kitharbor/CommandExecutor.h"

#include "kitharbor/Control/CLIParser.h"
#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/FyrCommand.h"
#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/database/HostTurn.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOSInternal.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace {

std::atomic<CCommandExec_Impl*> g_executor{nullptr};
std::mutex g_startLock;
bool g_started = false;
CCommandExec_Impl* g_processExecutor = nullptr;

// A command that could not be carried out: its cause, through the manager's UI (on standard
// error in a silent run). Called where the command has failed already: a text that cannot be
// shown (memory ran out again, or the answer to it was lost) only goes unsaid, and the command
// still replies.
void showFailure(PymStartupParts* parts, const std::u16string& cause) noexcept {
    try {
        if (parts != nullptr && parts->Manager() != nullptr && parts->Manager()->GetUI() != nullptr)
            parts->Manager()->GetUI()->ShowMessage(FormatResourceText(4360, {cause}), 0, true);
    } catch (...) {
        // Unsaid; the log, which would need memory too, says nothing either.
    }
}

}  // namespace

CCommandExecutor::CCommandExecutor() { DORV_LOG_TRACE("MESSAGE"); }

CCommandExecutor::~CCommandExecutor() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_posted.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CCommandExecutor::CreateThread() { m_thread = std::thread([this] { run(); }); }

bool CCommandExecutor::Busy() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_busy;
}

bool CCommandExecutor::PostThreadMessage(QueuedCommand message) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_ended)
            return false;
        m_queue.push_back(std::move(message));
    }
    m_posted.notify_one();
    return true;
}

void CCommandExecutor::run() {
    if (!InitInstance()) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ended = true;  // commands posted later are never run
        m_busy = false;
        m_queue.clear();
        return;
    }
    for (;;) {
        QueuedCommand message;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_busy = false;
            m_posted.wait(guard, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) {
                m_ended = true;
                break;
            }
            message = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
        }
        OnRunCommand(message);
    }
    ExitInstance();
}

bool CCommandExecutor::InitInstance() {
    bool initialized = false;
    std::string cause;
    // The start-up opens (or makes) the machine database, rolls back cut-off commands and
    // records the host products: in the machine's turn, which a command line given at the start
    // keeps until it has been carried out.
    HostTurn& turn = HostTurn::Instance();
    try {
        if (!turn.BeginWork()) {
            cause = turn.Refusal();
        } else {
            std::u16string line;
            CStartupCLIParser::GetInstance()->GetCommandLine(line);
            if (!line.empty())
                turn.LineBegins();
            initialized = PymFrontController::GetInstance()->Initialize();
            cause = PymFrontController::GetInstance()->StartupFailure();
        }
    } catch (const std::bad_alloc&) {
        // Its text would name no cause a user can act on.
        initialized = false;
        cause = "it has run out of memory";
    } catch (const std::exception& error) {
        DORV_LOG_FATAL(std::string("The start-up failed with an exception: ") + error.what());
        initialized = false;
        cause = error.what();
    }
    if (!initialized)
        turn.LineEnds();  // the line will not run
    turn.EndWork();
    if (!initialized) {
        DORV_LOG_FATAL("Pym Controller initialized failed");
        // Nothing else would end the program: the content waits for the installer to be ready.
        if (PymStartupParts* parts = PymFrontController::GetStartupParts())
            parts->StartupFailed(cause);
        return false;
    }
    DORV_LOG_DEBUG("Pym Controller initialized succeed");
    std::string id;
    RequestIdManager::GetInstance()->NewRequestId(id);
    talvo::ValueArray values;
    values.AppendText(id);
    PymFrontController::GetInstance()->CallContent("fyrNotifyReady", values);
    return true;
}

void CCommandExecutor::OnRunCommand(QueuedCommand& message) {
    CFyrCommand* command = message.command;
    if (command == nullptr)
        return;
    command->BeginExecution(std::move(message.requestId), std::move(message.arguments));
    PymStartupParts* parts = PymFrontController::GetStartupParts();
    if (parts != nullptr && parts->Manager() != nullptr) {
        if (auto* ui = dynamic_cast<CFyrCommandUI*>(parts->Manager()->GetUI()))
            ui->SetCurrentCommand(command);
    }
    HostTurn& turn = HostTurn::Instance();
    const bool changes = command->ChangesHost();
    try {
        if (changes && !turn.BeginWork()) {
            // Nothing of it runs: the caller learns why, the content gets the failed reply.
            showFailure(parts, kitharbor::os_detail::FromUtf8(turn.Refusal()));
            command->SendResult(false);
        } else {
            command->execute();
        }
    } catch (const std::exception& error) {
        // One failing command must not end the thread that runs all the others. What it changed
        // was undone as its scopes ended; the caller learns why it failed, and the content gets
        // the command's failed reply instead of waiting for one. Saying why may fail in turn
        // (memory may run out again): the reply is sent all the same. Where the line's change
        // was carried out already and only the reply of it failed, nothing failed to be said,
        // and the reply says it was made.
        const bool made = LineChangeCarriedOut();
        if (!made) {
            try {
                DORV_LOG_ERROR(std::string(command->GetName()) + " failed with an exception: " + error.what());
                // A console run says it on a line of its own and asks the content nothing: the
                // content may be waiting for this very command's reply, and its answer would
                // never come.
                if (g_suppressUI.load() && parts != nullptr && parts->Manager() != nullptr) {
                    if (auto* ui = dynamic_cast<CFyrCommandUI*>(parts->Manager()->GetUI()))
                        ui->SetCurrentCommand(nullptr);
                }
                showFailure(parts, dynamic_cast<const std::bad_alloc*>(&error) != nullptr
                                       ? std::u16string(u"the installer has run out of memory")
                                       : kitharbor::os_detail::FromUtf8(error.what()));
            } catch (...) {
            }
        }
        // (A reply that cannot be sent either ends the program, std::terminate, rather than
        // leave the content waiting for it.)
        command->SendResult(made);
    }
    if (changes)
        turn.EndWork();
    command->EndExecution();
}

CCommandExec_Impl::~CCommandExec_Impl() = default;

bool CCommandExec_Impl::Start() {
    // A thread that cannot be made (its stack is memory too) fails the start: without it nothing
    // would ever end the program, whose content waits for the installer to be ready.
    std::string cause;
    try {
        m_thread = std::make_unique<CCommandExecutor>();
        m_thread->CreateThread();
        return true;
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        cause = code == EAGAIN || code == ENOMEM
                    ? "it has run out of memory starting its command thread (" + error.code().message() + ")"
                    : "its command thread cannot be started (" + error.code().message() + ")";
    } catch (const std::bad_alloc&) {
        cause = "it has run out of memory starting its command thread";
    }
    DORV_LOG_FATAL("The command executor cannot start: " + cause);
    if (PymStartupParts* parts = PymFrontController::GetStartupParts())
        parts->StartupFailed(cause);
    return false;
}

bool CCommandExec_Impl::PostCommand(CFyrCommand* command) {
    if (!m_thread || command == nullptr)
        return false;
    return m_thread->PostThreadMessage(QueuedCommand{command, command->GetRequestId(), command->GetArguments()});
}

bool CCommandExec_Impl::PostContentCall(PymRequest* request) {
    if (m_stage != nullptr && m_stage->PostCallContent(request))
        return true;
    delete request;  // a failed post loses the call
    return false;
}

CCommandExec_Impl* CCommandExec_Impl::GetInstance() { return g_executor.load(); }

void CCommandExec_Impl::SetInstance(CCommandExec_Impl* executor) { g_executor = executor; }

bool CCommandExec_Impl::StartProcessExecutor(StageWindowTarget* stage) {
    std::lock_guard<std::mutex> guard(g_startLock);
    if (g_started) {
        DORV_LOG_WARN("fyrCallBackReady came again; the command executor runs already and is not started twice");
        return false;
    }
    g_started = true;
    auto* executor = new CCommandExec_Impl(stage);  // lives until the process ends
    g_processExecutor = executor;
    g_executor = executor;
    return executor->Start();
}

bool CCommandExec_Impl::CommandUnderWay() {
    std::lock_guard<std::mutex> guard(g_startLock);
    return g_processExecutor != nullptr && g_processExecutor->m_thread && g_processExecutor->m_thread->Busy();
}

void CCommandExec_Impl::ResetProcessState() {
    HostTurn::Instance().Reset();
    std::lock_guard<std::mutex> guard(g_startLock);
    if (g_executor.load() == g_processExecutor)
        g_executor = nullptr;
    delete g_processExecutor;
    g_processExecutor = nullptr;
    g_started = false;
}
