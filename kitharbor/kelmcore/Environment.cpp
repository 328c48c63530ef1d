#include "kitharbor/kelmcore/Environment.h"

#include "kitharbor/kelmcore/Format.h"
#include "kitharbor/kelmcore/Strings.h"
#include "kitharbor/kelmcore/SystemError.h"
#include "kitharbor/kelmcore/Thread.h"
#include "platform/shell/ShellFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

extern char** environ;

namespace kelmcore::system {

namespace {

constexpr int32_t kInvalidParameter = 87;

// Text the system gives (variables, paths, names) is UTF-8 by convention but not by rule: a
// sequence cut off at the end, which the strict decoder refuses, becomes U+FFFD here like any
// other malformed byte, so that no odd variable makes the whole environment unreadable.
data::IKCString* SystemText(std::string_view bytes) {
    try {
        return data::StringFromUtf8(bytes);
    } catch (const base::KCIllegalArgument&) {
        size_t lead = bytes.size();
        while (lead > 0 && (uint8_t(bytes[lead - 1]) & 0xC0) == 0x80)
            --lead;
        if (lead > 0)
            --lead;  // the lead byte of the cut-off sequence
        std::u16string chars = data::StringFromUtf8(bytes.substr(0, lead))->Utf16();
        chars += u'\uFFFD';
        return data::StringOf(chars);
    }
}

// The string as UTF-8 for a C call; false when it holds a NUL, which the call would take as
// the end of the text.
bool CText(const data::IKCString* string, std::string& out) {
    out = string->Utf8();
    return out.find('\0') == std::string::npos;
}

[[noreturn]] void ThrowErrno(int error, const std::string& text) {
    ThrowWin32ErrorFormat(Win32CodeOfErrno(error), text);
}

// Reopens one of the C library's standard streams on the file with the mode. A failed freopen
// closes the stream it was asked to reopen, so the file is tried first: a bad path leaves the
// stream working.
std::FILE* Reopen(const data::IKCString* path, const data::IKCString* mode, std::FILE* stream, const char* format) {
    if (path == nullptr || mode == nullptr)
        base::ThrowNullPtr();
    std::string file, how;
    if (!CText(path, file) || !CText(mode, how))
        ThrowPosixError(EINVAL, util::FormatUTF8(format, path, mode));
    // The null device keeps its system-independent name in the program's texts.
    if (path->IsEqual(data::Literal("NUL")))
        file = "/dev/null";
    std::FILE* probe = std::fopen(file.c_str(), how.c_str());
    std::FILE* reopened = nullptr;
    if (probe != nullptr) {
        std::fclose(probe);
        reopened = std::freopen(file.c_str(), how.c_str(), stream);
    }
    if (reopened == nullptr) {
        int error = errno;
        ThrowPosixError(error, util::FormatUTF8(format, path, mode));
    }
    return reopened;
}

}  // namespace

IKCEnvironment* EnvironmentOf() {
    static WinEnvironment* environment = new WinEnvironment;
    return environment;
}

int32_t WinEnvironment::ProcessId() const { return int32_t(::getpid()); }

std::FILE* WinEnvironment::ReopenStdin(const data::IKCString* path, const data::IKCString* mode) {
    return Reopen(path, mode, stdin, "_wfreopen('%@', '%@', stdin) failed");
}

std::FILE* WinEnvironment::ReopenStdout(const data::IKCString* path, const data::IKCString* mode) {
    return Reopen(path, mode, stdout, "_wfreopen('%@', '%@', stdout) failed");
}

std::FILE* WinEnvironment::ReopenStderr(const data::IKCString* path, const data::IKCString* mode) {
    return Reopen(path, mode, stderr, "_wfreopen('%@', '%@', stderr) failed");
}

data::IKCList* WinEnvironment::Arguments() {
    thread::KCSynchronized sync(this);
    if (arguments_ != nullptr)
        return arguments_;
    // The kernel keeps the arguments as they were given, each ended by a NUL byte.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string block((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    base::PoolScope pool;
    data::MutableList* list = data::MutableListOf();
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\0', start);
        if (end == std::string::npos)
            end = block.size();
        list->Add(SystemText(std::string_view(block).substr(start, end - start)));
        start = end + 1;
    }
    arguments_ = static_cast<data::IKCList*>(list->Copy());
    return arguments_;
}

data::IKCString* WinEnvironment::ProgramPath() {
    // The whole path, however long: a cut-off path would name another file.
    std::vector<char> buffer(260);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            ThrowWin32Error("GetModuleFileName", Win32CodeOfErrno(errno));
        if (size_t(n) < buffer.size())
            return SystemText(std::string_view(buffer.data(), size_t(n)));
        buffer.resize(buffer.size() * 2);
    }
}

