#include "kitharbor/Control/KyrConnectCommand.h"

#include "kitharbor/Control/CLIParser.h"
#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "outside/kyrlib/KyrLib.h"
#include "platform/process/Process.h"
#include "platform/shell/ShellFolders.h"
#include "platform/window/Window.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace pw = platform::window;

namespace {

// Posted to the waiting thread when the application manager has ended.
constexpr pw::UINT kRuqEnded = 0x8000 + 0x135;

std::string format(const char* pattern, int32_t value) {
    char line[160];
    std::snprintf(line, sizeof line, pattern, static_cast<int>(value));
    return line;
}

// A value inside the parameter file's elements.
std::string escapeXml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string locale() {
    const std::u16string wide = CStartupCLIParser::GetInstance()->GetLocale();
    std::string narrow;
    if (!wide.empty()) {
        try {
            ConvertToNarrowString(wide, narrow);
        } catch (const std::bad_alloc&) {
            throw;  // memory ran out: not text that cannot be converted
        } catch (const std::exception&) {
            narrow.clear();
        }
    }
    return narrow.empty() ? std::string("en_US") : narrow;
}

// Waits for `pid` while the calling thread keeps handling its window messages. The exit status,
// or -1 when the program cannot be waited for.
int waitDispatching(pid_t pid) {
    pw::ensureQueue();
    const pw::ThreadId self = pw::currentThreadId();
    std::thread waiter([pid, self] {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        int code = -1;
        if (r == pid && WIFEXITED(status))
            code = WEXITSTATUS(status);
        else if (r == pid && WIFSIGNALED(status))
            code = 128 + WTERMSIG(status);
        pw::postThreadMessage(self, kRuqEnded, static_cast<pw::WPARAM>(code), 0);
    });
    int code = -1;
    bool quit = false;
    int quitCode = 0;
    for (;;) {
        pw::Message message;
        if (pw::getMessage(message) == 0) {
            // The program is ending: pass the request on once the wait is over.
            quit = true;
            quitCode = static_cast<int>(message.wParam);
            continue;
        }
        if (message.hwnd == nullptr && message.message == kRuqEnded) {
            code = static_cast<int>(message.wParam);
            break;
        }
        pw::translateMessage(message);
        pw::dispatchMessage(message);
    }
    waiter.join();
    if (quit)
        pw::postQuitMessage(quitCode);
    return code;
}

}  // namespace

KyrConnectCommand::KyrConnectCommand(KyrRequestRecord* record, const std::string& clientId,
                                     const std::string& argument3, const std::string& argument4,
                                     const std::string& userAccount, const std::string& dynamicXml,
                                     const std::string& applicationId)
    : m_record(record),
      m_noPR(applicationId.find("-PR") == std::string::npos),
      m_clientId(clientId),
      m_argument3(argument3),
      m_argument4(argument4),
      m_dynamicXml(dynamicXml),
      m_applicationId(applicationId),
      m_userAccount(userAccount) {}

KyrConnectCommand::~KyrConnectCommand() = default;

int32_t KyrConnectCommand::fetchToken(void* handle) {
    return Kyr_fetchAccessToken(handle, m_clientId.c_str(), m_argument3.c_str(), m_userAccount.c_str(), "",
                                m_argument4.c_str(), &KyrConnectCommand::OnAccessToken);
}

void KyrConnectCommand::answerError(const std::string& errorCode, const char* info) {
    DORV_LOG_INFO(info);
    talvo::ValueArray values;
    values.AppendText(m_record->requestId);
    values.AppendText(errorCode);
    PymFrontController::GetInstance()->CallContent("fyrCallBack", values);
}

