#include "kitharbor/Control/CLIParser.h"

#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/HandOverOutcome.h"
#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/ExitCodes.h"
#include "kitharbor/database/HostTurn.h"
#include "kitharbor/zrfc/DorvLog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

std::atomic<bool> CLIParser::s_lineInProgress{false};
std::atomic<uint64_t> CLIParser::s_lineSerial{0};
std::atomic<int32_t> CLIParser::s_lineCaller{0};

void CLIParser::GetCommandLine(std::u16string& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    out = m_commandLine;
}

bool CLIParser::GetFlag() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_flag;
}

bool CLIParser::send(const std::u16string& line, const char* kind, bool flag, int32_t caller) {
    std::string narrow;
    try {
        ConvertToNarrowString(line, narrow);
    } catch (const std::bad_alloc&) {
        throw;  // a line that could not be converted, not one that is no text
    } catch (const std::exception& error) {
        DORV_LOG_ERROR(std::string("The command line is not valid UTF-16 and is not handed over: ") + error.what());
        return false;
    }
    std::string id;
    RequestIdManager::GetInstance()->NewRequestId(id);
    talvo::ValueArray values;
    values.AppendText(id);
    values.AppendText(narrow);
    values.AppendText(kind);
    values.AppendText(flag ? "1" : "0");
    s_lineCaller = caller;
    if (caller != 0) g_exitCode = 0;
    s_lineInProgress = true;
    HostTurn::Instance().LineBegins();
    ++s_lineSerial;
    BeginCliLine(caller != 0);
    try {
        PymFrontController::GetInstance()->CallContent("fyrHandleCommandLine", values);
    } catch (...) {
        // Not handed over: no line is in progress, and the machine's turn it kept goes back.
        s_lineInProgress = false;
        TakeCliLines();
        HostTurn::Instance().LineEnds();
        throw;
    }
    return true;
}

CStartupCLIParser* CStartupCLIParser::GetInstance() {
    static CStartupCLIParser* instance = new CStartupCLIParser();  // lives until the process ends
    return instance;
}

void CStartupCLIParser::Set(const std::u16string& text, bool flag) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_flag = flag;
    // The platform's longest path, where the folder name of a Windows system had 260 characters.
    std::vector<char> buffer(4096);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        char line[96];
        if (errno == ERANGE)
            std::snprintf(line, sizeof line, "Get current directory failed, buffer too small, need %d chars",
                          static_cast<int>(buffer.size()) + 1);
        else
            std::snprintf(line, sizeof line, "Get current directory failed, errno is %d", errno);
        DORV_LOG_FATAL(line);
        return;
    }
    std::u16string folder;
    try {
        ConvertToWideString(buffer.data(), folder);
    } catch (const std::bad_alloc&) {
        // Not a folder name that cannot be read: without its line the start would wait for ever
        // for a command that never comes.
        throw;
    } catch (const std::exception& error) {
        DORV_LOG_FATAL(std::string("Get current directory failed, the folder name is not valid UTF-8: ") +
                       error.what());
        return;
    }
    m_commandLine = text + u" -CurrDir=\"" + folder + u"\"";
    try {
        DORV_LOG_INFO("StartCmdLineParser::m_CmdLine is:");
        std::string narrow;
        ConvertToNarrowString(m_commandLine, narrow);
        DORV_LOG_INFO(narrow);
    } catch (const std::bad_alloc&) {
        // The line is kept; only its log lines go unsaid.
    } catch (const std::exception&) {
        DORV_LOG_INFO("(the line is not valid UTF-16)");
    }
}

void CStartupCLIParser::Run() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_commandLine.empty())
        return;
    send(m_commandLine, "1", m_flag);
}

void CStartupCLIParser::SetLocale(const std::string& locale) {
    std::u16string wide;
    try {
        ConvertToWideString(locale, wide);
    } catch (const std::exception&) {
        wide.clear();  // only supported codes come here; a broken one is kept as no choice
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_locale = wide;
}

std::u16string CStartupCLIParser::GetLocale() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_locale;
}

void CStartupCLIParser::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    s_lineInProgress = false;
    m_flag = false;
    m_commandLine.clear();
    m_locale.clear();
}

CRuntimeCLIParser* CRuntimeCLIParser::GetInstance() {
    static CRuntimeCLIParser* instance = new CRuntimeCLIParser();  // lives until the process ends
    return instance;
}

void CRuntimeCLIParser::Set(const std::u16string& text, bool flag) { SetHandedOver(text, flag, 0); }

void CRuntimeCLIParser::SetHandedOver(const std::u16string& text, bool flag, int32_t caller) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!text.empty())
        m_waiting.push_back(Waiting{text, flag, caller});
}

void CRuntimeCLIParser::GetCommandLine(std::u16string& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    out = m_waiting.empty() ? std::u16string() : m_waiting.front().line;
}

bool CRuntimeCLIParser::sendFirst() {
    while (!m_waiting.empty()) {
        const Waiting first = m_waiting.front();
        m_waiting.pop_front();
        m_flag = first.flag;
        const char* cause = "its command line is not valid UTF-8 text";
        try {
            if (send(first.line, "0", first.flag, first.caller))
                return true;
        } catch (const std::bad_alloc&) {
            cause = "it has run out of memory";
        }
        if (first.caller != 0)
            SendHandOverOutcome(first.caller, HandOverOutcome{kStartupFailureCode,
                                                               std::string("Kitharbor could not start: ") + cause + "\n"});
    }
    return false;
}

void CRuntimeCLIParser::Run() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!s_lineInProgress.load())
        sendFirst();
}

bool CRuntimeCLIParser::FinishLine() {
    std::lock_guard<std::mutex> guard(m_lock);
    s_lineInProgress = false;
    if (RequestIdManager::GetInstance()->IsReady() && sendFirst())
        return true;
    // The machine's turn that the line kept goes back (once no command runs).
    HostTurn::Instance().LineEnds();
    return false;
}

std::vector<int32_t> CRuntimeCLIParser::TakeWaitingCallers() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<int32_t> callers;
    for (const Waiting& w : m_waiting)
        if (w.caller != 0)
            callers.push_back(w.caller);
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(), [](const Waiting& w) { return w.caller != 0; }),
                    m_waiting.end());
    return callers;
}

size_t CRuntimeCLIParser::WaitingCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_waiting.size();
}

void CRuntimeCLIParser::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_flag = false;
    m_commandLine.clear();
    m_waiting.clear();
    s_lineInProgress = false;
}
