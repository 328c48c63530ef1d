#include "kitharbor/zrfc/DorvLog.h"

#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/Unicode.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>

using kitharbor::os_detail::Native;
using kitharbor::os_detail::ToUtf8;

namespace {

struct LogState {
    bool switchChecked = false;
    bool switchPresent = false;
    bool destroyed = false;
    CDorvLog* instance = nullptr;
    std::vector<std::string> userNames;
    std::string profileRoot;
    bool creating = false;  // lines logged while the writer is being made are skipped
    std::recursive_mutex creation;
};

LogState& logState() {
    static LogState s;
    return s;
}

constexpr const char16_t* kLogFileName = u"Kitharbor.log";

}  // namespace

void WideToUtf8(const std::u16string& wide, std::string& out) { out = talvo::utf16_to_utf8(wide); }

const char* DorvLogSourceName(const char* file) {
    if (file == nullptr)
        return "";
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

const std::vector<std::string>& CDorvLog::UserNames() { return logState().userNames; }
const std::string& CDorvLog::ProfileRoot() { return logState().profileRoot; }

CDorvLog* CDorvLog::GetInstance() {
    LogState& s = logState();
    std::lock_guard<std::recursive_mutex> guard(s.creation);  // one writer even when two threads ask first
    if (!s.switchPresent && !s.switchChecked) {
        CDorvOS::Initialize();
        if (CDorvOS::FileExists(ApplicationFolder() + u"\\KhbLog.YES"))
            s.switchPresent = true;
    }
    s.switchChecked = true;
    if (!s.switchPresent || s.destroyed || s.instance != nullptr || s.creating)
        return s.instance;
    s.creating = true;

    CDorvStringVector names;
    CDorvOS::GetUserNames(names);
    s.userNames.clear();
    for (const CDorvString& name : names)
        s.userNames.push_back(ToUtf8(name));

    CDorvPath profile;
    if (CDorvOS::GetUserProfileFolder(profile)) {
        std::u16string text = profile;
        if (!text.empty() && text.back() == u'\\')
            text.pop_back();
        const size_t p = text.rfind(u'\\');
        if (p != std::u16string::npos)
            s.profileRoot = ToUtf8(text.substr(0, p + 1));
    }

    CDorvPath appData;
    CDorvOS::GetAppDataFolder(appData);
    const std::u16string path = appData + u"\\Talvo\\Kitharbor Nv6\\" + kLogFileName;
    s.instance = new CDorvLog(path);
    s.creating = false;
    return s.instance;
}

void CDorvLog::DestroyInstance() {
    LogState& s = logState();
    std::lock_guard<std::recursive_mutex> guard(s.creation);
    if (s.instance == nullptr)
        return;
    delete s.instance;
    s.instance = nullptr;
    s.destroyed = true;
}

void CDorvLog::ResetProcessState() {
    LogState& s = logState();
    std::lock_guard<std::recursive_mutex> guard(s.creation);
    delete s.instance;
    s.instance = nullptr;
    s.switchChecked = s.switchPresent = s.destroyed = s.creating = false;
    s.userNames.clear();
    s.profileRoot.clear();
}

CDorvLog::CDorvLog(const std::u16string& path) {
    // Read and write, created when missing, emptied when present; a failed open leaves no
    // stream and every write is dropped.
    const std::filesystem::path native = Native(path);
    if (native.empty())
        return;
    const int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    m_stream = ::fdopen(fd, "w+");
    if (m_stream == nullptr)
        ::close(fd);
}

CDorvLog::~CDorvLog() {
    if (m_stream != nullptr)
        std::fclose(m_stream);
}

void CDorvLog::MaskUserNames(std::string& message) {
    const LogState& s = logState();
    if (message.empty() || s.profileRoot.empty() || message.find(s.profileRoot) == std::string::npos)
        return;
    for (const std::string& name : s.userNames) {
        if (name.empty())
            continue;
        for (size_t at = message.find(name); at != std::string::npos; at = message.find(name))
            message.replace(at, name.size(), name.size(), '*');
    }
}

std::string CDorvLog::FormatTime() {
    const std::time_t now = std::time(nullptr);
    char text[64];
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr || ::asctime_r(&local, text) == nullptr)
        text[0] = 0;
    std::string out(text);
    if (!out.empty())
        out.pop_back();  // the line end
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    char ms[32];
    std::snprintf(ms, sizeof ms, " [.%d]", static_cast<int>(tv.tv_usec / 1000));
    return out + ms;
}

void CDorvLog::WriteLine(const char* level, std::string& message, const std::string& sourceFile,
                         int32_t line) {
    MaskUserNames(message);
    const std::string time = FormatTime();
    std::string text = "[";
    text += level ? level : "";
    text += "] " + time + " (" + sourceFile + "," + std::to_string(line) + ") -" + message + "\r\n";
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stream == nullptr)
        return;
    std::fwrite(text.data(), 1, text.size(), m_stream);
    std::fflush(m_stream);
}

void CDorvLog::Write(const char* level, std::string message, std::string sourceFile, int32_t line) {
    WriteLine(level, message, sourceFile, line);
}

void CDorvLog::WriteChars(const char* level, const char* message, std::string sourceFile, int32_t line) {
    std::string text = message ? message : "";
    WriteLine(level, text, sourceFile, line);
}

void CDorvLog::WriteCString(const char* level, const char16_t* message, std::string sourceFile,
                            int32_t line) {
    std::string text = ToUtf8(message ? message : u"");  // bad units become U+FFFD
    WriteLine(level, text, sourceFile, line);
}