data::IKCString* WinEnvironment::GetEnv(const data::IKCString* name, data::IKCString* defaultValue) {
    if (name == nullptr)
        base::ThrowNullPtr();
    thread::KCSynchronized sync(this);
    std::string key;
    if (!CText(name, key))
        ThrowWin32ErrorFormat(kInvalidParameter, util::FormatUTF8("GetEnvironmentVariable('%@') failed", name));
    const char* value = std::getenv(key.c_str());
    if (value == nullptr)
        return defaultValue;
    return SystemText(value);
}

void WinEnvironment::SetEnv(const data::IKCString* name, const data::IKCString* value) {
    if (name == nullptr)
        base::ThrowNullPtr();
    thread::KCSynchronized sync(this);
    auto fail = [&](int error) {
        ThrowErrno(error, util::FormatUTF8("SetEnvironmentVariable('%@', '%@') failed", name, value));
    };
    std::string key, text;
    if (!CText(name, key) || (value != nullptr && !CText(value, text)))
        fail(EINVAL);
    // Both calls refuse an empty name and one holding "=".
    int rc = value == nullptr ? ::unsetenv(key.c_str()) : ::setenv(key.c_str(), text.c_str(), 1);
    if (rc != 0)
        fail(errno);
}

data::IKCMap* WinEnvironment::Environment() {
    thread::KCSynchronized sync(this);
    data::MutableMap* map = data::MutableMapOf();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // Entries that start with "=" are not variables; an entry without one is a name
        // without a value.
        if (text.empty() || text.front() == '=')
            continue;
        size_t equals = text.find('=');
        std::string_view name = text.substr(0, equals);
        std::string_view value = equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
        // getenv answers the first of repeated names, so the map keeps the first too.
        map->Add(SystemText(name), SystemText(value));
    }
    return map;
}

data::IKCString* WinEnvironment::CurrentDirectory() {
    thread::KCSynchronized sync(this);
    std::vector<char> buffer(260);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            ThrowWin32Error("GetCurrentDirectory", Win32CodeOfErrno(errno));
        buffer.resize(buffer.size() * 2);
    }
    return SystemText(buffer.data());
}

void WinEnvironment::SetCurrentDirectory(const data::IKCString* path) {
    if (path == nullptr)
        base::ThrowNullPtr();
    thread::KCSynchronized sync(this);
    std::string folder;
    if (!CText(path, folder))
        ThrowErrno(EINVAL, util::FormatUTF8("SetCurrentDirectory('%@') failed", path));
    if (::chdir(folder.c_str()) != 0)
        ThrowErrno(errno, util::FormatUTF8("SetCurrentDirectory('%@') failed", path));
}

data::IKCString* WinEnvironment::TempPath() {
    std::string folder = platform::shell::knownFolder(platform::shell::KnownFolder::Temp).string();
    if (folder.empty())
        ThrowWin32Error("GetTempPath", Win32CodeOfErrno(ENOENT));
    if (folder.back() != '/')
        folder += '/';
    return SystemText(folder);
}

data::IKCString* WinEnvironment::NullDevice() { return data::Literal("NUL"); }

data::IKCString* WinEnvironment::UserName() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? size_t(hint) : 1024);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (rc != 0)
        ThrowWin32Error("GetUserName", Win32CodeOfErrno(rc));
    if (found == nullptr || found->pw_name == nullptr)
        ThrowWin32Error("GetUserName", Win32CodeOfErrno(ENOENT));  // no account for the user id
    return SystemText(found->pw_name);
}

data::IKCString* WinEnvironment::HomeDirectory() {
    data::IKCString* drive = GetEnv(data::Literal("HOMEDRIVE"), nullptr);
    data::IKCString* path = GetEnv(data::Literal("HOMEPATH"), nullptr);
    if (drive == nullptr || path == nullptr)
        return data::Literal("NUL");
    return data::Concat(drive, path);
}

data::IKCString* FileName(const data::IKCString* path) {
    if (path == nullptr)
        base::ThrowNullPtr();
    std::u16string text = path->Utf16();
    auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    // The last component starts after the last separator that something other than a
    // separator follows; so "a\b\" finds "b\".
    size_t start = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (separator(text[i]) && !separator(text[i + 1]))
            start = i + 1;
    std::u16string name = text.substr(start);
    if (!name.empty() && separator(name.back()))
        name.pop_back();
    return data::StringOf(name);
}

int32_t ProcessId() { return EnvironmentOf()->ProcessId(); }
data::IKCList* Arguments() { return EnvironmentOf()->Arguments(); }

std::FILE* ReopenStdin(const data::IKCString* path, const data::IKCString* mode) {
    return EnvironmentOf()->ReopenStdin(path, mode);
}
std::FILE* ReopenStdout(const data::IKCString* path, const data::IKCString* mode) {
    return EnvironmentOf()->ReopenStdout(path, mode);
}
std::FILE* ReopenStderr(const data::IKCString* path, const data::IKCString* mode) {
    return EnvironmentOf()->ReopenStderr(path, mode);
}

std::string ProgramFileName() {
    base::PoolScope pool;
    return FileName(EnvironmentOf()->ProgramPath())->Utf8();
}

}  // namespace kelmcore::system
