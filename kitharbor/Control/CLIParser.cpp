#include "kitharbor/Control/CLIParser.h"

#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/zrfc/DorvLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <vector>

void CLIParser::GetCommandLine(std::u16string& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    out = m_commandLine;
}

bool CLIParser::GetFlag() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_flag;
}

void CLIParser::send(const std::u16string& line, const char* kind, bool flag) {
    std::string narrow;
    try {
        ConvertToNarrowString(line, narrow);
    } catch (const std::exception& error) {
        DORV_LOG_ERROR(std::string("The command line is not valid UTF-16 and is not handed over: ") + error.what());
        return;
    }
    std::string id;
    RequestIdManager::GetInstance()->NewRequestId(id);
    talvo::ValueArray values;
    values.AppendText(id);
    values.AppendText(narrow);
    values.AppendText(kind);
    values.AppendText(flag ? "1" : "0");
    PymFrontController::GetInstance()->CallContent("fyrHandleCommandLine", values);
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
    } catch (const std::exception& error) {
        DORV_LOG_FATAL(std::string("Get current directory failed, the folder name is not valid UTF-8: ") +
                       error.what());
        return;
    }
    m_commandLine = text + u" -CurrDir=\"" + folder + u"\"";
    DORV_LOG_INFO("StartCmdLineParser::m_CmdLine is:");
    std::string narrow;
    try {
        ConvertToNarrowString(m_commandLine, narrow);
        DORV_LOG_INFO(narrow);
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
    m_flag = false;
    m_commandLine.clear();
    m_locale.clear();
}

CRuntimeCLIParser* CRuntimeCLIParser::GetInstance() {
    static CRuntimeCLIParser* instance = new CRuntimeCLIParser();  // lives until the process ends
    return instance;
}

void CRuntimeCLIParser::Set(const std::u16string& text, bool flag) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_commandLine = text;
    m_flag = flag;
}

void CRuntimeCLIParser::Run() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_commandLine.empty())
        return;
    send(m_commandLine, "0", m_flag);
    m_commandLine.clear();
}

void CRuntimeCLIParser::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_flag = false;
    m_commandLine.clear();
}