void KyrConnectCommand::Connect() {
    std::string errorCode = "203";
    bool result = true;
    void* handle = Kyr_createRef(m_record.get(), m_noPR);
    if (handle == nullptr) {
        DORV_LOG_ERROR("Failed to create Kyr lib reference");
        result = false;
    } else {
        DORV_LOG_DEBUG("Created Kyr Lib ref successfully.");
        char* accountData = nullptr;
        bool failed = false;
        if (!m_userAccount.empty()) {
            DORV_LOG_DEBUG("Kyr - fetch an access token for the user account passed in");
            if (const int32_t s = fetchToken(handle)) {
                DORV_LOG_ERROR(format("Failed to fetch access token for user account passed in: %d", s));
                failed = true;
            }
        } else {
            DORV_LOG_INFO("Fetching Default Kyr User");
            const int32_t s = Kyr_fetchDefaultUserInfoForClientId(handle, m_clientId.c_str(), &accountData);
            if (s == 0) {
                DORV_LOG_DEBUG("Kyr - fetchAccess token for default user");
                m_userAccount = ExtractUserId(accountData != nullptr ? accountData : "");
                if (const int32_t t = fetchToken(handle)) {
                    DORV_LOG_ERROR(format("Failed to fetch access token for default user: %d", t));
                    failed = true;
                }
            } else {
                DORV_LOG_WARN(format("Failed to fetch default user. Any accounts on the system? Status is %d", s));
                const int32_t s2 = Kyr_fetchAccounts(handle, m_clientId.c_str(), &accountData);
                const std::string data = accountData != nullptr ? accountData : "";
                const size_t first = data.find("<UserData");
                if (s2 != 0) {
                    DORV_LOG_WARN(format("Failed to fetch accounts on device: %d", s2));
                    failed = true;
                } else if (first == std::string::npos) {
                    DORV_LOG_ERROR("Kyr - couldn't find '<UserData' even though accounts in system");
                    failed = true;
                } else if (first == data.rfind("<UserData")) {
                    DORV_LOG_DEBUG("Kyr - fetchAccess token for the one user on the device");
                    m_userAccount = ExtractUserId(data);
                    if (const int32_t t = fetchToken(handle)) {
                        DORV_LOG_ERROR(format("Failed to fetch access token: %d", t));
                        failed = true;
                    }
                } else {
                    DORV_LOG_DEBUG("Kyr - more than one user account - ask user which one");
                    failed = true;
                }
            }
        }
        if (failed)
            result = SignInAndFetch(handle, errorCode, accountData);
        Release(handle, accountData);
    }
    if (!result)
        answerError(errorCode, "KyrConnectCommand calling back to Fyr with Error");
}

void KyrConnectCommand::ShowRuq() {
    std::string errorCode = "203";
    bool result = false;
    void* handle = Kyr_createRef(m_record.get(), m_noPR);
    if (handle == nullptr) {
        DORV_LOG_ERROR("Failed to create Kyr lib reference");
    } else {
        DORV_LOG_DEBUG("Created Kyr Lib ref successfully.");
        char* accountData = nullptr;
        result = SignInAndFetch(handle, errorCode, accountData);
        Release(handle, accountData);
    }
    if (!result)
        answerError(errorCode, "showRuq calling back to Fyr with Error");
}

bool KyrConnectCommand::SignInAndFetch(void* handle, std::string& errorCode, char*& accountData) {
    if (!LaunchRuq())
        return false;
    // Account data of an earlier look-up is given back before it is replaced.
    if (accountData != nullptr) {
        if (const int32_t s = Kyr_releaseData(handle, 0, &accountData))
            DORV_LOG_WARN(format("Failed to release Kyr account data: %d", s));
    }
    accountData = nullptr;
    const int32_t s = Kyr_fetchDefaultUserInfoForClientId(handle, m_clientId.c_str(), &accountData);
    if (s != 0) {
        DORV_LOG_ERROR(format(
            "Failed to fetch default user again on the device. User likely cancelled logging in: %d", s));
        errorCode = "202";
        return false;
    }
    DORV_LOG_DEBUG("Kyr - fetchAccess token for default user after signing in");
    m_userAccount = ExtractUserId(accountData != nullptr ? accountData : "");
    if (const int32_t t = fetchToken(handle)) {
        DORV_LOG_ERROR(format("Failed to fetch access token for default user: %d", t));
        return false;
    }
    return true;
}

void KyrConnectCommand::Release(void* handle, char*& accountData) {
    if (handle == nullptr)
        return;
    if (accountData != nullptr) {
        if (const int32_t s = Kyr_releaseData(handle, 0, &accountData))
            DORV_LOG_WARN(format("Failed to release Kyr account data: %d", s));
    }
    if (const int32_t s = Kyr_releaseRef(handle))
        DORV_LOG_WARN(format("Failed to release Kyr lib ref: %d", s));
}

std::string KyrConnectCommand::ExtractUserId(const std::string& text) {
    static const std::string kStart = "<UserID>", kEnd = "</UserID>";
    const size_t start = text.find(kStart), end = text.find(kEnd);
    if (start == std::string::npos || end == std::string::npos) {
        DORV_LOG_ERROR("Kyr - could not find UserID tag in fetch accounts request");
        return std::string();
    }
    const size_t from = start + kStart.size();
    if (from < end)
        return text.substr(from, end - from);
    DORV_LOG_ERROR("Kyr - empty UserID tag or invalid XML in fetchAccounts request");
    return std::string();
}

void KyrConnectCommand::OnAccessToken(int32_t status, const char* token, void* userData) {
    const auto* record = static_cast<const KyrRequestRecord*>(userData);
    if (record == nullptr)
        return;
    talvo::ValueArray values;
    values.AppendText(record->requestId);
    if (status == 0) {
        values.AppendText("201");
        values.AppendText(token != nullptr ? token : "");
    } else {
        values.AppendText("203");
    }
    PymFrontController::GetInstance()->CallContentQuietly("fyrCallBack", values);
}

std::u16string KyrConnectCommand::GetRuqPath() {
    const std::u16string folder = platform::shell::knownFolderText16(platform::shell::KnownFolder::ProgramFilesCommon);
    if (folder.empty())
        return std::u16string();
    return folder + u"\\Talvo\\OOBE\\PDApp\\RuqApp\\RuqApp.exe";
}

bool KyrConnectCommand::LaunchRuq() {
    bool result = true;
    DORV_LOG_INFO("Launching Ruq");
    std::string program;
    try {
        program = platform::shell::toNativePath(GetRuqPath()).string();
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: no path that names nothing
    } catch (const std::exception&) {
        program.clear();
    }
    std::vector<std::string> arguments = {"--appletID=HSK_UI", "--appletVersion=2.0", "--workflow=TalvoID",
                                          "--locale=" + locale()};

    // The parameter file: a fresh name only this user can read.
    std::filesystem::path parameterFile;
    const std::filesystem::path temp = platform::shell::knownFolder(platform::shell::KnownFolder::Temp);
    std::string pattern = (temp / "AGRXXXXXX").string();
    std::error_code ec;
    std::filesystem::create_directories(temp, ec);
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) {
        parameterFile = pattern;
        const std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?><RuqParameters><DynamicXML>" +
                                 escapeXml(m_dynamicXml) + "</DynamicXML><WorkflowType>TalvoID</WorkflowType>" +
                                 "<AppName>Kitharbor</AppName><AppID>" + escapeXml(m_applicationId) +
                                 "</AppID></RuqParameters>";
        size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += static_cast<size_t>(n);
        }
        ::close(fd);
        if (written == text.size())
            arguments.push_back("--params=" + parameterFile.string());
        else
            result = false;
    } else {
        result = false;
    }

    if (result) {
        // Only a complete parameter file lets the application manager start.
        std::string error;
        const std::optional<pid_t> pid =
            program.empty() ? std::nullopt : platform::process::spawn(program, arguments, {}, &error);
        if (!pid) {
            DORV_LOG_ERROR("Create Process RuqApp.exe failed");
            result = false;
        } else {
            const int code = waitDispatching(*pid);
            if (code < 0) {
                result = false;
            } else if (code != 0) {
                DORV_LOG_ERROR(format("Ruq exited with exit code: %d", code));
                result = false;
            }
        }
    }
    if (!parameterFile.empty() && std::filesystem::exists(parameterFile, ec)) {
        if (!std::filesystem::remove(parameterFile, ec))
            DORV_LOG_ERROR("Could not delete temporary Ruq file");
    }
    return result;
}
